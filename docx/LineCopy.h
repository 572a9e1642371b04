#pragma once

#include <pugixml.hpp>

#include <QString>

// The copy of a paragraph's content that its bilingual translation line is made from: the
// runs with their formatting, hyperlinks, equations and fields whose result changes by itself
// (a page number), without what must exist once in the document. Left out: bookmarks, comment
// ranges and references, note references and marks, pictures, text boxes, embedded objects,
// tracked deletions, page and column breaks, permission ranges, and anything else that holds an
// id or a name; content controls, insertions, custom XML and smart tags give their content
// alone. A field that counts (SEQ, AUTONUM, LISTNUM), asks, sets, marks an index or a table of
// contents entry, or is a form field gives the text runs of its result alone, so that it counts
// once and no name is defined twice.
namespace LineCopy {

// A new paragraph, inserted after paragraph, holding its properties and the copy of its
// content. The caller writes the translation into it and takes its content.
pugi::xml_node make(const pugi::xml_node& paragraph);

// Whether a field's copy may stay live: its instruction names a field that only shows
// something (a page number, a date, a reference) and defines or counts nothing.
bool staysLive(const QString& instruction);

} // namespace LineCopy
