/*
 * Replaces glossary terms in a text by their required translations, and tells which of those a
 * finished translation lacks. The constructor builds one matcher over the sources of the kept
 * terms, so that a match's pattern is also the index of its term. apply() collects the matches,
 * drops those that cut a word, settles overlaps and then rebuilds the text from left to right. The
 * indices it reports are what missingIn() takes later, on the same glossary.
 */
#include "job/Glossary.h"

#include "service/SentText.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// A character that would run on into a word beside it: a letter, digit or mark of a script
// that spaces its words.
bool joinsWord(uint c) {
    const QChar::Category category = QChar::category(c);
    const bool wordLike = QChar::isLetterOrNumber(c) || category == QChar::Mark_NonSpacing ||
                          category == QChar::Mark_SpacingCombining ||
                          category == QChar::Mark_Enclosing || c == '_';
    // Chinese, Japanese and Korean characters are letters to Unicode as well, so they have to be
    // taken out here for their terms to match at any position.
    return wordLike && !SentText::isCjk(c);
}

// A boundary fails only when the characters on both its sides join words: for "net" in "network",
// end is 3, between "t" and "w", so the match is refused. Either end of the text is a boundary by
// itself.
bool wholeWord(const QString& text, int start, int end) {
    if (start > 0 && joinsWord(SentText::codePointAt(text, start)) &&
        joinsWord(SentText::codePointBefore(text, start)))
        return false;
    if (end < text.size() && joinsWord(SentText::codePointBefore(text, end)) &&
        joinsWord(SentText::codePointAt(text, end)))
        return false;
    return true;
}

} // namespace

Glossary::Glossary(const QVector<Term>& terms) {
    auto data = std::make_shared<Data>();
    QHash<QString, int> seen;
    seen.reserve(terms.size());
    QStringList sources;
    for (const Term& term : terms) {
        // A skipped term enters neither list, which keeps data->terms and sources parallel and
        // lets a pattern number index data->terms directly.
        if (term.source.isEmpty() || seen.contains(term.source))
            continue;
        seen.insert(term.source, int(data->terms.size()));
        data->terms << term;
        sources << term.source;
    }
    data->matcher = TermMatcher(sources);
    m_data = std::move(data);
}

Glossary Glossary::forTarget(const QVector<GlossaryEntry>& entries, const QString& target) {
    QVector<Term> terms;
    for (const GlossaryEntry& entry : entries)
        if (entry.target.isEmpty() || entry.target == target)
            terms << Term{entry.term, entry.translation};
    return Glossary(terms);
}

Glossary::Applied Glossary::apply(const QString& text) const {
    Applied applied;
    applied.text = text;
    if (isEmpty() || text.isEmpty())
        return applied;
    // Reused by each call on this thread: most texts hold no term, and allocate nothing here.
    thread_local std::vector<TermMatcher::Match> found;
    found.clear();
    m_data->matcher.findAll(text, &found);
    if (found.empty())
        return applied;
    // This comes before overlaps are settled, so that a long match cutting a word can't push out a
    // shorter one that stands.
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const TermMatcher::Match& m) {
                                   return !wholeWord(text, m.start, m.start + m.length);
                               }),
                found.end());
    if (found.empty())
        return applied;

    // Reported by where they end: when none meets the one before, that is also the order of
    // their starts, and all of them stand. Most texts with terms are such.
    bool apart = true;
    for (size_t i = 1; i < found.size() && apart; ++i)
        apart = found[i].start >= found[i - 1].start + found[i - 1].length;
    thread_local std::vector<TermMatcher::Match> chosen;
    chosen.clear();
    if (apart) {
        chosen.swap(found);
    } else {
        // Longest first, then leftmost; a match that meets one already chosen is dropped.
        std::stable_sort(found.begin(), found.end(),
                         [](const TermMatcher::Match& a, const TermMatcher::Match& b) {
                             // In "machine learning rate", "machine learning" (16 characters at 0)
                             // goes before "learning rate" (13 at 8), which then finds 8 to 15
                             // taken and is dropped.
                             return a.length != b.length ? a.length > b.length : a.start < b.start;
                         });
        std::vector<bool> taken(size_t(text.size()), false);
        for (const TermMatcher::Match& m : found) {
            const auto first = taken.begin() + m.start;
            const auto last = first + m.length;
            if (std::find(first, last, true) != last)
                continue;
            std::fill(first, last, true);
            chosen.push_back(m);
        }
        // The rebuilding below copies the gap before each match, so it needs the matches in text
        // order again.
        std::sort(chosen.begin(), chosen.end(),
                  [](const TermMatcher::Match& a, const TermMatcher::Match& b) {
                      return a.start < b.start;
                  });
    }

    QString out;
    int grown = 0;
    for (const TermMatcher::Match& m : chosen)
        grown += m_data->terms[m.pattern].required.size() - m.length;
    out.reserve(text.size() + qMax(grown, 0));
    QSet<int> listed; // only where a paragraph holds many terms
    int from = 0;
    for (const TermMatcher::Match& m : chosen) {
        out.append(text.midRef(from, m.start - from));
        out.append(m_data->terms[m.pattern].required);
        from = m.start + m.length;
        // Up to eight distinct terms are looked up in the list itself; after that a set, filled
        // once from the list, spares the longer searches.
        if (applied.terms.size() < 8) {
            if (!applied.terms.contains(m.pattern))
                applied.terms << m.pattern;
        } else {
            if (listed.isEmpty())
                listed = QSet<int>(applied.terms.cbegin(), applied.terms.cend());
            if (!listed.contains(m.pattern)) {
                listed.insert(m.pattern);
                applied.terms << m.pattern;
            }
        }
    }
    out.append(text.midRef(from));
    applied.text = out;
    applied.replacements = int(chosen.size());
    return applied;
}

// The indices must come from this glossary. The search is case-sensitive and ignores word
// boundaries, so a required form inside a longer word counts as present.
QVector<int> Glossary::missingIn(const QVector<int>& terms, const QString& translation) const {
    QVector<int> missing;
    for (const int index : terms)
        if (!translation.contains(m_data->terms[index].required))
            missing << index;
    return missing;
}
