#include "service/SentText.h"

#include <QStringList>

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

// Digits, punctuation and symbols alone ("12", "—", "3.1.4", "©") have nothing to translate:
// the service would give them back or mangle them, and bill them.
static bool hasLetter(const QString& text) {
    for (int i = 0; i < text.size(); ++i) {
        const uint c = codePointAt(text, i);
        if (QChar::isLetter(c))
            return true;
        if (c > 0xFFFF)
            ++i;
    }
    return false;
}

QString of(const QString& rawText) {
    // A manual line break stays a line of its own: the service translates each line of a
    // query apart and answers them in order, so the translation keeps the paragraph's lines.
    QStringList lines;
    for (QString line : rawText.split(QLatin1Char('\n'))) {
        std::replace_if(line.begin(), line.end(), isOtherLineEnd, QLatin1Char(' '));
        line = line.trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    QString text = lines.join(QLatin1Char('\n'));
    return hasLetter(text) ? text : QString();
}

} // namespace SentText
