#include "docx/Paragraph.h"

#include "docx/ParagraphContent.h"
#include "docx/SubtreeRemoval.h"
#include "docx/TranslationLayout.h"
#include "docx/XmlNamespaceScope.h"

#include <pugixml.hpp>

#include <cstring>
#include <string>
#include <string_view>

namespace {

// Containers nested deeper than this are left alone: real documents nest a few
// levels, and the limit keeps a hostile document from exhausting the stack.
constexpr int kMaxDepth = 32;

// Wrappers whose runs are part of the paragraph's visible text.
bool isTextContainer(std::string_view local) {
    for (const char* name : {"hyperlink", "smartTag", "ins", "moveTo", "customXml", "fldSimple",
                             "dir", "bdo", "sdt", "sdtContent"})
        if (local == name)
            return true;
    return false;
}

// Page and column breaks are layout, not text.
bool isLineBreak(const pugi::xml_node& br, const WordNames& w) {
    const char* type = br.attribute(w.qualified("type").c_str()).value();
    return std::strcmp(type, "page") != 0 && std::strcmp(type, "column") != 0;
}

// Text goes into a std::string, or into anything with the same append and push_back.
template <class Text>
bool appendRunText(const pugi::xml_node& run, const WordNames& w, Text* text) {
    bool field = false;
    for (const pugi::xml_node child : run.children()) {
        const std::string_view local = w.local(child);
        if (local == "t") {
            text->append(child.value()); // the text itself, when the parser embedded it
            for (const pugi::xml_node piece : child.children())
                if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata)
                    text->append(piece.value());
        } else if ((local == "br" && isLineBreak(child, w)) || local == "cr") {
            text->push_back('\n');
        } else if (local == "tab" || local == "ptab") {
            text->push_back('\t');
        } else if (local == "noBreakHyphen") {
            text->append("\u2011");
        } else if (local == "fldChar") {
            field = true;
        }
        // Anything else (properties, deleted text, field instructions, drawings
        // and the text boxes inside them) is not text of this paragraph.
    }
    return field;
}

// True if a field was met: its results may be all the text has.
template <class Text>
bool appendText(const pugi::xml_node& container, const WordNames& w, int depth, Text* text) {
    bool fields = false;
    for (const pugi::xml_node child : container.children()) {
        const std::string_view local = w.local(child);
        if (local == "r") {
            if (appendRunText(child, w, text))
                fields = true;
        } else if (isTextContainer(local) && depth < kMaxDepth) {
            if (appendText(child, w, depth + 1, text) || local == "fldSimple")
                fields = true;
        }
    }
    return fields;
}

// Measures text instead of holding it.
struct TextLength {
    qint64 bytes = 0;
    void append(const char* piece) { bytes += qint64(std::strlen(piece)); }
    void push_back(char) { ++bytes; }
};

// Characters that XML 1.0 cannot carry; a document holding one does not open.
bool isXmlChar(uint code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// The text without the characters XML cannot carry, lone surrogates among them. Usually
// there is none, and the text is returned as it is, without a copy.
QString xmlSafe(const QString& text) {
    // The length of the character at i (2 for a surrogate pair), negated if XML cannot carry it.
    const auto measure = [&text](int i) {
        const QChar c = text.at(i);
        if (c.unicode() >= 0x20 && c.unicode() < 0xD800)
            return 1;
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            return 2;
        return c.isSurrogate() || !isXmlChar(c.unicode()) ? -1 : 1;
    };
    // Nearly every character is below the surrogates and no control character.
    const ushort* const data = text.utf16();
    int i = 0;
    while (i < text.size() && data[i] >= 0x20 && data[i] < 0xD800)
        ++i;
    for (int n; i < text.size() && (n = measure(i)) > 0;)
        i += n;
    if (i == text.size())
        return text;
    QString safe = text.left(i);
    while (i < text.size()) {
        const int n = measure(i);
        if (n > 0)
            safe.append(text.constData() + i, n);
        i += qAbs(n);
    }
    return safe;
}

void appendTextElement(pugi::xml_node run, const WordNames& w, const char* text, size_t size) {
    pugi::xml_node t = run.append_child(w.qualified("t").c_str());
    t.append_attribute("xml:space") = "preserve";
    t.text().set(text, size);
}

// Adds one run without character formatting: "\n" (or "\r\n", "\r") becomes a
// line break, "\t" a tab. The text is one xmlSafe() returned.
void appendPlainRun(pugi::xml_node paragraph, const WordNames& w, const QString& safeText,
                    bool leadingBreak) {
    pugi::xml_node run = paragraph.append_child(w.qualified("r").c_str());
    if (leadingBreak)
        run.append_child(w.qualified("br").c_str());
    // Split as UTF-8: the three separators are ASCII, so no character is cut.
    const QByteArray utf8 = safeText.toUtf8();
    const char* const end = utf8.constData() + utf8.size();
    const char* start = utf8.constData();
    for (;;) {
        // The text is NUL-terminated and holds no NUL (XML cannot carry one), so strpbrk
        // finds the next separator, or none before the end.
        const char* at = std::strpbrk(start, "\n\r\t");
        if (!at)
            at = end;
        if (at > start)
            appendTextElement(run, w, start, size_t(at - start));
        if (at == end)
            break;
        if (*at == '\t') {
            run.append_child(w.qualified("tab").c_str());
        } else {
            run.append_child(w.qualified("br").c_str());
            if (*at == '\r' && at + 1 != end && at[1] == '\n')
                ++at;
        }
        start = at + 1;
    }
}

} // namespace

QString Paragraph::text() const {
    std::string text;
    const pugi::xml_node p{m_p};
    if (p && appendText(p, WordNames(p), 0, &text) && !ParagraphContent(p, false).hasOwnWords())
        return QString();
    return QString::fromStdString(text);
}

qint64 Paragraph::textBytes() const {
    TextLength length;
    const pugi::xml_node p{m_p};
    if (p && appendText(p, WordNames(p), 0, &length))
        return text().toUtf8().size();
    return length.bytes;
}

void Paragraph::appendTranslation(const QString& translation) {
    const pugi::xml_node p{m_p};
    if (!p)
        return;
    if (TranslationLayout::needsPlacing(p))
        TranslationLayout::append(ParagraphContent(p, false), xmlSafe(translation));
    else
        appendPlainRun(p, WordNames(p), xmlSafe(translation), true);
}

void Paragraph::replaceText(const QString& translation) {
    if (const pugi::xml_node p{m_p})
        TranslationLayout::replace(ParagraphContent(p, true), xmlSafe(translation));
}
