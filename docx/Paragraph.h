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
    // of drawings and text boxes are not text (WordText). A paragraph with no letter of any
    // script of its own reads empty: there is nothing to send when its only words are field
    // results (a page number alone) or it holds digits, punctuation and symbols alone ("41").
    QString text() const;
    // The UTF-8 length of text(), measured without building it.
    qint64 textBytes() const;

    // Bilingual write-back: keep every run as it is, then add a line break and the
    // translation before a page or column break that ends the paragraph, formatted as the
    // single-language write-back formats it, without what exists once (TranslationLayout).
    void appendTranslation(const QString& translation);

    // Single-language write-back: the paragraph's text becomes the translation; paragraph
    // properties, formatting, wrappers, fields and everything that is not text stay, placed
    // as TranslationLayout says.
    //
    // In both modes "\n" in the translation becomes a line break of the kind the original's
    // breaks were, "\t" a tab, and characters that XML cannot carry are dropped.
    void replaceText(const QString& translation);

    // The element itself, for code of docx/ and tests that look at the XML
    // (pugi::xml_node(handle())).
    pugi::xml_node_struct* handle() const { return m_p; }

private:
    pugi::xml_node_struct* m_p = nullptr;
};
