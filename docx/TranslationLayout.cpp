/*
 * Writes a translation into a paragraph, in place of the original text or after it. A replacement
 * is first planned as offsets into the translation: fields, wrappers and specially formatted
 * stretches are looked for as the same words, and fields and wrappers not found, like other kept
 * items, go to a place in proportion to the original. The new content is then written from left to
 * right behind the old, which is removed last because its nodes are reused until then. Appending
 * shares the field search and the text writer, but copies fields and keeps the original. A
 * separate scan tells whether a paragraph holds fields or layout breaks at all.
 */
#include "docx/TranslationLayout.h"

#include "docx/SubtreeRemoval.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Piece = ParagraphContent::Piece;
using Wrapper = ParagraphContent::Wrapper;

// Bounds the recursion of sameTree. Trees that go deeper count as different, which merely gives a
// formatting class more.
constexpr int kMaxCompareDepth = 32;

// ---- Places in the translation

bool isCjk(QChar c) {
    // These scripts are mostly written without spaces, so a cut beside any of their characters is
    // allowed. Surrogates are included, which lets a cut fall before or after a whole pair.
    const ushort u = c.unicode();
    return (u >= 0x2E80 && u <= 0x9FFF) || (u >= 0xAC00 && u <= 0xD7AF) ||
           (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF) || c.isSurrogate();
}

// Marks count as word characters so that a Latin letter and its combining accent stay together.
bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c.isMark() || c.isSurrogate() || c == QLatin1Char('_');
}

// Between two words, at either end, or beside a CJK character; never inside a surrogate pair.
bool isBoundary(const QString& t, int i) {
    if (i <= 0 || i >= t.size())
        return true;
    const QChar before = t.at(i - 1);
    const QChar after = t.at(i);
    if (after.isLowSurrogate())
        return false;
    // One non-word character on either side is enough, so offset 3 in "don't" is a boundary as
    // well.
    if (!isWordCharacter(before) || !isWordCharacter(after))
        return true;
    return isCjk(before) || isCjk(after);
}

// The nearest boundary, the earlier one on a tie: in "hello world", 2 gives 0 and 3 gives 5. The
// search ends because every offset at or beyond either end of the text is a boundary.
int snap(const QString& t, int i) {
    i = qBound(0, i, int(t.size()));
    for (int d = 0;; ++d) {
        if (isBoundary(t, i - d))
            return qMax(0, i - d);
        if (isBoundary(t, i + d))
            return qMin(int(t.size()), i + d);
    }
}

// The end of the word at or after from (spaces skipped), at most to.
int nextWordEnd(const QString& t, int from, int to) {
    int i = from;
    while (i < to && t.at(i).isSpace())
        ++i;
    // One character is taken before boundaries are tested, as the start of a word is itself a
    // boundary and the scan would stop there. In "a big cat", from 1 gives 5.
    if (i < to)
        ++i;
    while (i < to && !isBoundary(t, i))
        ++i;
    return i;
}

// needle as whole words in t between from and to, or -1.
int findWhole(const QString& t, const QString& needle, int from, int to) {
    if (needle.isEmpty())
        return -1;
    // A hit inside a longer word moves the search on by one character: "cat" in "concat cat" is
    // refused at 3 and found at 7. The whole needle has to end by to.
    for (int at = t.indexOf(needle, qMax(0, from)); at >= 0 && at + needle.size() <= to;
         at = t.indexOf(needle, at + 1))
        if (isBoundary(t, at) && isBoundary(t, at + int(needle.size())))
            return at;
    return -1;
}

// Maps places of the original text onto the translation, in proportion to the text sent (no
// line breaks, no white space at either end).
class Scale {
public:
    // Keeps a reference to original, which must outlive the scale, but of the translation just its
    // length. For a blank original both own ends meet, m_sent is 0 and at() gives 0.
    Scale(const QString& original, const QString& translation)
        : m_original(original)
        , m_size(int(translation.size())) {
        while (m_first < original.size() &&
               (original.at(m_first).isSpace() || original.at(m_first) == QLatin1Char('\n')))
            ++m_first;
        m_last = int(original.size());
        while (m_last > m_first &&
               (original.at(m_last - 1).isSpace() || original.at(m_last - 1) == QLatin1Char('\n')))
            --m_last;
        m_sent = sent(m_last);
    }
    int firstOwn() const { return m_first; }
    int lastOwn() const { return m_last; }
    int at(int p) const {
        if (m_sent <= 0)
            return 0;
        // Rounded to the nearest offset, in 64 bits as the product of two lengths may not fit an
        // int. With 5 of 10 characters before p and a translation of 15, (75 + 5) / 10 gives 8;
        // the last own place gives the full length.
        return int((qint64(sent(p)) * m_size + m_sent / 2) / m_sent);
    }

private:
    int sent(int p) const {
        // Places in the white space at either end are clamped to the own text, so the result stays
        // between 0 and the translation's length.
        p = qBound(m_first, p, m_last);
        int n = 0;
        for (int i = m_first; i < p; ++i)
            if (m_original.at(i) != QLatin1Char('\n'))
                ++n;
        return n;
    }
    const QString& m_original;
    int m_size;
    int m_first = 0;
    int m_last = 0;
    int m_sent = 0;
};

// ---- XML

bool sameTree(const pugi::xml_node& a, const pugi::xml_node& b, int depth = 0) {
    // Two null nodes are equal, so runs without rPr share one formatting.
    if (!a || !b)
        return !a && !b;
    if (depth > kMaxCompareDepth || a.type() != b.type() || std::strcmp(a.name(), b.name()) != 0 ||
        std::strcmp(a.value(), b.value()) != 0)
        return false;
    pugi::xml_attribute x = a.first_attribute();
    pugi::xml_attribute y = b.first_attribute();
    // Compared in order: the same attributes or children in another sequence count as a
    // difference.
    for (; x && y; x = x.next_attribute(), y = y.next_attribute())
        if (std::strcmp(x.name(), y.name()) != 0 || std::strcmp(x.value(), y.value()) != 0)
            return false;
    if (x || y)
        return false;
    pugi::xml_node i = a.first_child();
    pugi::xml_node j = b.first_child();
    for (; i && j; i = i.next_sibling(), j = j.next_sibling())
        if (!sameTree(i, j, depth + 1))
            return false;
    return !i && !j;
}

bool isProperties(std::string_view local) {
    // The size test keeps the subtraction from wrapping around for shorter names. Matches sdtPr
    // and smartTagPr, for example.
    return local.size() >= 2 && local.substr(local.size() - 2) == "Pr";
}

pugi::xml_node runProperties(const pugi::xml_node& run, const WordNames& w) {
    for (const pugi::xml_node child : run.children())
        if (w.local(child) == "rPr")
            return child;
    return {};
}

// Writes text into run: "\n" (or "\r\n", "\r") as a line break, "\t" as a tab; reuse, a w:t
// of the run, takes the first piece.
void writeText(pugi::xml_node run, const WordNames& w, const QString& text, pugi::xml_node reuse) {
    const QByteArray utf8 = text.toUtf8();
    const char* const end = utf8.constData() + utf8.size();
    const char* start = utf8.constData();
    for (;;) {
        const char* at = std::strpbrk(start, "\n\r\t");
        if (!at)
            at = end;
        // Adjacent breaks or tabs have nothing between them, and no empty w:t is made for them.
        if (at > start) {
            pugi::xml_node t = reuse;
            if (t) {
                reuse = pugi::xml_node();
                SubtreeRemoval::removeChildren(t);
                // Unless xml:space is the sole attribute, all are dropped, so that the first
                // attribute looked up below is either xml:space or none.
                const pugi::xml_attribute space = t.first_attribute();
                if (!space || space.next_attribute() || std::strcmp(space.name(), "xml:space") != 0)
                    t.remove_attributes();
                // Breaks and tabs written earlier stand behind the reused w:t; for "\tword" it has
                // to move after the tab.
                if (run.last_child() != t)
                    run.append_move(t);
            } else {
                t = run.append_child(w.qualified("t").c_str());
            }
            // Set in place where the old value has room: no new memory.
            if (pugi::xml_attribute space = t.first_attribute())
                space.set_value("preserve");
            else
                t.append_attribute("xml:space") = "preserve";
            t.text().set(start, size_t(at - start));
        }
        if (at == end)
            break;
        if (*at == '\t') {
            run.append_child(w.qualified("tab").c_str());
        } else {
            run.append_child(w.qualified("br").c_str());
            // The pair counts as one break; without this step "\r\n" would give two.
            if (*at == '\r' && at + 1 != end && at[1] == '\n')
                ++at;
        }
        start = at + 1;
    }
    // Text without a plain stretch, such as "\n" alone or an empty string, has not used the old
    // w:t, which would keep showing the original words.
    if (reuse)
        SubtreeRemoval::remove(reuse);
}

// The siblings from first to last.
std::vector<pugi::xml_node> siblings(pugi::xml_node first, const pugi::xml_node& last) {
    // Collected before anything is moved, as moving a node changes its next sibling and would lead
    // a running loop astray. If last is not reached, everything up to the end of the parent is
    // returned.
    std::vector<pugi::xml_node> nodes;
    for (; first; first = first.next_sibling()) {
        nodes.push_back(first);
        if (first == last)
            break;
    }
    return nodes;
}

bool isLayoutBreak(const pugi::xml_node& node, const WordNames& w) {
    if (w.local(node) != "br")
        return false;
    // A w:br without a type reads as an empty string here and is an ordinary line break, not a
    // layout break.
    const char* type = node.attribute(w.qualified("type").c_str()).value();
    return std::strcmp(type, "page") == 0 || std::strcmp(type, "column") == 0;
}

bool holdsLayoutBreak(const pugi::xml_node& run, const WordNames& w) {
    for (const pugi::xml_node child : run.children())
        if (isLayoutBreak(child, w))
            return true;
    return false;
}

// ---- The plan

struct Stretch {
    // Offsets into the translation, end excluded. -1 stands for not placed; start equal to end is
    // a place that covers no text.
    int start = -1;
    int end = -1;
};

// Where each travelling field goes: found, or at a place (start == end).
std::vector<Stretch> placeFields(const ParagraphContent& content, const QString& t,
                                 const Scale& scale) {
    // Parallel to the pieces; entries of other kinds stay at -1.
    std::vector<Stretch> places(content.pieces().size());
    int cursor = 0;
    for (size_t i = 0; i < content.pieces().size(); ++i) {
        const Piece& piece = content.pieces()[i];
        if (piece.kind != Piece::Field)
            continue;
        const QString result = content.text().mid(piece.start, piece.end - piece.start).trimmed();
        // Searching from the end of the last find gives repeated results their own occurrences:
        // two fields showing "3" take 0 and 5 in "3 of 3". An empty result is not searched for and
        // gets a place below.
        const int found = findWhole(t, result, cursor, int(t.size()));
        if (found >= 0) {
            places[i] = {found, found + int(result.size())};
            cursor = places[i].end;
        } else {
            const int at = piece.start <= scale.firstOwn() ? 0
                           : piece.end >= scale.lastOwn()  ? int(t.size())
                                                           : snap(t, scale.at(piece.start));
            places[i] = {at, at};
        }
    }
    return places;
}

// Serves a single write(). The plan refers to pieces, wrappers and formattings by index, while the
// nodes behind them are moved or deleted as the paragraph is rebuilt.
class SingleLanguage {
public:
    SingleLanguage(const ParagraphContent& content, const QString& t)
        : m_c(content)
        , m_w(content.names())
        , m_t(t)
        , m_scale(content.text(), t)
        , m_pieces(content.pieces())
        , m_wrappers(content.wrappers()) {}

    // The planning steps just read the tree and fill in offsets. emit() comes last because it
    // takes apart the nodes they read.
    void write() {
        m_fieldAt = placeFields(m_c, m_t, m_scale);
        placeItems();
        formats();
        placeWrappers();
        emit();
    }

private:
    // The nearest wrapper from w outward that gets a stretch of its own, or -1. Insertions are
    // passed over because they are carried over for the whole paragraph or not at all.
    int liveParent(int w) const {
        while (w >= 0 &&
               (!m_wrappers[size_t(w)].node || m_wrappers[size_t(w)].kind == Wrapper::Insertion))
            w = m_wrappers[size_t(w)].parent;
        return w;
    }

    void placeItems() {
        m_itemAt.assign(m_pieces.size(), -1);
        std::map<std::string, std::pair<int, int>> starts; // range id: place, original start
        int last = 0;
        for (size_t i = 0; i < m_pieces.size(); ++i) {
            const Piece& piece = m_pieces[i];
            if (piece.kind != Piece::Item && piece.kind != Piece::InRun)
                continue;
            int at = piece.start <= m_scale.firstOwn()  ? 0
                     : piece.start >= m_scale.lastOwn() ? int(m_t.size())
                                                        : snap(m_t, m_scale.at(piece.start));
            // Rounding and widened ranges could swap neighbours; an item is not placed before the
            // one preceding it.
            at = qMax(at, last);
            const std::string_view local = m_w.local(piece.node);
            const bool start = local == "commentRangeStart" || local == "bookmarkStart";
            const bool end = local == "commentRangeEnd" || local == "bookmarkEnd";
            if (start || end) {
                // Start and end lose their suffix to share a key: "commentRangeStart" and
                // "commentRangeEnd" with id 3 both give "commentRange#3". The prefix keeps
                // comments and bookmarks with equal ids apart.
                const std::string id =
                    std::string(local.substr(0, local.size() - (start ? 5 : 3))) + '#' +
                    piece.node.attribute(m_w.qualified("id").c_str()).value();
                if (start) {
                    starts[id] = {at, piece.start};
                } else if (const auto open = starts.find(id); open != starts.end()) {
                    const QString covered =
                        m_c.text()
                            .mid(open->second.second, piece.start - open->second.second)
                            .trimmed();
                    // A range that covered words must not collapse because both ends landed on one
                    // place. In "the big cat", with both at 4, the end moves to 7 and the range
                    // covers "big".
                    if (!covered.isEmpty() && at <= open->second.first)
                        at = nextWordEnd(m_t, open->second.first, int(m_t.size()));
                }
            }
            m_itemAt[i] = at;
            last = at;
        }
    }

    // The formatting most characters have, and the stretches of the others found unchanged.
    void formats() {
        std::vector<pugi::xml_node>& classes = m_classes; // a run of each formatting
        std::vector<int> weight;
        std::vector<int> classOf(m_pieces.size(), -1);
        for (size_t i = 0; i < m_pieces.size(); ++i) {
            const Piece& piece = m_pieces[i];
            if (piece.kind != Piece::Text)
                continue;
            const pugi::xml_node properties = runProperties(piece.run, m_w);
            // Each class is represented by the first run met with it. Testing for that same run
            // first spares a tree comparison when a run has several text pieces.
            size_t k = 0;
            while (k < classes.size() && classes[k] != piece.run &&
                   !sameTree(runProperties(classes[k], m_w), properties))
                ++k;
            if (k == classes.size()) {
                classes.push_back(piece.run);
                weight.push_back(0);
            }
            classOf[i] = int(k);
            // Several pieces of one run in a row give a single entry, so the run is offered for
            // reuse once.
            if (m_runs.empty() || m_runs.back().node != piece.run)
                m_runs.push_back({piece.run, int(k)});
            // White space does not vote, as its formatting hardly shows.
            for (int c = piece.start; c < piece.end; ++c)
                if (!m_c.text().at(c).isSpace())
                    ++weight[k];
        }
        // Without text pieces the majority stays -1, and emitText() makes runs without properties.
        if (classes.empty())
            return;
        // On a tie the formatting met first wins.
        const size_t major =
            size_t(std::max_element(weight.begin(), weight.end()) - weight.begin());
        m_majority = int(major);
        m_cursor.assign(classes.size(), 0);
        // A run that keeps something else than text in place cannot give its nodes.
        for (const Piece& piece : m_pieces)
            if (piece.kind == Piece::InRun)
                for (RunInfo& run : m_runs)
                    if (run.node == piece.run)
                        run.reusable = false;
        if (m_wrappers.empty())
            return finds(classOf);
        // Inside a wrapper (a link), the formatting most of its own characters had.
        std::map<int, std::vector<int>> scoped;
        for (size_t i = 0; i < m_pieces.size(); ++i) {
            if (classOf[i] < 0)
                continue;
            // The key is the innermost placed wrapper, -1 outside of all, matching the lookup in
            // emitText().
            std::vector<int>& counts = scoped[liveParent(m_pieces[i].wrapper)];
            counts.resize(classes.size());
            for (int c = m_pieces[i].start; c < m_pieces[i].end; ++c)
                if (!m_c.text().at(c).isSpace())
                    ++counts[size_t(classOf[i])];
        }
        for (const auto& [scope, counts] : scoped) {
            // A wrapper holding just white space gets no entry and falls back to the paragraph's
            // majority.
            const auto most = std::max_element(counts.begin(), counts.end());
            if (*most > 0)
                m_majorityIn[scope] = int(most - counts.begin());
        }
        finds(classOf);
    }

    // The stretches where text formatted otherwise than most is found unchanged.
    void finds(const std::vector<int>& classOf) {
        const size_t major = size_t(m_majority);
        int cursor = 0;
        for (size_t i = 0; i < m_pieces.size();) {
            if (classOf[i] < 0 || size_t(classOf[i]) == major) {
                ++i;
                continue;
            }
            size_t j = i;
            // Items and fields between pieces of one formatting do not split the stretch: bold
            // "New", a bookmark and bold " York" are searched for as "New York". The end is taken
            // from the last such text piece, so a trailing item adds nothing.
            while (j < m_pieces.size() &&
                   (classOf[j] == classOf[i] || m_pieces[j].kind != Piece::Text))
                ++j;
            const int start = m_pieces[i].start;
            int end = start;
            for (size_t k = i; k < j; ++k)
                if (classOf[k] == classOf[i])
                    end = m_pieces[k].end;
            const QString text = m_c.text().mid(start, end - start).trimmed();
            // A stretch not found is dropped, and its words take the surrounding formatting. The
            // cursor keeps finds in order and free of overlap.
            const int found = findWhole(m_t, text, cursor, int(m_t.size()));
            if (found >= 0) {
                m_formats.push_back({found, found + int(text.size()), classOf[i]});
                cursor = found + int(text.size());
            }
            i = j;
        }
    }

    void placeWrappers() {
        m_wrapperAt.assign(m_wrappers.size(), Stretch());
        // Indexed by parent + 1, so that slot 0 serves wrappers without a parent.
        std::vector<int> cursor(m_wrappers.size() + 1, 0); // per parent, the last end
        const int size = int(m_t.size());
        // The translation is an insertion only if all the text was one.
        bool inserted = false;
        bool allInserted = true;
        for (const Piece& piece : m_pieces) {
            if (piece.kind != Piece::Text ||
                m_c.text().mid(piece.start, piece.end - piece.start).trimmed().isEmpty())
                continue;
            // The walk outward overwrites this at each insertion, leaving the outermost. The first
            // text piece's one later supplies the attributes for the whole translation.
            int insertion = -1;
            for (int w = piece.wrapper; w >= 0; w = m_wrappers[size_t(w)].parent)
                if (m_wrappers[size_t(w)].node && m_wrappers[size_t(w)].kind == Wrapper::Insertion)
                    insertion = w;
            if (insertion < 0)
                allInserted = false;
            else if (m_insertion < 0)
                m_insertion = insertion;
            inserted = true;
        }
        if (!inserted || !allInserted)
            m_insertion = -1;
        // Relies on a parent standing before its children in m_wrappers, as its stretch is read
        // here to confine them.
        for (size_t i = 0; i < m_wrappers.size(); ++i) {
            const Wrapper& wrapper = m_wrappers[i];
            if (!wrapper.node || wrapper.kind == Wrapper::Insertion)
                continue;
            const int parent = liveParent(wrapper.parent);
            const int low = parent < 0 ? 0 : m_wrapperAt[size_t(parent)].start;
            const int high = parent < 0 ? size : m_wrapperAt[size_t(parent)].end;
            int& after = cursor[size_t(parent + 1)];
            const int from = qMax(low, after);
            Stretch s;
            const QString text =
                m_c.text().mid(wrapper.start, wrapper.end - wrapper.start).trimmed();
            // A wrapper around all of the original text, such as a link that is the whole
            // paragraph, takes everything still free in its parent, whatever the words are.
            if (wrapper.start <= m_scale.firstOwn() && wrapper.end >= m_scale.lastOwn()) {
                s = {from, high};
            } else if (const int found = findWhole(m_t, text, from, high); found >= 0) {
                s = {found, found + int(text.size())};
            } else {
                s.start = qBound(from, snap(m_t, m_scale.at(wrapper.start)), high);
                s.end = qBound(s.start, snap(m_t, m_scale.at(wrapper.end)), high);
                // Both ends may snap to one boundary. A wrapper that held text then reaches over
                // the next word, if one is left before high; one without text remains a mere
                // place.
                if (s.end == s.start && !text.isEmpty()) {
                    s.end = nextWordEnd(m_t, s.start, high);
                    // At the end: the last word.
                    while (s.end == s.start && s.start > from && !isBoundary(m_t, --s.start))
                        ;
                }
            }
            m_wrapperAt[i] = s;
            // Later siblings start from here, so stretches under one parent do not overlap and can
            // be written as nested elements.
            after = s.end;
        }
    }

    // The wrappers around the character at i, outermost first.
    std::vector<int> chainAt(int i) const {
        std::vector<int> chain;
        if (i < 0 || i >= m_t.size() || m_wrappers.empty())
            return chain;
        // Index order puts outer wrappers first. Unplaced wrappers and those covering no text fail
        // this test and are in no chain.
        for (size_t w = 0; w < m_wrappers.size(); ++w)
            if (m_wrapperAt[w].start <= i && i < m_wrapperAt[w].end)
                chain.push_back(int(w));
        return chain;
    }

    // For what was inside wrapper: the wrappers open at place, before or after it, that were
    // around it.
    std::vector<int> chainFor(int place, int wrapper) const {
        // Decides on which side of a wrapper's edge an item falls. For a link at 5 to 9 and an
        // item from inside it placed at 9, the chain at 9 lacks the link but the one at 8 has it,
        // so the item stays in the link. On a tie the chain after the place is taken.
        std::set<int> around;
        for (int w = wrapper; w >= 0; w = m_wrappers[size_t(w)].parent)
            around.insert(w);
        const auto within = [&around](std::vector<int> chain) {
            size_t n = 0;
            while (n < chain.size() && around.count(chain[n]))
                ++n;
            chain.resize(n);
            return chain;
        };
        const std::vector<int> after = within(chainAt(place));
        const std::vector<int> before = within(chainAt(place - 1));
        return after.size() >= before.size() ? after : before;
    }

    pugi::xml_node container() const { return m_open.empty() ? m_root : m_open.back().second; }

    // Keeps the wrappers shared with the open chain, closes the rest from the innermost outward
    // and opens what is missing. Neighbouring stretches in the same link thus stay in one element.
    void openChain(const std::vector<int>& chain) {
        size_t common = 0;
        while (common < m_open.size() && common < chain.size() &&
               m_open[common].first == chain[common])
            ++common;
        while (m_open.size() > common) {
            const int w = m_open.back().first;
            // Popped first, so that a closing node goes into the container that remains.
            m_open.pop_back();
            closeWrapper(w);
        }
        for (size_t k = common; k < chain.size(); ++k)
            openWrapper(chain[k]);
    }

    void openWrapper(int index) {
        const Wrapper& wrapper = m_wrappers[size_t(index)];
        pugi::xml_node into = container();
        // Such a field has no element of its own: its opening nodes, its text and its closing node
        // are siblings, so it passes on the container it stands in. The original opening is moved
        // the first time; a field interrupted and opened again gets copies.
        if (wrapper.kind == Wrapper::ProseField) {
            const bool first = m_opened.insert(index).second;
            for (const pugi::xml_node& run : wrapper.opening) {
                if (first)
                    moveInto(into, run);
                else
                    noted(into, into.append_copy(run));
            }
            m_open.emplace_back(index, into);
            return;
        }
        // A copy of the wrapper without its content: its attributes and properties.
        pugi::xml_node copy = noted(into, into.append_child(wrapper.node.name()));
        for (const pugi::xml_attribute a : wrapper.node.attributes())
            copy.append_copy(a);
        pugi::xml_node inner = copy;
        for (const pugi::xml_node child : wrapper.node.children())
            if (child.type() == pugi::node_element && isProperties(m_w.local(child)))
                copy.append_copy(child);
        // Content of an sdt belongs in its sdtContent, created after the properties so that they
        // stand before it.
        if (m_w.local(wrapper.node) == "sdt")
            inner = copy.append_child(m_w.qualified("sdtContent").c_str());
        m_open.emplace_back(index, inner);
    }

    void closeWrapper(int index) {
        const Wrapper& wrapper = m_wrappers[size_t(index)];
        if (wrapper.kind != Wrapper::ProseField || !wrapper.close)
            return;
        // Tracked apart from the openings: the first closing takes the original node and later
        // ones copy it, so each opening written gets its match.
        if (m_closed.insert(index).second)
            moveInto(container(), wrapper.close);
        else
            noted(container(), container().append_copy(wrapper.close));
    }

    void emitItem(size_t i) {
        const Piece& piece = m_pieces[i];
        pugi::xml_node into = container();
        if (piece.kind == Piece::Field) {
            for (const pugi::xml_node& node : siblings(piece.node, piece.last))
                moveInto(into, node);
        } else if (piece.kind == Piece::InRun) {
            // The old run may hold text and is not reused, so the item gets a run of its own with
            // the same properties.
            pugi::xml_node run = noted(into, into.append_child(piece.run.name()));
            if (const pugi::xml_node properties = runProperties(piece.run, m_w))
                run.append_copy(properties);
            run.append_move(piece.node);
        } else {
            moveInto(into, piece.node);
        }
    }

    void emitText(int start, int end) {
        // The choice narrows step by step: the paragraph's majority, then that of the innermost
        // wrapper, then a stretch found unchanged. Looking at start is enough, since emit() cuts
        // the text at each edge of a wrapper or stretch.
        int cls = m_majority;
        if (!m_wrappers.empty()) {
            const std::vector<int> chain = chainAt(start);
            const auto scoped = m_majorityIn.find(chain.empty() ? -1 : chain.back());
            if (scoped != m_majorityIn.end())
                cls = scoped->second;
        }
        for (const auto& f : m_formats)
            if (f.start <= start && start < f.end)
                cls = f.cls;
        pugi::xml_node into = container();
        pugi::xml_node run;
        pugi::xml_node reuse;
        // A run of the same formatting that has not been taken yet gives its nodes.
        RunInfo* spare = nullptr;
        if (cls >= 0) {
            // Moves on for good past runs that cannot serve this class, so all searches together
            // pass over m_runs once per class.
            size_t& at = m_cursor[size_t(cls)];
            while (at < m_runs.size() &&
                   (m_runs[at].cls != cls || !m_runs[at].reusable || m_runs[at].used))
                ++at;
            if (at < m_runs.size())
                spare = &m_runs[at];
        }
        if (spare) {
            spare->used = true;
            run = spare->node;
            moveInto(into, run);
            run.remove_attributes();
            // Strips the run down to its rPr and first w:t, which writeText() fills again;
            // whatever else it held would show old content.
            for (pugi::xml_node child = run.first_child(); child;) {
                const pugi::xml_node next = child.next_sibling();
                const std::string_view local = m_w.local(child);
                if (local == "t" && !reuse)
                    reuse = child;
                else if (local != "rPr")
                    SubtreeRemoval::remove(child);
                child = next;
            }
        } else {
            // This run may have been moved into the new content already, but it keeps its rPr and
            // can still be copied from.
            const pugi::xml_node source = cls >= 0 ? m_classes[size_t(cls)] : pugi::xml_node();
            run =
                noted(into, into.append_child(source ? source.name() : m_w.qualified("r").c_str()));
            if (const pugi::xml_node properties =
                    source ? runProperties(source, m_w) : pugi::xml_node())
                run.append_copy(properties);
        }
        writeText(run, m_w, m_t.mid(start, end - start), reuse);
    }

    void emit() {
        pugi::xml_node p = m_c.paragraph();
        m_root = p;
        // One copy of the insertion's element holds all new content, wrappers included, and takes
        // the paragraph's place as the root container.
        if (m_insertion >= 0) {
            const pugi::xml_node ins = m_wrappers[size_t(m_insertion)].node;
            m_root = noted(p, p.append_child(ins.name()));
            for (const pugi::xml_attribute a : ins.attributes())
                m_root.append_copy(a);
        }

        // What goes at each place, in the original order: items, fields, empty wrappers.
        std::multimap<int, size_t> at;
        // Pieces sharing a place keep their original order, because a multimap keeps equal keys in
        // the order they were added.
        for (size_t i = 0; i < m_pieces.size(); ++i) {
            if (m_itemAt[i] >= 0)
                at.emplace(m_itemAt[i], i);
            else if (m_pieces[i].kind == Piece::Field)
                at.emplace(m_fieldAt[i].start, i);
        }
        // Between two neighbouring cuts the wrappers and the formatting do not change, so each gap
        // can be written as one run. Both ends of the text are always in, and an empty translation
        // still has one cut at which items are written.
        std::set<int> cuts{0, int(m_t.size())};
        for (const auto& [place, i] : at) {
            cuts.insert(place);
            if (m_pieces[i].kind == Piece::Field)
                cuts.insert(m_fieldAt[i].end);
        }
        for (const Stretch& s : m_wrapperAt)
            if (s.start >= 0)
                cuts.insert({s.start, s.end});
        for (const auto& f : m_formats)
            cuts.insert({f.start, f.end});

        int skipTo = 0; // past a field's result
        for (auto cut = cuts.begin(); cut != cuts.end(); ++cut) {
            const int place = *cut;
            const auto [first, last] = at.equal_range(place);
            for (auto it = first; it != last; ++it) {
                const size_t i = it->second;
                const bool found = m_pieces[i].kind == Piece::Field && m_fieldAt[i].end > place;
                // A field found in the text goes into the wrappers around those words; anything
                // else goes by the wrappers it came from.
                openChain(found ? chainAt(place) : chainFor(place, m_pieces[i].wrapper));
                emitItem(i);
                if (found)
                    skipTo = qMax(skipTo, m_fieldAt[i].end);
            }
            for (size_t w = 0; w < m_wrappers.size(); ++w)
                if (m_wrapperAt[w].start == place && m_wrapperAt[w].end == place) {
                    // Wrappers covering no text are in no chain, so they are opened and closed
                    // here on the spot.
                    openChain(chainFor(place, m_wrappers[w].parent));
                    openWrapper(int(w));
                    m_open.pop_back();
                    closeWrapper(int(w));
                }
            const auto next = std::next(cut);
            if (next == cuts.end())
                break;
            // The moved field brings its own result: for one found at 5 to 9, nothing is written
            // until 9, even if other cuts fall in between.
            const int start = qMax(place, skipTo);
            if (start < *next) {
                openChain(chainAt(start));
                emitText(start, *next);
            }
        }
        // Has to come before the cleanup, since it may still move closing nodes out of the old
        // content.
        openChain({});
        // Everything new went to the end: the old content is what stands before it.
        for (pugi::xml_node child = p.first_child(); child && child != m_firstNew;) {
            // Fetched before child is deleted. If nothing new was written, m_firstNew is null and
            // the loop clears everything but the paragraph's properties.
            const pugi::xml_node next = child.next_sibling();
            if (child != m_c.properties())
                SubtreeRemoval::remove(child);
            child = next;
        }
    }

    // What went to the end of into; the first thing that goes to the paragraph itself marks
    // where the new content begins.
    pugi::xml_node noted(const pugi::xml_node& into, const pugi::xml_node& node) {
        // Nodes added inside a wrapper do not count, as the wrapper itself was noted when it was
        // added to the paragraph.
        if (!m_firstNew && into == m_c.paragraph())
            m_firstNew = node;
        return node;
    }
    void moveInto(pugi::xml_node into, const pugi::xml_node& node) {
        // pugixml relinks the same node, so the handle passed in still refers to it afterwards.
        into.append_move(node);
        noted(into, node);
    }

    struct Format {
        int start;
        int end;
        int cls;
    };
    // A run that holds text: the run of its formatting, and whether its nodes are taken.
    struct RunInfo {
        pugi::xml_node node;
        int cls;
        bool reusable = true;
        bool used = false;
    };

    const ParagraphContent& m_c;
    const WordNames& m_w;
    const QString& m_t;
    Scale m_scale;
    const std::vector<Piece>& m_pieces;
    const std::vector<Wrapper>& m_wrappers;
    // This and m_itemAt run parallel to m_pieces, m_wrapperAt to m_wrappers.
    std::vector<Stretch> m_fieldAt;
    std::vector<int> m_itemAt;
    std::vector<Stretch> m_wrapperAt;
    std::vector<Format> m_formats;
    std::vector<pugi::xml_node> m_classes; // a run of each formatting
    std::vector<RunInfo> m_runs;
    std::vector<size_t> m_cursor; // per formatting, the first run that may be free
    int m_majority = -1;
    std::map<int, int> m_majorityIn; // by innermost wrapper, -1 for none
    pugi::xml_node m_firstNew;
    // Index of the insertion around the whole translation, -1 for none.
    int m_insertion = -1;
    pugi::xml_node m_root;
    std::vector<std::pair<int, pugi::xml_node>> m_open; // wrapper, the container it gives
    std::set<int> m_opened;
    std::set<int> m_closed;
};

} // namespace

namespace TranslationLayout {

// Moves or deletes nodes that content refers to, so content has to be built anew before the
// paragraph is worked on again.
void replace(const ParagraphContent& content, const QString& translation) {
    SingleLanguage(content, translation).write();
}

// Puts a line break and the translation behind the original, in runs without properties, with
// copies of the fields that show a result.
void append(const ParagraphContent& content, const QString& translation) {
    const WordNames& w = content.names();
    const std::vector<Piece>& pieces = content.pieces();
    pugi::xml_node p = content.paragraph();

    // Before a page or column break that has no text after it.
    size_t lastText = pieces.size();
    for (size_t i = 0; i < pieces.size(); ++i)
        if ((pieces[i].kind == Piece::Text &&
             !content.text()
                  .mid(pieces[i].start, pieces[i].end - pieces[i].start)
                  .trimmed()
                  .isEmpty()) ||
            pieces[i].kind == Piece::Field)
            lastText = i;
    pugi::xml_node container = p;
    pugi::xml_node before; // null: at the end
    // With no text and no field, lastText keeps the value pieces.size() and the search for a break
    // starts at the first piece.
    for (size_t i = lastText == pieces.size() ? 0 : lastText + 1; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        if (piece.kind == Piece::InRun && isLayoutBreak(piece.node, w)) {
            // Out of the run its text is in, with what follows it there.
            pugi::xml_node rest =
                piece.run.parent().insert_child_after(piece.run.name(), piece.run);
            if (const pugi::xml_node properties = runProperties(piece.run, w))
                rest.append_copy(properties);
            // The break and what follows it go to a second run with the same properties: a run of
            // "Hi" and a page break becomes one with "Hi" and one with the break, and the
            // translation goes between them.
            for (pugi::xml_node node = piece.node; node;) {
                const pugi::xml_node next = node.next_sibling();
                rest.append_move(node);
                node = next;
            }
            container = rest.parent();
            before = rest;
            break;
        }
        if (piece.kind == Piece::Item && w.local(piece.node) == "r" &&
            holdsLayoutBreak(piece.node, w)) {
            container = piece.node.parent();
            before = piece.node;
            break;
        }
    }
    // Inserting before a fixed node keeps successive additions in the order they are made, just as
    // appending does.
    const auto add = [&](const char* name) {
        return before ? container.insert_child_before(name, before) : container.append_child(name);
    };
    const auto addCopy = [&](const pugi::xml_node& node) {
        return before ? container.insert_copy_before(node, before) : container.append_copy(node);
    };

    const Scale scale(content.text(), translation);
    const std::vector<Stretch> fields = placeFields(content, translation, scale);
    std::multimap<int, size_t> at;
    for (size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i].kind == Piece::Field &&
            !content.text()
                 .mid(pieces[i].start, pieces[i].end - pieces[i].start)
                 .trimmed()
                 .isEmpty())
            at.emplace(fields[i].start, i);
    const std::string run = w.qualified("r");
    pugi::xml_node current = add(run.c_str());
    current.append_child(w.qualified("br").c_str());
    int from = 0;
    for (const auto& [place, i] : at) {
        // A field placed in proportion may fall inside the result of one already copied; it is
        // left out, as the text there has been passed.
        if (place < from)
            continue;
        if (place > from) {
            if (!current)
                current = add(run.c_str());
            writeText(current, w, translation.mid(from, place - from), {});
        }
        for (const pugi::xml_node& node : siblings(pieces[i].node, pieces[i].last))
            addCopy(node);
        // The copied field now stands after the last run, so further text needs a new one. In "See
        // page 4 now" with the field at 9 to 10, "See page " is written, the field copied, and "
        // now" goes into a second run.
        current = pugi::xml_node();
        from = qMax(place, fields[i].end);
    }
    if (from < translation.size()) {
        if (!current)
            current = add(run.c_str());
        writeText(current, w, translation.mid(from), {});
    }
}

bool needsPlacing(const pugi::xml_node& paragraph) {
    const WordNames w(paragraph);
    // Every element below the paragraph but pictures' and text boxes' insides, which hold
    // neither; iterative, as a deep tree may be.
    for (pugi::xml_node node = paragraph.first_child(); node;) {
        const std::string_view local = w.local(node);
        if (local == "fldChar" || local == "fldSimple" || isLayoutBreak(node, w))
            return true;
        // Just the elements that hold runs or their content are entered; the rest is passed over
        // whole.
        const bool descend =
            node.first_child() &&
            (local == "r" || local == "hyperlink" || local == "smartTag" || local == "ins" ||
             local == "moveTo" || local == "customXml" || local == "dir" || local == "bdo" ||
             local == "sdt" || local == "sdtContent");
        if (descend) {
            node = node.first_child();
            continue;
        }
        // Climbs to the nearest ancestor with a next sibling, but not past the paragraph, whose
        // own siblings would lead the scan into other paragraphs.
        while (node != paragraph && !node.next_sibling())
            node = node.parent();
        if (node == paragraph)
            break;
        node = node.next_sibling();
    }
    return false;
}

} // namespace TranslationLayout
