#include "docx/SubtreeRemoval.h"

#include <pugixml.hpp>

namespace {

// Levels pugixml's recursive removal may go down without a thought for the stack: a few
// dozen bytes of it each.
constexpr int kRecursionDepth = 1000;

// Whether no node of a subtree lies more than kRecursionDepth levels below its root. pugixml
// walks the subtree itself, without recursion, and stops at the first node that does.
class DepthCheck : public pugi::xml_tree_walker {
public:
    bool for_each(pugi::xml_node&) override { return depth() < kRecursionDepth; }
};
bool isShallow(pugi::xml_node node) {
    // A leaf, such as a w:t holding its text itself, is most of what goes.
    if (!node.first_child())
        return true;
    DepthCheck check;
    return node.traverse(check);
}

} // namespace

void SubtreeRemoval::remove(const pugi::xml_node& node) {
    if (isShallow(node)) {
        node.parent().remove_child(node);
        return;
    }
    for (pugi::xml_node at = node;;) {
        while (const pugi::xml_node child = at.last_child())
            at = child;
        pugi::xml_node parent = at.parent();
        const bool last = at == node;
        parent.remove_child(at);
        if (last)
            return;
        at = parent;
    }
}

void SubtreeRemoval::removeChildren(const pugi::xml_node& node) {
    while (const pugi::xml_node child = node.last_child())
        remove(child);
}
