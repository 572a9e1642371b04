#pragma once

#include <cstddef>
#include <functional>

namespace pugi {
class xml_node;
}

// The text a document's tree was parsed from in place: the tree's strings point into it.
//
// Parsed in place, each node's strings lie in the text between its start tag and the next
// node's. When the single-language write-back has removed a paragraph's text, the bytes of
// the runs it removed belong to nobody; the text it writes may take them over, instead of
// new memory for every paragraph. That holds because the write-backs never copy a node
// (copies would share the strings) and move nodes only within their own paragraph.
class ParsedText {
public:
    ParsedText() = default;
    ParsedText(char* begin, char* end)
        : m_begin(begin)
        , m_end(end) {}

    bool contains(const char* string) const {
        return !std::less<const char*>()(string, m_begin) &&
               std::less<const char*>()(string, m_end);
    }

    // Makes the text of t (an element of paragraph holding its text itself, and a string of
    // this text) at least size bytes long, over bytes that no node of the document refers
    // to, so that setting a text of that size writes it in place. False, and nothing
    // changed, where there is not that room or it cannot be told: for a paragraph inside
    // another paragraph, or one followed by a node whose strings are not in this text.
    bool makeRoom(const pugi::xml_node& paragraph, const pugi::xml_node& t, size_t size) const;

    // Where a node's markup starts: the first string of a node the parser made.
    static const char* firstString(const pugi::xml_node& node);
    // Gives the whole pages of [begin, end), a range of this text that nothing will read
    // again, back to the system.
    void giveBack(const char* begin, const char* end) const;

private:
    char* m_begin = nullptr;
    char* m_end = nullptr;
};
