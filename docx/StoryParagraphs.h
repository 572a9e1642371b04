#pragma once

#include "docx/Paragraph.h"

#include <pugixml.hpp>

#include <atomic>
#include <vector>

// The paragraphs (w:p) of one part that a run reads and writes, in reading order. A run of the
// body alone walks the main part's body: its paragraphs that are direct children of w:body.
// A run of the whole document walks each story part:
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

    // The body-only walk, in place: nothing is held per paragraph. Valid while the tree lives.
    class Body {
    public:
        class iterator {
        public:
            explicit iterator(pugi::xml_node_struct* at, const char* known = nullptr)
                : m_at(at)
                , m_known(known) {}
            Paragraph operator*() const { return Paragraph(m_at); }
            iterator& operator++(); // to the next sibling that is a paragraph
            bool operator!=(const iterator& other) const { return m_at != other.m_at; }

        private:
            pugi::xml_node_struct* m_at;
            const char* m_known; // the name of a paragraph met, in the tree
        };
        iterator begin() const { return iterator(m_first, m_known); }
        iterator end() const { return iterator(nullptr); }

    private:
        friend class StoryParagraphs;
        Body(pugi::xml_node_struct* first, const char* known)
            : m_first(first)
            , m_known(known) {}
        pugi::xml_node_struct* m_first;
        const char* m_known;
    };
    // root: the main part (w:document) or the document holding it; for anything else, or a
    // null node, an empty walk.
    static Body body(const pugi::xml_node& root);
    // The main part's w:body, null if root is none.
    static pugi::xml_node bodyOf(const pugi::xml_node& root);
};
