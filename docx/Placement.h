#pragma once

#include <QHash>
#include <QString>

#include <utility>
#include <vector>

// Placement on strings: where in a translation a place of the original text goes, apart from
// the XML the write-backs make of it (TranslationLayout). Places are offsets between
// characters; a boundary lies between two words, beside a CJK character or at either end.
namespace Placement {

bool isBoundary(const QString& t, int i);
// The boundary nearest to i, the earlier of two as near.
int snap(const QString& t, int i);
// The end of the word at or after from (spaces skipped), at most to.
int nextWordEnd(const QString& t, int from, int to);
// needle as whole words in t between from and to, or -1.
int findWhole(const QString& t, const QString& needle, int from, int to);

// findWhole over one translation, remembering where each text was last sought in vain: a
// paragraph of thousands of fields or runs whose texts the translation does not hold would
// otherwise search all of it for each. A long translation is indexed by its words (the
// stretches between boundaries) once, so that a text is sought only where its rarest word
// stands, not in all the rest of the translation.
class Finder {
public:
    explicit Finder(const QString& t)
        : m_t(t) {}
    int find(const QString& needle, int from, int to);

    // Translations shorter than this are searched directly: an index would cost more.
    static constexpr int indexedFrom = 2048;

private:
    int findIndexed(const QString& needle, int from, int to);

    const QString& m_t;
    QHash<QString, std::pair<int, int>> m_missedFrom;
    bool m_indexed = false;
    QHash<QStringView, std::vector<int>> m_wordStarts; // views into m_t, starts ascending
};

// Maps places of the original text onto the translation, in proportion to the text sent (no
// line breaks, no white space at either end).
class Scale {
public:
    Scale(const QString& original, const QString& translation);
    int firstOwn() const { return m_first; }
    int lastOwn() const { return m_last; }
    int at(int p) const;

private:
    int sent(int p) const { return m_sentBefore[size_t(qBound(m_first, p, m_last) - m_first)]; }
    std::vector<int> m_sentBefore; // characters sent before each place: line breaks are not
    int m_size;
    int m_first = 0;
    int m_last = 0;
    int m_sent = 0;
};

// Where each gap of white space inside t begins after its first character ("第 页" gives 2).
std::vector<int> gaps(const QString& t);

// The place beside the word next to at in original (the word after it, else the word before)
// where t, from on, holds that word unchanged; -1 if it holds neither.
int besideNeighbour(const QString& original, int at, const QString& t, int from, Finder* finder);

// A mark at place in original with white space on one side only (a note's mark after a word,
// before the space) keeps it on that side: the nearest place to at, a few characters away at
// most, where t has white space on that side alone; otherwise at.
int besideSpace(const QString& original, int place, const QString& t, int at);

// What began the original's text (white space, a tab, a line break) begins the translation,
// which comes back without it, and a break or tab that ended it ends it: a note's mark keeps
// the space after it, an indenting tab its place.
QString withEdges(const QString& original, const QString& translation);

} // namespace Placement
