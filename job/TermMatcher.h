#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// Finds every occurrence of a set of strings in a text in one pass over its UTF-16 code units
// (Aho-Corasick): a glossary of 100,000 terms costs a book no more than one of ten. Exact, case
// as written; which occurrences count is the caller's rule.
class TermMatcher {
public:
    struct Match {
        int start = 0;
        int length = 0;
        int pattern = 0; // index into the patterns given
    };

    TermMatcher() = default;
    // Empty patterns are never found; of equal ones, the first is the one reported.
    explicit TermMatcher(const QStringList& patterns);

    bool isEmpty() const { return m_nodes.size() <= 1; }
    // Appends every occurrence in text to *out, by where it ends, then longest first.
    void findAll(const QString& text, std::vector<Match>* out) const;

private:
    struct Node {
        std::int32_t firstEdge = 0;
        std::int32_t edgeCount = 0;
        std::int32_t fail = 0;       // the longest proper suffix that is a node
        std::int32_t output = -1;    // the pattern that ends here
        std::int32_t nextOutput = 0; // the next node on the fail chain with an output; 0 none
        std::int32_t depth = 0;
    };

    std::int32_t child(std::int32_t node, char16_t c) const;

    std::vector<Node> m_nodes; // m_nodes[0] is the root
    std::vector<char16_t> m_edgeChar;
    std::vector<std::int32_t> m_edgeNode;
    // The root's children by code unit, where most of a text's characters are looked up.
    std::vector<std::int32_t> m_rootChild;
};
