#include "service/SentText.h"

#include <algorithm>

namespace {

// Scripts and blocks whose text runs on without spaces between words, so that a line break
// inside it joins the two lines directly: Chinese, Japanese and Korean, with their
// punctuation, full-width and compatibility forms.
bool isCjk(uint c) {
    switch (QChar::script(c)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
        return true;
    default:
        break;
    }
    struct Range {
        uint first, last;
    };
    static constexpr Range blocks[] = {
        {0x2E80, 0x2FDF},   // CJK radicals, Kangxi radicals
        {0x2FF0, 0x2FFF},   // ideographic description characters
        {0x3000, 0x303F},   // CJK symbols and punctuation
        {0x3040, 0x30FF},   // hiragana, katakana (with the marks they share)
        {0x3100, 0x312F},   // bopomofo
        {0x3130, 0x318F},   // hangul compatibility jamo
        {0x3190, 0x31FF},   // kanbun, bopomofo extended, CJK strokes, katakana extensions
        {0x3200, 0x33FF},   // enclosed CJK letters and months, CJK compatibility
        {0xF900, 0xFAFF},   // CJK compatibility ideographs
        {0xFE10, 0xFE1F},   // vertical forms
        {0xFE30, 0xFE4F},   // CJK compatibility forms
        {0xFF00, 0xFFEF},   // half-width and full-width forms
        {0x2F800, 0x2FA1F}, // CJK compatibility ideographs supplement
    };
    for (const Range& r : blocks)
        if (c >= r.first && c <= r.last)
            return true;
    return false;
}

} // namespace

namespace SentText {

uint codePointBefore(const QString& text, int end) {
    const QChar last = text.at(end - 1);
    if (last.isLowSurrogate() && end >= 2 && text.at(end - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(end - 2), last);
    return last.unicode();
}

uint codePointAt(const QString& text, int start) {
    const QChar first = text.at(start);
    if (first.isHighSurrogate() && start + 1 < text.size() && text.at(start + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(first, text.at(start + 1));
    return first.unicode();
}

bool separatesWords(uint before, uint after) {
    return !QChar::isSpace(before) && !isCjk(before) && !QChar::isSpace(after) && !isCjk(after);
}

// Line ends other than "\n" that a paragraph's text may hold (a carriage return, the Unicode
// line and paragraph separators, NEL): the service may cut a query at any of them and answer
// each part, so they go as spaces.
static bool isOtherLineEnd(QChar c) {
    return c == QChar(0x0D) || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x85);
}

QString of(const QString& rawText) {
    const QLatin1Char newline('\n');
    QString spaced;
    if (std::any_of(rawText.cbegin(), rawText.cend(), isOtherLineEnd)) {
        spaced = rawText;
        std::replace_if(spaced.begin(), spaced.end(), isOtherLineEnd, QLatin1Char(' '));
    }
    const QString& paragraphText = spaced.isNull() ? rawText : spaced;
    if (!paragraphText.contains(newline))
        return paragraphText.trimmed();
    QString text;
    text.reserve(paragraphText.size());
    const int size = paragraphText.size();
    int from = 0; // the first character not yet copied
    for (int at = paragraphText.indexOf(newline); at >= 0;
         at = paragraphText.indexOf(newline, from)) {
        text.append(paragraphText.midRef(from, at - from));
        from = at;
        while (from < size && paragraphText.at(from) == newline)
            ++from;
        // Words of a language that spaces them would run together: "line" + break + "two"
        // is sent as "line two", while "第一行" + break + "第二行" stays "第一行第二行".
        if (at > 0 && from < size &&
            separatesWords(codePointBefore(paragraphText, at), codePointAt(paragraphText, from)))
            text.append(QLatin1Char(' '));
    }
    text.append(paragraphText.midRef(from));
    return text.trimmed();
}

} // namespace SentText
