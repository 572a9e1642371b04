#pragma once

#include <QString>

#include <pugixml.hpp>

// A handle on one w:p element of a loaded WordDocument; cheap to copy, valid
// while its document lives.
class Paragraph {
public:
    explicit Paragraph(pugi::xml_node p = {})
        : m_p(p) {}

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

    pugi::xml_node node() const { return m_p; }

private:
    pugi::xml_node m_p;
};
