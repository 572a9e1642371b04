#pragma once

#include <pugixml.hpp>

#include <atomic>
#include <vector>

// The paragraphs (w:p) of one story part that a translation of the whole document reads
// and writes, in reading order:
// - in the main part, the body's paragraphs with those of its tables (nested ones too) and
//   block-level content controls at their place, and after each paragraph those of the text
//   boxes anchored in it;
// - in a header or footer, its paragraphs likewise;
// - in the footnotes or endnotes part, the paragraphs of each note but the separators;
// - in the comments part, the paragraphs of each comment.
// Content nested deeper than maxDepth elements below the part's root, and text in tracked
// deletions, are left out.
class StoryParagraphs {
public:
    // One text to translate. The first target is read; every target receives the
    // translation. A text box the part holds twice (a drawing with its legacy fallback)
    // makes one unit whose targets are both copies of each of its paragraphs.
    struct Unit {
        std::vector<pugi::xml_node> targets;
    };

    // root: the document element of the part (w:document, w:hdr, w:ftr, w:footnotes,
    // w:endnotes or w:comments), or the document holding it; for anything else, no units.
    // Soon after *stop becomes true, the walk ends with the units found so far.
    static std::vector<Unit> of(const pugi::xml_node& root, const std::atomic_bool* stop = nullptr);

    static constexpr int maxDepth = 128;
};
