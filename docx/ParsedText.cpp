#include "docx/ParsedText.h"

#include <pugixml.hpp>

#include <cstring>

namespace {

bool before(const char* a, const char* b) {
    return std::less<const char*>()(a, b);
}

// Whether node lies inside an element named like paragraph, as a text box's paragraphs do.
bool isNested(const pugi::xml_node& paragraph) {
    for (pugi::xml_node above = paragraph.parent(); above; above = above.parent())
        if (above.type() == pugi::node_element && std::strcmp(above.name(), paragraph.name()) == 0)
            return true;
    return false;
}

// The first node after subtree in document order, outside it.
pugi::xml_node following(pugi::xml_node subtree) {
    while (subtree && !subtree.next_sibling())
        subtree = subtree.parent();
    return subtree ? subtree.next_sibling() : pugi::xml_node();
}

// The string a node's markup starts with: an element's or instruction's name, the text of
// anything else.
const char* firstString(const pugi::xml_node& node) {
    const pugi::xml_node_type type = node.type();
    return type == pugi::node_element || type == pugi::node_pi ? node.name() : node.value();
}

} // namespace

bool ParsedText::makeRoom(const pugi::xml_node& paragraph, const pugi::xml_node& t,
                          size_t size) const {
    const char* const text = t.value();
    if (!contains(text))
        return false;
    const size_t length = std::strlen(text);
    if (length >= size)
        return true;
    if (isNested(paragraph))
        return false;

    // What comes after the paragraph stays where the parser put it: only nodes inside a
    // paragraph ever move. So nothing after it in document order has a string before the
    // first string of the next node.
    const char* limit = m_end;
    if (const pugi::xml_node next = following(paragraph)) {
        limit = firstString(next);
        if (!contains(limit))
            return false;
    }
    // Inside the paragraph nodes have moved: every string that is left counts.
    const auto keep = [text, &limit](const char* string) {
        if (before(text, string) && before(string, limit))
            limit = string;
    };
    for (pugi::xml_node node = paragraph; node;) {
        keep(node.name());
        keep(node.value());
        for (const pugi::xml_attribute attribute : node.attributes()) {
            keep(attribute.name());
            keep(attribute.value());
        }
        // On through the paragraph's subtree, without recursion.
        if (pugi::xml_node child = node.first_child()) {
            node = child;
            continue;
        }
        while (node != paragraph && !node.next_sibling())
            node = node.parent();
        node = node == paragraph ? pugi::xml_node() : node.next_sibling();
    }
    // The text ends with its terminating NUL before the limit.
    if (size_t(limit - text) <= size)
        return false;
    char* const writable = m_begin + (text - m_begin);
    std::memset(writable + length, ' ', size - length);
    writable[size] = '\0';
    return true;
}
