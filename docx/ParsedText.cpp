#include "docx/ParsedText.h"

#include "docx/PageFaulter.h"

#include <pugixml.hpp>

#include <sys/mman.h>

#include <cstdint>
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

} // namespace

// An element's or instruction's name, the text of anything else.
const char* ParsedText::firstString(const pugi::xml_node& node) {
    const pugi::xml_node_type type = node.type();
    return type == pugi::node_element || type == pugi::node_pi ? node.name() : node.value();
}

void ParsedText::giveBack(const char* begin, const char* end) const {
    const auto page = uintptr_t(PageFaulter::pageSize());
    const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page;
    const uintptr_t to = reinterpret_cast<uintptr_t>(end) / page * page;
    if (contains(begin) && !before(m_end, end) && to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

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
    // Inside the paragraph, what is left of it keeps its order but for t and its run, which
    // moved to the end: t starts before its text, the run maybe after it, and nothing else
    // is left in them of what was read. The rest is in order, so the limit is the first child
    // starting after the text, or something inside the last one starting before it.
    const pugi::xml_node run = t.parent();
    if (const char* const name = run.name(); contains(name) && before(text, name))
        limit = before(name, limit) ? name : limit;
    for (pugi::xml_node node = paragraph; node;) {
        pugi::xml_node previous;
        for (const pugi::xml_node child : node.children()) {
            if (child == run)
                continue;
            const char* const first = firstString(child);
            if (!contains(first))
                return false; // added by a write-back: its place in the text is unknown
            if (!before(text, first)) {
                previous = child;
                continue;
            }
            if (before(first, limit))
                limit = first;
            break;
        }
        node = previous;
    }
    // The text ends with its terminating NUL before the limit.
    if (size_t(limit - text) <= size)
        return false;
    char* const writable = m_begin + (text - m_begin);
    std::memset(writable + length, ' ', size - length);
    writable[size] = '\0';
    return true;
}
