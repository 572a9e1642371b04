/*
 * Places offsets of an original text in its translation, by three means: word boundaries, the
 * text's proportions and matching neighbouring words. Snapping, word stepping and the searches all
 * rest on one boundary test, so a place they settle on agrees with what a search accepts as a
 * whole word. The finder puts short texts through the plain search and longer ones through a word
 * index it builds at first need, and remembers failed ranges in both cases. The proportional map
 * is computed once from the original and then only read.
 */
#include "docx/Placement.h"

#include "docx/WordText.h"

#include <algorithm>

namespace {

// Surrogates count as word characters so that isBoundary goes on to decode the pair instead of
// splitting beside it at once; marks keep an accent with its letter.
bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c.isMark() || c.isSurrogate() || c == QLatin1Char('_');
}

} // namespace

namespace Placement {

// Between two words, at either end, or beside a CJK character; never inside a surrogate pair.
bool isBoundary(const QString& t, int i) {
    // Both ends, and offsets past them, are boundaries: this keeps the reads below in range and
    // lets snap's endless loop finish.
    if (i <= 0 || i >= t.size())
        return true;
    const QChar before = t.at(i - 1);
    const QChar after = t.at(i);
    if (after.isLowSurrogate())
        return false;
    if (!isWordCharacter(before) || !isWordCharacter(after))
        return true;
    // Half a pair says nothing of its script, so the full code point is put together first; the
    // index checks cover a lone surrogate at either end of the text.
    const uint b = before.isLowSurrogate() && i >= 2 ? QChar::surrogateToUcs4(t.at(i - 2), before)
                                                     : before.unicode();
    const uint a = after.isHighSurrogate() && i + 1 < t.size()
                       ? QChar::surrogateToUcs4(after, t.at(i + 1))
                       : after.unicode();
    // An astral character that is no letter (an emoji) stands alone, as a CJK one does.
    return WordText::isCjk(b) || WordText::isCjk(a) || (b > 0xFFFF && !QChar::isLetter(b)) ||
           (a > 0xFFFF && !QChar::isLetter(a));
}

// In "one two", 2 goes to 3 and 5 goes to 4.
int snap(const QString& t, int i) {
    i = qBound(0, i, int(t.size()));
    for (int d = 0;; ++d) {
        if (isBoundary(t, i - d))
            return qMax(0, i - d);
        if (isBoundary(t, i + d))
            return qMin(int(t.size()), i + d);
    }
}

int nextWordEnd(const QString& t, int from, int to) {
    int i = from;
    while (i < to && t.at(i).isSpace())
        ++i;
    // The start of a word is itself a boundary, so one character is taken before looking for the
    // next; otherwise the result would be that start.
    if (i < to)
        ++i;
    while (i < to && !isBoundary(t, i))
        ++i;
    return i;
}

int findWhole(const QString& t, const QString& needle, int from, int to) {
    if (needle.isEmpty())
        return -1;
    // Resumes one character after a rejected hit: "cat" in "concat cat" is refused at 3, inside a
    // word, and found at 7.
    for (int at = t.indexOf(needle, qMax(0, from)); at >= 0 && at + needle.size() <= to;
         at = t.indexOf(needle, at + 1))
        if (isBoundary(t, at) && isBoundary(t, at + int(needle.size())))
            return at;
    return -1;
}

int Finder::find(const QString& needle, int from, int to) {
    if (needle.isEmpty())
        return -1;
    if (!m_missedFrom.isEmpty()) { // no hashing while every text was found
        const auto missed = m_missedFrom.find(needle);
        // A miss over a range also rules out every range within it.
        if (missed != m_missedFrom.end() && missed->first <= from && missed->second >= to)
            return -1;
    }
    const int found =
        m_t.size() < indexedFrom ? findWhole(m_t, needle, from, to) : findIndexed(needle, from, to);
    // One range is kept per needle; the new one replaces one that did not cover it.
    if (found < 0)
        m_missedFrom[needle] = {from, to};
    return found;
}

int Finder::findIndexed(const QString& needle, int from, int to) {
    if (!m_indexed) {
        m_indexed = true;
        for (int start = 0, i = 1; i <= m_t.size(); ++i)
            if (isBoundary(m_t, i)) {
                // The keys view the caller's string, which must outlive the Finder unchanged.
                // Going left to right leaves each list sorted, as the binary search below needs.
                m_wordStarts[QStringView(m_t).mid(start, i - start)].push_back(start);
                start = i;
            }
    }
    // A whole match's boundaries inside it are the needle's own (they depend on its characters
    // alone), so each of the needle's words is one of the translation's, at the same offset.
    const std::vector<int>* rarest = nullptr;
    int offset = 0;
    for (int start = 0, i = 1; i <= needle.size(); ++i) {
        if (!isBoundary(needle, i))
            continue;
        const auto starts = m_wordStarts.constFind(QStringView(needle).mid(start, i - start));
        if (starts == m_wordStarts.cend())
            return -1;
        // The needle is not empty and its end is a boundary, so rarest is set once this loop
        // completes.
        if (!rarest || starts->size() < rarest->size()) {
            rarest = &*starts;
            offset = start;
        }
        start = i;
    }
    const int size = int(needle.size());
    // The list holds starts of the rarest word, not of the needle. For "the cat" with "cat"
    // rarest, offset is 4: a search from 10 begins at 14, and a start at 20 tests a match at 16.
    for (auto p = std::lower_bound(rarest->begin(), rarest->end(), qMax(0, from) + offset);
         p != rarest->end(); ++p) {
        const int at = *p - offset;
        if (at + size > to)
            break;
        if (QStringView(m_t).mid(at, size) == QStringView(needle) && isBoundary(m_t, at) &&
            isBoundary(m_t, at + size))
            return at;
    }
    return -1;
}

Scale::Scale(const QString& original, const QString& translation)
    : m_size(int(translation.size())) {
    while (m_first < original.size() &&
           (original.at(m_first).isSpace() || original.at(m_first) == QLatin1Char('\n')))
        ++m_first;
    m_last = int(original.size());
    while (m_last > m_first &&
           (original.at(m_last - 1).isSpace() || original.at(m_last - 1) == QLatin1Char('\n')))
        --m_last;
    // One entry more than there are characters, so that the place after the last one has a count
    // too.
    m_sentBefore.assign(size_t(m_last - m_first + 1), 0);
    for (int i = m_first; i < m_last; ++i)
        m_sentBefore[size_t(i - m_first + 1)] =
            m_sentBefore[size_t(i - m_first)] + (original.at(i) != QLatin1Char('\n') ? 1 : 0);
    m_sent = sent(m_last);
}

int Scale::at(int p) const {
    if (m_sent <= 0)
        return 0;
    // Rounds to the nearest place, in 64 bits so the product cannot overflow: 3 of 10 sent
    // characters in a translation of 25 give (75 + 5) / 10 = 8.
    return int((qint64(sent(p)) * m_size + m_sent / 2) / m_sent);
}

std::vector<int> gaps(const QString& t) {
    std::vector<int> found;
    int first = 0;
    while (first < t.size() && t.at(first).isSpace())
        ++first;
    int last = int(t.size());
    while (last > first && t.at(last - 1).isSpace())
        --last;
    // Starting at a character that is no space keeps i - 1 in range; " a  b " gives only 3.
    for (int i = first; i < last; ++i)
        if (t.at(i).isSpace() && !t.at(i - 1).isSpace())
            found.push_back(i + 1);
    return found;
}

int besideNeighbour(const QString& original, int at, const QString& t, int from, Finder* finder) {
    // The word's letters and digits, without punctuation around them.
    const auto core = [](const QString& word) {
        int a = 0;
        int b = int(word.size());
        while (a < b && !isWordCharacter(word.at(a)))
            ++a;
        while (b > a && !isWordCharacter(word.at(b - 1)))
            --b;
        return word.mid(a, b - a);
    };
    int end = at;
    while (end < original.size() && original.at(end).isSpace())
        ++end;
    int stop = end;
    while (stop < original.size() && !original.at(stop).isSpace())
        ++stop;
    // At the end of the text this is empty, which the finder answers with -1, and the word before
    // decides: "see Qt 5" at 8 against "voir Qt 5" gives 9, just after the "5".
    const QString after = core(original.mid(end, stop - end));
    if (const int found = finder->find(after, from, int(t.size())); found >= 0)
        return found;
    int start = at;
    while (start > 0 && original.at(start - 1).isSpace())
        --start;
    int begin = start;
    while (begin > 0 && !original.at(begin - 1).isSpace())
        --begin;
    const QString before = core(original.mid(begin, start - begin));
    if (const int found = finder->find(before, from, int(t.size())); found >= 0)
        return found + int(before.size());
    return -1;
}

int besideSpace(const QString& original, int place, const QString& t, int at) {
    constexpr int reach = 16;
    const bool before = place > 0 && original.at(place - 1).isSpace();
    const bool after = place < original.size() && original.at(place).isSpace();
    // With space on both sides or on neither, there is no side to keep.
    if (before == after)
        return at;
    const auto fits = [&t, after](int i) {
        if (i <= 0 || i >= t.size())
            return false;
        return after ? t.at(i).isSpace() && !t.at(i - 1).isSpace()
                     : t.at(i - 1).isSpace() && !t.at(i).isSpace();
    };
    // Tries the earlier place first at each distance: for a mark after "word" in "word note", 5 in
    // "mot note" moves to 3.
    for (int d = 0; d <= reach; ++d) {
        if (fits(at - d))
            return at - d;
        if (fits(at + d))
            return at + d;
    }
    return at;
}

QString withEdges(const QString& original, const QString& translation) {
    if (translation.isEmpty())
        return translation;
    int first = 0;
    while (first < original.size() && original.at(first).isSpace())
        ++first;
    if (first == original.size())
        return translation;
    int last = int(original.size());
    while (last > first && original.at(last - 1).isSpace())
        --last;
    QString t = translation;
    // Added only where the translation has no leading space of its own, so it is not doubled:
    // "\tName \n" with "Nom" gives "\tNom \n".
    if (first > 0 && !t.at(0).isSpace())
        t.prepend(original.left(first));
    // Spaces at the end are no layout; a closing break or tab is.
    const QString end = original.mid(last);
    if (!t.at(t.size() - 1).isSpace() &&
        (end.contains(QLatin1Char('\n')) || end.contains(QLatin1Char('\t'))))
        t.append(end);
    return t;
}

} // namespace Placement
