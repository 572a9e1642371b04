/*
 * Streams translation units to a device as TMX through one QXmlStreamWriter. begin() leaves <tmx>
 * and <body> open, write() adds a complete <tu> inside them and end() closes both, so the calls
 * must come in that order. The two tags given to begin() are kept and label the variants of each
 * later unit. Errors gather in the stream writer, and check() turns them into the return values.
 */
#include "memory/TmxWriter.h"

#include <QDateTime>
#include <QIODevice>

#include <utility>

TmxWriter::TmxWriter(QIODevice* device)
    : m_device(device)
    , m_xml(device) {
    m_xml.setCodec("UTF-8");
    m_xml.setAutoFormatting(true);
    m_xml.setAutoFormattingIndent(1);
}

bool TmxWriter::check() {
    if (!m_xml.hasError())
        return true;
    // The stream's error stays set, so later calls come here too: the first reason is kept.
    // "Unknown error" is what QIODevice says when no reason was set, so it is replaced.
    if (m_error.isEmpty()) {
        const QString reason = m_device->errorString();
        m_error =
            reason.isEmpty() || reason == QLatin1String("Unknown error") ? tr("无法写入") : reason;
    }
    return false;
}

bool TmxWriter::begin(const QString& sourceTag, const QString& targetTag) {
    m_sourceTag = sourceTag;
    m_targetTag = targetTag;
    m_xml.writeStartDocument(QStringLiteral("1.0"));
    m_xml.writeStartElement(QStringLiteral("tmx"));
    m_xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.4"));
    // Attributes written after an empty element still belong to it, and it takes no
    // writeEndElement().
    m_xml.writeEmptyElement(QStringLiteral("header"));
    m_xml.writeAttribute(QStringLiteral("creationtool"), QStringLiteral("docx-translator"));
    m_xml.writeAttribute(QStringLiteral("creationtoolversion"), QStringLiteral(TRANSLATOR_VERSION));
    m_xml.writeAttribute(QStringLiteral("segtype"), QStringLiteral("paragraph"));
    m_xml.writeAttribute(QStringLiteral("o-tmf"), QStringLiteral("docx-translator"));
    m_xml.writeAttribute(QStringLiteral("adminlang"), QStringLiteral("en"));
    m_xml.writeAttribute(QStringLiteral("srclang"), sourceTag);
    m_xml.writeAttribute(QStringLiteral("datatype"), QStringLiteral("plaintext"));
    m_xml.writeStartElement(QStringLiteral("body"));
    return check();
}

TmxWriter::Written TmxWriter::write(const Unit& unit) {
    // Both texts are tested before the first tag, so a refused unit leaves no half-open <tu>
    // behind.
    if (!isXmlText(unit.source) || !isXmlText(unit.target))
        return Written::NotXml;
    m_xml.writeStartElement(QStringLiteral("tu"));
    if (unit.created > 0)
        m_xml.writeAttribute(QStringLiteral("creationdate"), dateOf(unit.created));
    if (unit.lastUsed > 0)
        m_xml.writeAttribute(QStringLiteral("lastusagedate"), dateOf(unit.lastUsed));
    if (unit.machine) {
        m_xml.writeStartElement(QStringLiteral("prop"));
        m_xml.writeAttribute(QStringLiteral("type"), QStringLiteral("x-origin"));
        m_xml.writeCharacters(QStringLiteral("machine"));
        m_xml.writeEndElement();
    }
    for (const auto& [tag, text] :
         {std::pair{m_sourceTag, unit.source}, std::pair{m_targetTag, unit.target}}) {
        m_xml.writeStartElement(QStringLiteral("tuv"));
        m_xml.writeAttribute(QStringLiteral("xml:lang"), tag);
        // A segment's white space is its own: written on one line, never indented.
        m_xml.setAutoFormatting(false);
        m_xml.writeStartElement(QStringLiteral("seg"));
        writeText(text);
        m_xml.writeEndElement();
        m_xml.setAutoFormatting(true);
        m_xml.writeEndElement();
    }
    m_xml.writeEndElement();
    return check() ? Written::Yes : Written::Failed;
}

void TmxWriter::writeText(const QString& text) {
    // A carriage return written as it is would be read back as a line feed: as a character
    // reference it stays what it is.
    int from = 0;
    // "a\r\nb" goes out as "a", then &#13;, then "\nb" by the last call below.
    for (int at = text.indexOf(QLatin1Char('\r')); at >= 0;
         from = at + 1, at = text.indexOf(QLatin1Char('\r'), from)) {
        m_xml.writeCharacters(text.mid(from, at - from));
        m_xml.writeEntityReference(QStringLiteral("#13"));
    }
    m_xml.writeCharacters(text.mid(from));
}

// Without this the document is cut short, which TmxReader reports as a fault. The device is
// neither flushed nor closed here.
bool TmxWriter::end() {
    m_xml.writeEndElement(); // body
    m_xml.writeEndElement(); // tmx
    m_xml.writeEndDocument();
    return check();
}

bool TmxWriter::isXmlText(const QString& text) {
    const int size = text.size();
    for (int i = 0; i < size; ++i) {
        const ushort c = text.at(i).unicode();
        if (c < 0x20) {
            if (c != 0x9 && c != 0xA && c != 0xD)
                return false;
        } else if (QChar::isHighSurrogate(c)) {
            // U+1F600 is stored as D83D DE00: the high half needs the low one next, and both are
            // stepped over. A low half met by the loop itself is therefore unpaired.
            if (i + 1 >= size || !text.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (QChar::isLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF) {
            return false;
        }
    }
    return true;
}

QString TmxWriter::dateOf(qint64 secsSinceEpoch) {
    // The quotes keep T and Z literal, and Z holds because the time is taken in UTC: 90061 gives
    // 19700102T010101Z.
    return QDateTime::fromSecsSinceEpoch(secsSinceEpoch, Qt::UTC)
        .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}
