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
    // of drawings and text boxes are not text. A paragraph whose only words (letters or
    // digits) are field results, a page number alone, reads empty: there is nothing to send.
    QString text() const;
    // The UTF-8 length of text(), measured without building it.
    qint64 textBytes() const;

    // Bilingual write-back: keep every run as it is, then add a line break and the
    // translation in unformatted runs, before a page or column break that ends the paragraph,
    // with live copies of the fields that travel with the sentence (TranslationLayout).
    // Without fields or such a break the translation is one run at the end, as it always was.
    void appendTranslation(const QString& translation);

    // Single-language write-back: the paragraph's text becomes the translation; paragraph
    // properties, formatting, wrappers, fields and everything that is not text stay, placed
    // as TranslationLayout says.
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
