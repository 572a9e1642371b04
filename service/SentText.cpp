#include "service/SentText.h"

#include "docx/WordText.h"

#include <QStringList>

#include <algorithm>

namespace SentText {

bool isCjk(uint c) {
    return WordText::isCjk(c);
}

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
