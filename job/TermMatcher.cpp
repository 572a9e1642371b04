#include "job/TermMatcher.h"

#include <algorithm>
#include <numeric>

TermMatcher::TermMatcher(const QStringList& patterns) {
    // The trie is built from the patterns in sorted order: each node's children are then made
    // in the order of their code units, and one pass lays them out side by side.
    std::vector<int> order(size_t(patterns.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return patterns[a] < patterns[b]; });

    struct Made {
        std::int32_t parent;
        char16_t c;
    };
    std::vector<Made> made{{-1, 0}};
    m_nodes.emplace_back();
    std::vector<std::int32_t> path{0}; // the nodes of the previous pattern, root first
    QString previous;
    for (const int index : order) {
        const QString& pattern = patterns[index];
        if (pattern.isEmpty())
            continue;
        int common = 0;
        const int shorter = std::min(pattern.size(), previous.size());
        while (common < shorter && pattern[common] == previous[common])
            ++common;
        path.resize(size_t(common) + 1);
        for (int i = common; i < pattern.size(); ++i) {
            const auto node = std::int32_t(m_nodes.size());
            m_nodes.emplace_back();
            m_nodes.back().depth = i + 1;
            made.push_back({path.back(), char16_t(pattern[i].unicode())});
            path.push_back(node);
        }
        Node& end = m_nodes[size_t(path.back())];
        if (end.output < 0)
            end.output = index;
        previous = pattern;
    }

    // Children side by side, in the order they were made: sorted by code unit for each parent.
    for (size_t n = 1; n < made.size(); ++n)
        ++m_nodes[size_t(made[n].parent)].edgeCount;
    std::int32_t offset = 0;
    for (Node& node : m_nodes) {
        node.firstEdge = offset;
        offset += node.edgeCount;
        node.edgeCount = 0;
    }
    m_edgeChar.resize(size_t(offset));
    m_edgeNode.resize(size_t(offset));
    for (size_t n = 1; n < made.size(); ++n) {
        Node& parent = m_nodes[size_t(made[n].parent)];
        const size_t at = size_t(parent.firstEdge + parent.edgeCount++);
        m_edgeChar[at] = made[n].c;
        m_edgeNode[at] = std::int32_t(n);
    }
    m_rootChild.assign(0x10000, 0);
    for (std::int32_t e = 0; e < m_nodes[0].edgeCount; ++e)
        m_rootChild[m_edgeChar[size_t(e)]] = m_edgeNode[size_t(e)];

    // Fail links breadth first: a node's is found from its parent's, which is shallower.
    std::vector<std::int32_t> queue;
    queue.reserve(m_nodes.size());
    queue.push_back(0);
    for (size_t head = 0; head < queue.size(); ++head) {
        const std::int32_t u = queue[head];
        const Node& parent = m_nodes[size_t(u)];
        for (std::int32_t e = parent.firstEdge; e < parent.firstEdge + parent.edgeCount; ++e) {
            const std::int32_t v = m_edgeNode[size_t(e)];
            const char16_t c = m_edgeChar[size_t(e)];
            std::int32_t fail = 0;
            if (u != 0) {
                std::int32_t f = parent.fail;
                for (;;) {
                    if (const std::int32_t next = child(f, c)) {
                        fail = next;
                        break;
                    }
                    if (f == 0)
                        break;
                    f = m_nodes[size_t(f)].fail;
                }
            }
            Node& node = m_nodes[size_t(v)];
            node.fail = fail;
            const Node& failNode = m_nodes[size_t(fail)];
            node.nextOutput = failNode.output >= 0 ? fail : failNode.nextOutput;
            queue.push_back(v);
        }
    }
}

std::int32_t TermMatcher::child(std::int32_t node, char16_t c) const {
    if (node == 0)
        return m_rootChild[c];
    const Node& n = m_nodes[size_t(node)];
    const char16_t* first = m_edgeChar.data() + n.firstEdge;
    const char16_t* last = first + n.edgeCount;
    if (n.edgeCount <= 8) {
        for (const char16_t* e = first; e != last; ++e)
            if (*e == c)
                return m_edgeNode[size_t(e - m_edgeChar.data())];
        return 0;
    }
    const char16_t* e = std::lower_bound(first, last, c);
    return e != last && *e == c ? m_edgeNode[size_t(e - m_edgeChar.data())] : 0;
}

void TermMatcher::findAll(const QString& text, std::vector<Match>* out) const {
    if (isEmpty())
        return;
    const QChar* chars = text.constData();
    const int size = text.size();
    std::int32_t state = 0;
    for (int i = 0; i < size; ++i) {
        const char16_t c = chars[i].unicode();
        for (;;) {
            if (const std::int32_t next = child(state, c)) {
                state = next;
                break;
            }
            if (state == 0)
                break;
            state = m_nodes[size_t(state)].fail;
        }
        if (state == 0)
            continue;
        const Node& node = m_nodes[size_t(state)];
        if (node.output >= 0)
            out->push_back({i + 1 - node.depth, node.depth, node.output});
        for (std::int32_t o = node.nextOutput; o != 0; o = m_nodes[size_t(o)].nextOutput) {
            const Node& suffix = m_nodes[size_t(o)];
            out->push_back({i + 1 - suffix.depth, suffix.depth, suffix.output});
        }
    }
}
