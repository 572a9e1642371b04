#pragma once

#include "docx/XmlNamespaceScope.h"

#include <QString>

#include <pugixml.hpp>

#include <vector>

// What a paragraph holds, in order, for the write-backs: its text with the run each piece
// comes from, the fields whose result changes by itself (kept whole, their result part of
// the text), what is no text (pictures, references, marks, deletions), and the wrappers
// around them (hyperlinks, content controls, fields whose result is prose, insertions).
// Positions are offsets into the paragraph's text as Paragraph::text() reads it.
class ParagraphContent {
public:
    struct Wrapper {
        enum Kind { Element, ProseField, Insertion };
        Kind kind = Element;
        pugi::xml_node node;  // Element, Insertion: the wrapper; ProseField: its begin run
        pugi::xml_node close; // ProseField: its end run
        std::vector<pugi::xml_node> opening; // ProseField: begin, code and separator runs
        int parent = -1;                     // index of the enclosing wrapper
        int start = 0;
        int end = 0;
    };
    struct Piece {
        enum Kind {
            Text,  // node is a w:t, w:tab, w:br, w:cr, w:ptab or w:noBreakHyphen of run
            Item,  // node moves as it is: a run without text, or an element of a container
            InRun, // node is no text but sits in run beside text: it moves into a run of its own
            Field  // node to last, siblings: a field whose result changes by itself
        };
        Kind kind = Text;
        pugi::xml_node node;
        pugi::xml_node last; // Field
        pugi::xml_node run;  // Text, InRun
        int wrapper = -1;    // the innermost wrapper around it
        int start = 0;
        int end = 0;
    };

    // With mayEdit, a run that holds a field character beside other content is split first,
    // so that a field is made of whole runs; without, the paragraph is only read.
    ParagraphContent(const pugi::xml_node& paragraph, bool mayEdit);

    const WordNames& names() const { return m_w; }
    pugi::xml_node paragraph() const { return m_paragraph; }
    const QString& text() const { return m_text; }
    const std::vector<Piece>& pieces() const { return m_pieces; }
    const std::vector<Wrapper>& wrappers() const { return m_wrappers; }
    pugi::xml_node properties() const { return m_properties; }
    // Whether some text of the paragraph lies outside the fields' results and has a letter of
    // any script; a text that is all field results (a page number), digits or punctuation is
    // not sent.
    bool hasOwnLetters() const;
    bool hasFields() const { return m_fields > 0; }

    // The kind of field an instruction names: one whose result is prose (HYPERLINK, TOC) is
    // translated as text; any other that has a result travels whole.
    static bool isProseField(const QString& instruction);

private:
    struct OpenField {
        pugi::xml_node begin;
        pugi::xml_node container;
        QString instruction;
        bool result = false; // past the separator
        size_t firstPiece = 0;
        size_t firstWrapper = 0;
        size_t separator = 0; // one past the separator's piece
        int start = 0;
        int outer = -1;   // the wrapper around its begin
        int wrapper = -1; // the wrapper it opened, a prose field's
    };
    void walk(const pugi::xml_node& container, int wrapper, int depth);
    // Returns the last run it walked: a split run is followed by its parts.
    pugi::xml_node walkRun(pugi::xml_node run, const pugi::xml_node& container, int* current);
    void fieldCharacter(const pugi::xml_node& run, const pugi::xml_node& container, int* current,
                        const char* type);
    void addPiece(Piece piece);
    // Replaces the pieces and wrappers from these on by one field.
    void absorb(size_t firstPiece, size_t firstWrapper, Piece field);
    int innermost(int wrapper) const;

    pugi::xml_node m_paragraph;
    WordNames m_w;
    bool m_edit;
    QString m_text;
    std::vector<Piece> m_pieces;
    std::vector<Wrapper> m_wrappers;
    std::vector<OpenField> m_open;
    pugi::xml_node m_properties;
    int m_fields = 0;
};
