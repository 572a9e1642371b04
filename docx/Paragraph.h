#pragma once

#include <QString>

namespace pugi {
struct xml_node_struct;
}

// A handle on one w:p element of any parsed WordprocessingML part (the body, a table cell,
// a text box, a header or a note); cheap to copy, valid while its tree lives. The
// write-backs change the tree, so they are not const.
class Paragraph {
public:
    Paragraph() = default;
    explicit Paragraph(pugi::xml_node_struct* element)
        : m_p(element) {}

    // Text of the runs (also inside hyperlinks, simple fields, smart tags, content
    // controls and inserted revisions); w:br and w:cr read as "\n", w:tab as "\t".
    // Deleted text, field instructions, page and column breaks and the content
    // of drawings and text boxes are not text.
    QString text() const;
    // The UTF-8 length of text(), measured without building it.
    qint64 textBytes() const;

    // Bilingual write-back: keep every run as it is, then add one unformatted run
    // holding a line break and the translation. Afterwards text() is the old
    // text, "\n" and the translation.
    void appendTranslation(const QString& translation);

    // Single-language write-back: remove the paragraph's text, keep its non-text
    // content (pictures, objects, references, bookmarks, field codes, page breaks)
    // and paragraph properties, and add one unformatted run holding the
    // translation. Afterwards text() is the translation.
    //
    // In both modes "\n" in the translation becomes a line break, "\t" a tab, and
    // characters that XML cannot carry are dropped.
    void replaceText(const QString& translation);

    // The element itself, for code of docx/ and tests that look at the XML
    // (pugi::xml_node(handle())).
    pugi::xml_node_struct* handle() const { return m_p; }

private:
    pugi::xml_node_struct* m_p = nullptr;
};
