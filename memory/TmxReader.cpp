#include "memory/TmxReader.h"

#include <QIODevice>
#include <QXmlStreamReader>

namespace {

// Inline codes that hold the original format's markup, not text.
bool isCode(QStringView name) {
    return name == QLatin1String("bpt") || name == QLatin1String("ept") ||
           name == QLatin1String("ph") || name == QLatin1String("it") ||
           name == QLatin1String("ut");
}

QString languageOf(const QXmlStreamAttributes& attributes) {
    const QStringRef tag = attributes.value(QLatin1String("xml:lang"));
    return (tag.isEmpty() ? attributes.value(QLatin1String("lang")) : tag).toString();
}

} // namespace

bool TmxReader::read(QIODevice* device, const Each& each) {
    m_error.clear();
    m_cancelled = false;
    m_headerSource.clear();
    QXmlStreamReader xml(device);
    const auto refuse = [&](const QString& why) {
        m_error = tr("第 %1 行第 %2 列：%3").arg(xml.lineNumber()).arg(xml.columnNumber()).arg(why);
        return false;
    };
    const auto broken = [&] {
        return refuse(xml.errorString());
    };

    // The prolog. A DOCTYPE that declares anything could have the text expand entities; one
    // that only names TMX's DTD (as CAT tools and translate-toolkit write it) declares
    // nothing, and the DTD it names is never read.
    while (!xml.atEnd() && !xml.isStartElement()) {
        if (xml.readNext() == QXmlStreamReader::DTD &&
            (!xml.entityDeclarations().isEmpty() || !xml.notationDeclarations().isEmpty() ||
             xml.text().contains(QLatin1Char('['))))
            return refuse(tr("文件的 DOCTYPE 声明了实体或其他内容，不予读取"));
    }
    if (xml.hasError())
        return broken();
    if (xml.name() != QLatin1String("tmx"))
        return refuse(tr("根元素是 <%1>，不是 TMX 文件的 <tmx>").arg(xml.name()));
    const QStringRef version = xml.attributes().value(QLatin1String("version"));
    if (version != QLatin1String("1.4") && version != QLatin1String("1.4b"))
        return refuse(tr("TMX 版本为 %1，只读取 1.4")
                          .arg(version.isEmpty() ? tr("（未注明）") : version.toString()));

    // The segment at the reader, as plain text; the reader then stands on its end.
    const auto segment = [&xml](bool* tooLong) {
        QString text;
        for (int depth = 1; depth > 0 && !xml.atEnd();) {
            switch (xml.readNext()) {
            case QXmlStreamReader::StartElement:
                if (isCode(xml.name()))
                    xml.skipCurrentElement();
                else
                    ++depth; // hi, sub: their text is the segment's
                break;
            case QXmlStreamReader::EndElement:
                --depth;
                break;
            case QXmlStreamReader::Characters:
                if (text.size() + xml.text().size() > maxSegmentChars)
                    *tooLong = true;
                if (!*tooLong)
                    text += xml.text();
                break;
            default:
                break;
            }
        }
        return *tooLong ? QString() : text;
    };

    // <tmx>'s children: the header, and the body's units.
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("header")) {
            m_headerSource = xml.attributes().value(QLatin1String("srclang")).toString();
            xml.skipCurrentElement();
            continue;
        }
        if (xml.name() != QLatin1String("body")) {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            if (xml.name() != QLatin1String("tu")) {
                xml.skipCurrentElement();
                continue;
            }
            if (m_cancel && m_cancel->load()) {
                m_cancelled = true;
                return false;
            }
            Unit unit;
            unit.line = xml.lineNumber();
            unit.sourceTag = xml.attributes().value(QLatin1String("srclang")).toString();
            if (unit.sourceTag.isEmpty())
                unit.sourceTag = m_headerSource;
            while (xml.readNextStartElement()) {
                if (xml.name() != QLatin1String("tuv")) {
                    xml.skipCurrentElement(); // prop, note
                    continue;
                }
                Variant variant;
                variant.tag = languageOf(xml.attributes());
                bool seen = false;
                while (xml.readNextStartElement()) {
                    if (xml.name() == QLatin1String("seg") && !seen) {
                        variant.text = segment(&variant.tooLong);
                        seen = true;
                    } else {
                        xml.skipCurrentElement();
                    }
                }
                if (seen)
                    unit.variants.append(variant);
            }
            if (xml.hasError())
                return broken();
            if (!each(unit)) {
                m_cancelled = true;
                return false;
            }
        }
    }
    // Anything after the root, or a document cut short, is a fault too.
    while (!xml.atEnd())
        xml.readNext();
    return !xml.hasError() || broken();
}
