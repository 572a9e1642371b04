#include "docx/TranslationLayout.h"

#include "docx/LineCopy.h"
#include "docx/Placement.h"
#include "docx/SubtreeRemoval.h"
#include "docx/WordText.h"

#include <QHash>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using namespace Placement;
using Piece = ParagraphContent::Piece;
using Wrapper = ParagraphContent::Wrapper;

// Bounds the recursion of sameTree. Trees that go deeper count as different, which merely gives a
// formatting class more.
constexpr int kMaxCompareDepth = 32;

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

// A hash of a subtree that sameTree() agrees with: equal trees hash alike.
size_t hashTree(const pugi::xml_node& node, int depth = 0) {
    if (!node)
        return 0;
    size_t h = std::hash<std::string_view>()(node.name()) * 31 + size_t(node.type());
    const auto mix = [&h](std::string_view s) {
        h = h * 1000003u ^ std::hash<std::string_view>()(s);
    };
    mix(node.value());
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        mix(a.name());
        mix(a.value());
    }
    if (depth < kMaxCompareDepth)
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
            h = h * 31 + hashTree(child, depth + 1);
    return h;
}

pugi::xml_node runProperties(const pugi::xml_node& run, const WordNames& w) {
    for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling())
        if (w.local(child) == "rPr")
            return child;
    return {};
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

bool holdsLayoutBreak(const pugi::xml_node& run, const WordNames& w) {
    for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling())
        if (WordText::isLayoutBreak(child, w))
            return true;
    return false;
}

// ---- The plan

// QChar::isSpace() without the call into Qt for CJK text: no space lies above U+3000.
inline bool isSpace(QChar c) {
    return c.unicode() <= 0x3000 && c.isSpace();
}

// Whether t from start to end is white space alone (what trimmed() leaves empty).
bool isBlank(const QString& t, int start, int end) {
    for (int i = start; i < end; ++i)
        if (!isSpace(t.at(i)))
            return false;
    return true;
}

struct Stretch {
    // Offsets into the translation, end excluded. -1 stands for not placed; start equal to end is
    // a place that covers no text.
    int start = -1;
    int end = -1;
};

// Where each travelling field goes: found, or at a place (start == end).
std::vector<Stretch> placeFields(const ParagraphContent& content, const QString& t,
                                 const Scale& scale, Finder* finder) {
    std::vector<Stretch> places(content.pieces().size());
    // Fields without a result (a page number never updated) leave a gap in the text sent, which
    // the translation keeps: when it has as many gaps as there are such fields, each goes into
    // its gap, in order.
    const QString& original = content.text();
    std::vector<size_t> unshown;
    for (size_t i = 0; i < content.pieces().size(); ++i) {
        const Piece& piece = content.pieces()[i];
        if (piece.kind == Piece::Field &&
            original.mid(piece.start, piece.end - piece.start).trimmed().isEmpty() &&
            ((piece.start > 0 && original.at(piece.start - 1).isSpace()) ||
             (piece.end < original.size() && original.at(piece.end).isSpace())))
            unshown.push_back(i);
    }
    std::vector<int> gaps = unshown.empty() ? std::vector<int>() : Placement::gaps(t);
    if (gaps.size() != unshown.size())
        gaps.clear();
    size_t gap = 0;
    int cursor = 0;
    for (size_t i = 0; i < content.pieces().size(); ++i) {
        const Piece& piece = content.pieces()[i];
        if (piece.kind != Piece::Field)
            continue;
        const QString result = original.mid(piece.start, piece.end - piece.start).trimmed();
        const int found = finder->find(result, cursor, int(t.size()));
        if (found >= 0) {
            places[i] = {found, found + int(result.size())};
            cursor = places[i].end;
        } else if (gap < gaps.size() && unshown[gap] == i && gaps[gap] >= cursor) {
            places[i] = {gaps[gap], gaps[gap]};
            cursor = gaps[gap++];
        } else {
            const int at = piece.start <= scale.firstOwn() ? 0
                           : piece.end >= scale.lastOwn()  ? int(t.size())
                                                           : snap(t, scale.at(piece.start));
            places[i] = {at, at};
        }
    }
    return places;
}

// Whether a page or column break lies in the paragraph's runs or the wrappers around them
// (pictures' and text boxes' insides hold none of its own); iterative, as a deep tree may be.
bool holdsLayoutBreakBelow(const pugi::xml_node& paragraph, const WordNames& w) {
    for (pugi::xml_node node = paragraph.first_child(); node;) {
        const std::string_view local = w.local(node);
        if (WordText::isLayoutBreak(node, w))
            return true;
        if (node.first_child() && (local == "r" || WordText::isTextContainer(local))) {
            node = node.first_child();
            continue;
        }
        while (node != paragraph && !node.next_sibling())
            node = node.parent();
        if (node == paragraph)
            break;
        node = node.next_sibling();
    }
    return false;
}

bool isEquation(const pugi::xml_node& node) {
    const std::string_view local = XmlNamespaceScope::split(node.name()).second;
    return local == "oMath" || local == "oMathPara";
}

class SingleLanguage {
public:
    SingleLanguage(const ParagraphContent& content, const QString& t)
        : m_c(content)
        , m_w(content.names())
        , m_t(t)
        , m_scale(content.text(), t)
        , m_find(t)
        , m_pieces(content.pieces())
        , m_wrappers(content.wrappers()) {}

    void write() {
        m_fieldAt = placeFields(m_c, m_t, m_scale, &m_find);
        for (const Piece& piece : m_pieces)
            if (piece.kind == Piece::Text && m_w.local(piece.node) != "t" &&
                m_c.text().at(piece.start) == QLatin1Char('\n'))
                m_breaks.add(piece.node);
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
        bool deletions = false;
        for (const Piece& piece : m_pieces)
            deletions = deletions ||
                        (piece.kind == Piece::Item &&
                         (m_w.local(piece.node) == "del" || m_w.local(piece.node) == "moveFrom"));
        if (deletions) {
            const QString& original = m_c.text();
            m_firstWordEnd = m_scale.firstOwn() + 1;
            while (m_firstWordEnd < m_scale.lastOwn() && !isBoundary(original, m_firstWordEnd))
                ++m_firstWordEnd;
            m_lastWordStart = m_scale.lastOwn() - 1;
            while (m_lastWordStart > m_firstWordEnd && !isBoundary(original, m_lastWordStart))
                --m_lastWordStart;
            m_lastWordStart = qMax(m_lastWordStart, m_scale.firstOwn());
        }
        std::map<std::string, std::pair<int, int>> starts; // range id: place, original start
        int last = 0;
        for (size_t i = 0; i < m_pieces.size(); ++i) {
            const Piece& piece = m_pieces[i];
            if (piece.kind != Piece::Item && piece.kind != Piece::InRun)
                continue;
            const std::string_view local = m_w.local(piece.node);
            // A deletion inside the first word or the last stays at that end: one of a word's
            // first letter does not split the translation's first character.
            const bool deletion = local == "del" || local == "moveFrom";
            int at =
                piece.start <= m_scale.firstOwn() || (deletion && piece.start < m_firstWordEnd) ? 0
                : piece.start >= m_scale.lastOwn() || (deletion && piece.start > m_lastWordStart)
                    ? int(m_t.size())
                    : snap(m_t, m_scale.at(piece.start));
            // An equation stays beside a neighbouring word the translation holds unchanged
            // (a variable, a number).
            int beside = -1;
            if (at > 0 && at < m_t.size() && isEquation(piece.node))
                beside = besideNeighbour(m_c.text(), piece.start, m_t, last, &m_find);
            if (beside >= 0)
                at = beside;
            else if (at > 0 && at < m_t.size())
                at = besideSpace(m_c.text(), piece.start, m_t, at);
            at = qMax(at, last);
            const bool start = local == "commentRangeStart" || local == "bookmarkStart";
            const bool end = local == "commentRangeEnd" || local == "bookmarkEnd";
            if (start || end) {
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
        std::vector<pugi::xml_node> classProperties;      // and its properties
        std::vector<int> weight;
        std::vector<int> classOf(m_pieces.size(), -1);
        std::unordered_map<size_t, std::vector<int>> byHash;
        for (size_t i = 0; i < m_pieces.size(); ++i) {
            const Piece& piece = m_pieces[i];
            if (piece.kind != Piece::Text)
                continue;
            // The pieces of one run share its formatting.
            size_t k = classes.size();
            if (!m_runs.empty() && m_runs.back().node == piece.run) {
                k = size_t(m_runs.back().cls);
            } else {
                const pugi::xml_node properties = runProperties(piece.run, m_w);
                const auto same = [&](int c) {
                    return sameTree(classProperties[size_t(c)], properties);
                };
                // A few formattings are compared one by one; beyond, they are found by the hash
                // of their properties, so that the write-back stays linear in the runs.
                constexpr size_t few = 8;
                if (classes.size() < few) {
                    for (size_t c = 0; c < classes.size() && k == classes.size(); ++c)
                        if (same(int(c)))
                            k = c;
                } else {
                    if (byHash.empty())
                        for (size_t c = 0; c < classes.size(); ++c)
                            byHash[hashTree(classProperties[c])].push_back(int(c));
                    for (const int c : byHash[hashTree(properties)])
                        if (same(c)) {
                            k = size_t(c);
                            break;
                        }
                }
                if (k == classes.size()) {
                    if (!byHash.empty())
                        byHash[hashTree(properties)].push_back(int(k));
                    classes.push_back(piece.run);
                    classProperties.push_back(properties);
                    weight.push_back(0);
                }
            }
            classOf[i] = int(k);
            if (m_runs.empty() || m_runs.back().node != piece.run)
                m_runs.push_back({piece.run, int(k)});
            for (int c = piece.start; c < piece.end; ++c)
                if (!isSpace(m_c.text().at(c)))
                    ++weight[k];
        }
        if (classes.empty())
            return;
        const size_t major =
            size_t(std::max_element(weight.begin(), weight.end()) - weight.begin());
        m_majority = int(major);
        m_cursor.assign(classes.size(), 0);
        // A run that keeps something else than text in place cannot give its nodes.
        const bool inRun = std::any_of(m_pieces.begin(), m_pieces.end(), [](const Piece& piece) {
            return piece.kind == Piece::InRun;
        });
        if (inRun) {
            std::unordered_map<pugi::xml_node_struct*, size_t> runIndex;
            for (size_t r = 0; r < m_runs.size(); ++r)
                runIndex.emplace(m_runs[r].node.internal_object(), r);
            for (const Piece& piece : m_pieces)
                if (piece.kind == Piece::InRun)
                    if (const auto r = runIndex.find(piece.run.internal_object());
                        r != runIndex.end())
                        m_runs[r->second].reusable = false;
        }
        if (m_wrappers.empty())
            return finds(classOf);
        // Inside a wrapper (a link), the formatting most of its own characters had.
        std::map<int, std::map<int, int>> scoped; // by wrapper, characters by formatting
        for (size_t i = 0; i < m_pieces.size(); ++i) {
            if (classOf[i] < 0)
                continue;
            int& count = scoped[liveParent(m_pieces[i].wrapper)][classOf[i]];
            for (int c = m_pieces[i].start; c < m_pieces[i].end; ++c)
                if (!isSpace(m_c.text().at(c)))
                    ++count;
        }
        for (const auto& [scope, counts] : scoped) {
            // The most characters, the first formatting met among equals.
            const auto most =
                std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            if (most->second > 0)
                m_majorityIn[scope] = most->first;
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
            while (j < m_pieces.size() &&
                   (classOf[j] == classOf[i] || m_pieces[j].kind != Piece::Text))
                ++j;
            const int start = m_pieces[i].start;
            int end = start;
            for (size_t k = i; k < j; ++k)
                if (classOf[k] == classOf[i])
                    end = m_pieces[k].end;
            const QString whole = m_c.text().mid(start, end - start);
            const QString text = whole.trimmed();
            int found = m_find.find(text, cursor, int(m_t.size()));
            if (found >= 0) {
                int last = found + int(text.size());
                // A space the run held at either end, where the translation has one, stays in
                // its run: no run of its own for it.
                if (whole.endsWith(QLatin1Char(' ')) && last < m_t.size() &&
                    m_t.at(last) == QLatin1Char(' '))
                    ++last;
                if (whole.startsWith(QLatin1Char(' ')) && found > cursor &&
                    m_t.at(found - 1) == QLatin1Char(' '))
                    --found;
                m_formats.push_back({found, last, classOf[i]});
                cursor = last;
            }
            i = j;
        }
    }

    void placeWrappers() {
        m_wrapperAt.assign(m_wrappers.size(), Stretch());
        m_children.assign(m_wrappers.size() + 1, {});
        std::vector<int> cursor(m_wrappers.size() + 1, 0); // per parent, the last end
        const int size = int(m_t.size());
        // The translation is an insertion only if all the text was one.
        bool inserted = false;
        bool allInserted = true;
        // Without wrappers there is no insertion.
        for (const Piece& piece : m_pieces) {
            if (m_wrappers.empty())
                break;
            if (piece.kind != Piece::Text || isBlank(m_c.text(), piece.start, piece.end))
                continue;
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
            if (wrapper.start <= m_scale.firstOwn() && wrapper.end >= m_scale.lastOwn()) {
                s = {from, high};
            } else if (const int found = m_find.find(text, from, high); found >= 0) {
                s = {found, found + int(text.size())};
            } else {
                s.start = qBound(from, snap(m_t, m_scale.at(wrapper.start)), high);
                s.end = qBound(s.start, snap(m_t, m_scale.at(wrapper.end)), high);
                if (s.end == s.start && !text.isEmpty()) {
                    s.end = nextWordEnd(m_t, s.start, high);
                    // At the end: the last word.
                    while (s.end == s.start && s.start > from && !isBoundary(m_t, --s.start))
                        ;
                }
            }
            m_wrapperAt[i] = s;
            after = s.end;
            m_children[size_t(parent + 1)].push_back(int(i));
            if (s.start == s.end)
                m_emptyAt.emplace(s.start, int(i));
        }
    }

    // The wrappers around the character at i, outermost first.
    std::vector<int> chainAt(int i) const {
        std::vector<int> chain;
        if (i < 0 || i >= m_t.size() || m_wrappers.empty())
            return chain;
        // Siblings' stretches follow one another and lie within their parent's: down the
        // tree, the last child that begins at or before i, if it ends after it.
        for (int parent = -1;;) {
            const std::vector<int>& children = m_children[size_t(parent + 1)];
            const auto after =
                std::upper_bound(children.begin(), children.end(), i, [this](int at, int w) {
                    return at < m_wrapperAt[size_t(w)].start;
                });
            if (after == children.begin())
                break;
            const int w = *std::prev(after);
            if (i >= m_wrapperAt[size_t(w)].end)
                break;
            chain.push_back(w);
            parent = w;
        }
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
        for (pugi::xml_attribute a = wrapper.node.first_attribute(); a; a = a.next_attribute())
            copy.append_copy(a);
        pugi::xml_node inner = copy;
        for (pugi::xml_node child = wrapper.node.first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_element && WordText::isProperties(m_w.local(child)))
                copy.append_copy(child);
        if (m_w.local(wrapper.node) == "sdt") {
            inner = copy.append_child(m_w.qualified("sdtContent").c_str());
            // The control's second part is a control of its own: its id is another.
            if (!m_opened.insert(index).second)
                freshId(copy.child(m_w.qualified("sdtPr").c_str()));
        }
        m_open.emplace_back(index, inner);
    }

    void freshId(const pugi::xml_node& properties) {
        pugi::xml_attribute id =
            properties.child(m_w.qualified("id").c_str()).attribute(m_w.qualified("val").c_str());
        if (!id)
            return;
        // Word's ids are random numbers: another, the same for the same document.
        const std::string old = id.value();
        size_t h = std::hash<std::string>()(old);
        long long fresh;
        do {
            h = h * 6364136223846793005ull + 1442695040888963407ull + size_t(++m_reopened);
            fresh = (long long)((h >> 33) & 0x7FFFFFFF);
        } while (fresh == 0 || std::to_string(fresh) == old);
        id.set_value(std::to_string(fresh).c_str());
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
        int cls = m_majority;
        if (!m_wrappers.empty()) {
            const std::vector<int> chain = chainAt(start);
            const auto scoped = m_majorityIn.find(chain.empty() ? -1 : chain.back());
            if (scoped != m_majorityIn.end())
                cls = scoped->second;
        }
        // The stretches are in order and apart: the last that begins at or before start.
        const auto f = std::upper_bound(m_formats.begin(), m_formats.end(), start,
                                        [](int at, const Format& g) { return at < g.start; });
        if (f != m_formats.begin() && start < std::prev(f)->end)
            cls = std::prev(f)->cls;
        pugi::xml_node into = container();
        // Text of the same formatting right after the last text goes on in the same run.
        if (m_lastRun && m_lastRun.parent() == into && into.last_child() == m_lastRun &&
            m_lastClass == cls) {
            QString piece = m_t.mid(start, end - start);
            const pugi::xml_node last = m_lastRun.last_child();
            if (m_w.local(last) == "t") { // the text goes on in the same w:t, up to a separator
                int cut = 0;
                while (cut < piece.size() && piece.at(cut) != QLatin1Char('\n') &&
                       piece.at(cut) != QLatin1Char('\r') && piece.at(cut) != QLatin1Char('\t'))
                    ++cut;
                if (cut > 0) {
                    WordText::write(m_lastRun, m_w, WordText::textOf(last) + piece.left(cut), last);
                    piece.remove(0, cut);
                }
            }
            WordText::write(m_lastRun, m_w, piece, {}, &m_breaks);
            return;
        }
        pugi::xml_node run;
        pugi::xml_node reuse;
        // A run of the same formatting that has not been taken yet gives its nodes.
        RunInfo* spare = nullptr;
        if (cls >= 0) {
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
            const pugi::xml_node source = cls >= 0 ? m_classes[size_t(cls)] : pugi::xml_node();
            run =
                noted(into, into.append_child(source ? source.name() : m_w.qualified("r").c_str()));
            if (const pugi::xml_node properties =
                    source ? runProperties(source, m_w) : pugi::xml_node())
                run.append_copy(properties);
        }
        WordText::write(run, m_w, QStringView(m_t).mid(start, end - start), reuse, &m_breaks);
        m_lastRun = run;
        m_lastClass = cls;
    }

    void emit() {
        pugi::xml_node p = m_c.paragraph();
        m_root = p;
        if (m_insertion >= 0) {
            const pugi::xml_node ins = m_wrappers[size_t(m_insertion)].node;
            m_root = noted(p, p.append_child(ins.name()));
            for (pugi::xml_attribute a = ins.first_attribute(); a; a = a.next_attribute())
                m_root.append_copy(a);
        }

        // What goes at each place, in the original order: items, fields, empty wrappers.
        // Sorted vectors, not trees: a paragraph's places are few and this runs for each.
        std::vector<std::pair<int, size_t>> at;
        for (size_t i = 0; i < m_pieces.size(); ++i) {
            if (m_itemAt[i] >= 0)
                at.emplace_back(m_itemAt[i], i);
            else if (m_pieces[i].kind == Piece::Field)
                at.emplace_back(m_fieldAt[i].start, i);
        }
        std::stable_sort(at.begin(), at.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<int> cuts{0, int(m_t.size())};
        for (const auto& [place, i] : at) {
            cuts.push_back(place);
            if (m_pieces[i].kind == Piece::Field)
                cuts.push_back(m_fieldAt[i].end);
        }
        for (const Stretch& s : m_wrapperAt)
            if (s.start >= 0)
                cuts.insert(cuts.end(), {s.start, s.end});
        for (const auto& f : m_formats)
            cuts.insert(cuts.end(), {f.start, f.end});
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

        int skipTo = 0;         // past a field's result
        auto item = at.begin(); // every place of at is a cut: met in order
        for (auto cut = cuts.begin(); cut != cuts.end(); ++cut) {
            const int place = *cut;
            for (; item != at.end() && item->first == place; ++item) {
                const size_t i = item->second;
                const bool found = m_pieces[i].kind == Piece::Field && m_fieldAt[i].end > place;
                openChain(found ? chainAt(place) : chainFor(place, m_pieces[i].wrapper));
                emitItem(i);
                if (found)
                    skipTo = qMax(skipTo, m_fieldAt[i].end);
            }
            for (auto [w, stop] = m_emptyAt.equal_range(place); w != stop; ++w) {
                openChain(chainFor(place, m_wrappers[size_t(w->second)].parent));
                openWrapper(w->second);
                m_open.pop_back();
                closeWrapper(w->second);
            }
            const auto next = std::next(cut);
            if (next == cuts.end())
                break;
            const int start = qMax(place, skipTo);
            if (start < *next) {
                openChain(chainAt(start));
                emitText(start, *next);
            }
        }
        openChain({});
        // Everything new went to the end: the old content is what stands before it.
        for (pugi::xml_node child = p.first_child(); child && child != m_firstNew;) {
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
    int m_firstWordEnd = 0;  // in the original: the end of its first word
    int m_lastWordStart = 0; // and the start of its last
    Finder m_find;
    WordText::LineBreaks m_breaks; // the kinds of the original's line breaks
    pugi::xml_node m_lastRun;      // the last run text went to, and its formatting
    int m_lastClass = -2;
    const std::vector<Piece>& m_pieces;
    const std::vector<Wrapper>& m_wrappers;
    std::vector<Stretch> m_fieldAt;
    std::vector<int> m_itemAt;
    std::vector<Stretch> m_wrapperAt;
    std::vector<std::vector<int>> m_children; // placed wrappers by live parent + 1, in order
    std::multimap<int, int> m_emptyAt;        // wrappers placed on no text, by place
    std::vector<Format> m_formats;
    std::vector<pugi::xml_node> m_classes; // a run of each formatting
    std::vector<RunInfo> m_runs;
    std::vector<size_t> m_cursor; // per formatting, the first run that may be free
    int m_majority = -1;
    std::map<int, int> m_majorityIn; // by innermost wrapper, -1 for none
    pugi::xml_node m_firstNew;
    int m_insertion = -1;
    pugi::xml_node m_root;
    std::vector<std::pair<int, pugi::xml_node>> m_open; // wrapper, the container it gives
    std::set<int> m_opened;
    int m_reopened = 0;
    std::set<int> m_closed;
};

} // namespace

namespace TranslationLayout {

void replace(const ParagraphContent& content, const QString& translation) {
    const QString t = Placement::withEdges(content.text(), translation);
    SingleLanguage(content, t).write();
}

void append(const pugi::xml_node& p, const QString& translation) {
    const WordNames w(p);
    pugi::xml_node container = p;
    pugi::xml_node before; // null: at the end
    if (holdsLayoutBreakBelow(p, w)) {
        // Before a page or column break that has no text after it.
        const ParagraphContent content(p, false);
        const std::vector<Piece>& pieces = content.pieces();
        size_t lastText = pieces.size();
        for (size_t i = 0; i < pieces.size(); ++i)
            if ((pieces[i].kind == Piece::Text &&
                 !content.text()
                      .mid(pieces[i].start, pieces[i].end - pieces[i].start)
                      .trimmed()
                      .isEmpty()) ||
                pieces[i].kind == Piece::Field)
                lastText = i;
        for (size_t i = lastText == pieces.size() ? 0 : lastText + 1; i < pieces.size(); ++i) {
            const Piece& piece = pieces[i];
            if (piece.kind == Piece::InRun && WordText::isLayoutBreak(piece.node, w)) {
                // Out of the run its text is in, with what follows it there.
                pugi::xml_node rest =
                    piece.run.parent().insert_child_after(piece.run.name(), piece.run);
                if (const pugi::xml_node properties = runProperties(piece.run, w))
                    rest.append_copy(properties);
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
    }

    // The line is written as single-language mode writes a paragraph, into a copy without
    // what exists once, and then taken into the paragraph.
    const pugi::xml_node line = LineCopy::make(p);
    {
        // The line begins after a break: white space that began the source has no use there.
        const ParagraphContent copy(line, true);
        SingleLanguage(copy, translation).write();
    }
    pugi::xml_node first;
    for (pugi::xml_node child = line.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        if (!WordText::isProperties(w.local(child))) {
            if (before)
                container.insert_move_before(child, before);
            else
                container.append_move(child);
            if (!first)
                first = child;
        }
        child = next;
    }
    SubtreeRemoval::remove(line);

    // The break that begins the line, in the line's first run when it is one of text, else
    // in a run of its own with the formatting of the line's first text, whose size is the
    // line's height.
    const auto isTextRun = [&w](const pugi::xml_node& run) {
        if (w.local(run) != "r")
            return false;
        for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling())
            if (w.local(child) == "fldChar" || w.local(child) == "instrText")
                return false;
        return true;
    };
    if (first && isTextRun(first)) {
        const pugi::xml_node properties = runProperties(first, w);
        const std::string br = w.qualified("br");
        if (properties)
            first.insert_child_after(br.c_str(), properties);
        else
            first.prepend_child(br.c_str());
        return;
    }
    const std::string t = w.qualified("t");
    pugi::xml_node formatted;
    for (pugi::xml_node node = first; node && node != before && !formatted;
         node = node.next_sibling()) {
        if (isTextRun(node) && node.child(t.c_str()))
            formatted = node;
        else
            for (pugi::xml_node run = node.first_child(); run; run = run.next_sibling())
                if (isTextRun(run) && run.child(t.c_str())) {
                    formatted = run;
                    break;
                }
    }
    const std::string r = w.qualified("r");
    pugi::xml_node run = first    ? container.insert_child_before(r.c_str(), first)
                         : before ? container.insert_child_before(r.c_str(), before)
                                  : container.append_child(r.c_str());
    if (const pugi::xml_node properties =
            formatted ? runProperties(formatted, w) : pugi::xml_node())
        run.append_copy(properties);
    run.append_child(w.qualified("br").c_str());
}

} // namespace TranslationLayout
