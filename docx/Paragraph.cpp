#include "docx/Paragraph.h"

#include "docx/ParagraphContent.h"
#include "docx/TranslationLayout.h"
#include "docx/WordText.h"
#include "docx/XmlNamespaceScope.h"

#include <pugixml.hpp>

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using WordText::maxDepth;

// Text goes into a std::string, or into anything with the same append and push_back.
template <class Text>
bool appendRunText(const pugi::xml_node& run, const WordNames& w, Text* text) {
    bool field = false;
    for (const pugi::xml_node child : run.children()) {
        const std::string_view local = w.local(child);
        if (!WordText::readAsText(child, local, w, text) && local == "fldChar")
            field = true;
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
        } else if (WordText::isTextContainer(local) && depth < maxDepth) {
            if (appendText(child, w, depth + 1, text) || local == "fldSimple")
                fields = true;
        }
    }
    return fields;
}

// Measures text instead of holding it.
// Measures text instead of holding it, noting whether it holds a letter of any script.
struct TextLength {
    qint64 bytes = 0;
    bool letter = false;
    void append(const char* piece) {
        const auto* c = reinterpret_cast<const unsigned char*>(piece);
        while (*c) {
            if (*c < 0x80) {
                letter = letter || std::isalpha(*c);
                ++c, ++bytes;
                continue;
            }
            // A character of two to four bytes; the parser gave valid UTF-8.
            const int size = *c >= 0xF0 ? 4 : *c >= 0xE0 ? 3 : 2;
            uint code = *c & (0x3F >> (size - 1));
            int i = 1;
            for (; i < size && (c[i] & 0xC0) == 0x80; ++i)
                code = (code << 6) | (c[i] & 0x3F);
            letter = letter || QChar::isLetter(code);
            c += i, bytes += i;
        }
    }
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

} // namespace

QString Paragraph::text() const {
    std::string text;
    const pugi::xml_node p{m_p};
    if (!p)
        return QString();
    const bool fields = appendText(p, WordNames(p), 0, &text);
    const QString read = QString::fromStdString(text);
    // Nothing to send: no letter of its own (digits, punctuation, a page number alone).
    if (fields ? !ParagraphContent(p, false).hasOwnLetters() : !WordText::hasLetter(read))
        return QString();
    return read;
}

qint64 Paragraph::textBytes() const {
    TextLength length;
    const pugi::xml_node p{m_p};
    if (!p)
        return 0;
    if (appendText(p, WordNames(p), 0, &length))
        return text().toUtf8().size();
    return length.letter ? length.bytes : 0;
}

void Paragraph::appendTranslation(const QString& translation) {
    if (const pugi::xml_node p{m_p})
        TranslationLayout::append(p, xmlSafe(translation));
}

void Paragraph::replaceText(const QString& translation) {
    if (const pugi::xml_node p{m_p})
        TranslationLayout::replace(ParagraphContent(p, true), xmlSafe(translation));
}
