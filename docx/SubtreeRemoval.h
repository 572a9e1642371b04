#pragma once

namespace pugi {
class xml_node;
}

// Removal of pugixml subtrees whatever their depth. pugixml frees a removed subtree
// recursively, a stack frame a level, and a hostile part may nest a few hundred thousand
// levels. A subtree of ordinary depth, checked by a walk that does not recurse, goes to
// pugixml as it is; a deeper one is taken apart from its leaves, so that no removal reaches
// deeper than one level.
namespace SubtreeRemoval {

// Removes node, which has a parent, with everything below it.
void remove(const pugi::xml_node& node);
void removeChildren(const pugi::xml_node& node);

} // namespace SubtreeRemoval
