#pragma once

#include "docx/ParagraphContent.h"

#include <QString>

#include <pugixml.hpp>

// Where what is not text goes in a paragraph's translation, and the writing of it (the
// placement on strings is Placement's).
//
// A field that travels with the sentence goes where its result appears in the translation,
// as a whole word, a field without a result into the gap the translation kept for it, or else
// at the place proportional to its place in the original, snapped to a word boundary; each
// field once. Single-language mode puts pictures, references, marks, bookmarks, comment
// ranges, equations and deletions, in their order, at their proportional places too (what
// began the text begins the translation, what ended it ends it, a mark keeps the white space
// on its side, an equation stays beside a neighbouring word the translation holds unchanged,
// a comment range that covered text covers a word at least), and wrappers around the stretch
// they covered: all of it, or the same text found unchanged, or the proportional stretch of
// whole words (CJK characters are words). The character formatting most of the text had
// becomes the translation's, a run formatted otherwise keeps its formatting where its text is
// found unchanged, and text of one formatting is written as one run.
namespace TranslationLayout {

// Single-language: the paragraph's text becomes translation, which XML can carry.
void replace(const ParagraphContent& content, const QString& translation);
// Bilingual: a line break and translation are added after the text and before a page or
// column break that ends the paragraph. The line is written as replace() writes a paragraph,
// into a copy of its content without what exists once (LineCopy): formatting, hyperlinks,
// equations and fields that only show something placed alike.
void append(const pugi::xml_node& paragraph, const QString& translation);

} // namespace TranslationLayout
