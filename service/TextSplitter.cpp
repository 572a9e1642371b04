#include "service/TextSplitter.h"

#include "service/SentText.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <iterator>

namespace {

// Code points, not text: the marks of Chinese and Japanese text, full-width forms among them.
constexpr char16_t sentenceEnds[] = {0x3002, 0xFF01, 0xFF1F, 0xFF1B, 0x002E, 0x0021, 0x003F,
                                     0x2026, 0x203C, 0x2047, 0x2048, 0x2049, 0xFF61, 0xFF0E};
constexpr char16_t clauseMarks[] = {0xFF0C, 0x3001, 0x002C, 0x003B, 0x003A, 0xFF1A,
                                    0xFE50, 0xFE51, 0xFE54, 0xFE55, 0xFF64};
constexpr char16_t closers[] = {0x0022, 0x0027, 0x0029, 0x005D, 0x007D, 0x201D, 0x2019,
                                0x300D, 0x300F, 0xFF09, 0x3011, 0x300B, 0x3009, 0x3015,
                                0x3017, 0x3019, 0x301B, 0xFF3D, 0xFF5D, 0x00BB, 0x203A};

template <size_t N> bool isOneOf(QChar c, const char16_t (&set)[N]) {
    return std::find(std::begin(set), std::end(set), c.unicode()) != std::end(set);
}

bool isSentenceEnd(QChar c) {
    return isOneOf(c, sentenceEnds);
}

bool isClauseMark(QChar c) {
    return isOneOf(c, clauseMarks);
}

bool isCloser(QChar c) {
    return isOneOf(c, closers);
}

// ASCII marks also stand inside numbers and abbreviations ("3.14", "1,000"): they end a
// sentence or a clause only before white space.
bool needsSpaceAfter(QChar mark) {
    return mark.unicode() < 0x80;
}

bool spaceOrEnd(const QString& text, int at) {
    return at >= text.size() || text.at(at).isSpace();
}

// Whether a cut before text[at] falls just after a mark of the kind, and its closers.
template <typename Mark> bool afterMark(const QString& text, int at, Mark isMark) {
    int k = at - 1;
    while (k >= 0 && isCloser(text.at(k)))
        --k;
    if (k < 0 || !isMark(text.at(k)))
        return false;
    return !needsSpaceAfter(text.at(k)) || spaceOrEnd(text, at);
}

enum class Cut { Sentence, Clause, Space };

bool cutsAt(const QString& text, int at, Cut kind) {
    switch (kind) {
    case Cut::Sentence:
        return afterMark(text, at, isSentenceEnd);
    case Cut::Clause:
        return afterMark(text, at, isClauseMark);
    case Cut::Space:
        return text.at(at).isSpace() && !text.at(at - 1).isSpace();
    }
    return false;
}

// The furthest cut after from and at most limit, a grapheme boundary; from when none.
int lastCut(const QString& text, int from, int limit, QTextBoundaryFinder& graphemes) {
    for (const Cut kind : {Cut::Sentence, Cut::Clause, Cut::Space}) {
        for (int at = limit; at > from; --at) {
            if (!cutsAt(text, at, kind))
                continue;
            graphemes.setPosition(at);
            if (graphemes.isAtBoundary())
                return at;
        }
    }
    graphemes.setPosition(limit);
    if (graphemes.isAtBoundary())
        return limit;
    const int previous = graphemes.toPreviousBoundary();
    if (previous > from)
        return previous;
    // One grapheme longer than a query: keep at least surrogate pairs whole.
    return text.at(limit - 1).isHighSurrogate() && limit - 1 > from ? limit - 1 : limit;
}

int skipSpace(const QString& text, int at) {
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    return at;
}

} // namespace

namespace TextSplitter {

QStringList split(const QString& text, int maxChars) {
    if (text.size() <= maxChars || maxChars < 2)
        return {text};
    QStringList pieces;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int from = skipSpace(text, 0);
    while (text.size() - from > maxChars) {
        const int cut = lastCut(text, from, from + maxChars, graphemes);
        const QString piece = text.mid(from, cut - from).trimmed();
        if (!piece.isEmpty())
            pieces << piece;
        from = skipSpace(text, cut);
    }
    if (const QString last = text.mid(from).trimmed(); !last.isEmpty())
        pieces << last;
    return pieces;
}

QString join(const QStringList& translations) {
    QString joined;
    for (const QString& t : translations) {
        if (t.isEmpty())
            continue;
        if (!joined.isEmpty() &&
            SentText::separatesWords(SentText::codePointBefore(joined, joined.size()),
                                     SentText::codePointAt(t, 0)))
            joined += QLatin1Char(' ');
        joined += t;
    }
    return joined;
}

} // namespace TextSplitter
