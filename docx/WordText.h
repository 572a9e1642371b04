#pragma once

#include "docx/XmlNamespaceScope.h"

#include <QString>
#include <QStringView>

#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Word's rules for text, in one place: what a run's child reads as, which wrappers hold a
// paragraph's text, which breaks are lines and which are layout, how text is written into a
// run, and which characters are CJK. The readers of a paragraph (Paragraph, ParagraphContent)
// and its writers (TranslationLayout) keep to them, so that their offsets agree.
namespace WordText {

// Containers nested deeper than this are left alone: real documents nest a few levels, and
// the limit keeps a hostile document from exhausting the stack.
constexpr int maxDepth = 32;

// Page and column breaks are layout, not text: they stay where they are.
bool isLayoutBreak(const pugi::xml_node& node, const WordNames& w);

// Wrappers whose runs are part of the paragraph's visible text.
bool isTextContainer(std::string_view local);

// Properties of a run, a paragraph or a wrapper (rPr, pPr, sdtPr, ...).
inline bool isProperties(std::string_view local) {
    return local.size() >= 2 && local.substr(local.size() - 2) == "Pr";
}

// The text of a w:t (or w:instrText): its value and any CDATA within.
std::string utf8Of(const pugi::xml_node& t);
QString textOf(const pugi::xml_node& t);

// Whether a run's child is part of the paragraph's text, and if so, with text given, adds what
// it reads as: a w:t its text, a line break (w:br without a layout type, w:cr) "\n", a tab
// "\t", a non-breaking hyphen U+2011. Text is a std::string of UTF-8 or anything with the same
// append(const char*) and push_back(char).
template <class Text>
bool readAsText(const pugi::xml_node& child, std::string_view local, const WordNames& w,
                Text* text) {
    if (local == "t") {
        if (text) {
            text->append(child.value()); // the text itself, when the parser embedded it
            for (pugi::xml_node piece = child.first_child(); piece; piece = piece.next_sibling())
                if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata)
                    text->append(piece.value());
        }
    } else if ((local == "br" && !isLayoutBreak(child, w)) || local == "cr") {
        if (text)
            text->push_back('\n');
    } else if (local == "tab" || local == "ptab") {
        if (text)
            text->push_back('\t');
    } else if (local == "noBreakHyphen") {
        if (text)
            text->append("\u2011");
    } else {
        return false;
    }
    return true;
}

// Scripts that run on without spaces between words: Chinese, Japanese and Korean, with their
// punctuation, full-width and compatibility forms.
bool isCjk(uint code);

// Whether text holds a letter of any script: a text of digits, punctuation and symbols alone
// translates as itself.
bool hasLetter(const QString& text, int from = 0, int to = -1);

// The kinds of line break a paragraph's text had, in order (w:br with its attributes, w:cr),
// for the breaks of its translation: the k-th "\n" of the translation is written as the k-th
// break of the original, those beyond as the last one, a paragraph without as w:br.
class LineBreaks {
public:
    void add(const pugi::xml_node& br);
    void write(pugi::xml_node run, const WordNames& w);

private:
    struct Kind {
        std::string name;
        std::vector<std::pair<std::string, std::string>> attributes;
    };
    std::vector<Kind> m_kinds;
    size_t m_next = 0;
};

// Writes text into run: "\n" (or "\r\n", "\r") as a line break of breaks' kind (w:br without
// them), "\t" as a tab; reuse, a w:t of the run, takes the first piece. The text is one XML can
// carry.
void write(pugi::xml_node run, const WordNames& w, QStringView text, pugi::xml_node reuse = {},
           LineBreaks* breaks = nullptr);

} // namespace WordText
