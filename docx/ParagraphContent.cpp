/*
 * Flattens a paragraph's XML into one text plus a list of pieces, each with its range in that text
 * and the index of its enclosing wrapper. The constructor does all the work: it descends through
 * the containers, hands runs to a second step that sorts their children into text and non-text,
 * and passes field characters to a small state machine. That machine keeps a stack of open fields,
 * because begin, separator and end sit in different runs and fields can nest. When a field closes,
 * the pieces gathered since its begin are either folded into one field piece or left as text under
 * a wrapper. Wrappers are addressed by index and are dissolved by clearing their node, not erased.
 */
#include "docx/ParagraphContent.h"

#include "docx/WordText.h"

#include <cstring>
#include <string>

namespace {

using WordText::isProperties;
using WordText::maxDepth;
using WordText::textOf;

// Text read into a QString under WordText's rule.
struct QStringText {
    QString* text;
    // The scan stops at the terminating NUL for pure ASCII and at the first byte of 0x80 or more
    // otherwise; in the second case the whole piece is decoded as UTF-8, not just its tail.
    void append(const char* piece) {
        // ASCII reads the same as Latin-1, which QString appends without a temporary.
        const char* c = piece;
        while (*c && static_cast<unsigned char>(*c) < 0x80)
            ++c;
        if (*c)
            *text += QString::fromUtf8(piece);
        else
            text->append(QLatin1String(piece, int(c - piece)));
    }
    void push_back(char c) { *text += QLatin1Char(c); }
};

// Without a target this only classifies the child. Counting and reading thus go by the same rule,
// and a child counted as text is later read as text.
bool readAsText(const pugi::xml_node& child, std::string_view local, const WordNames& w,
                QString* text = nullptr) {
    if (!text)
        return WordText::readAsText<QStringText>(child, local, w, nullptr);
    QStringText into{text};
    return WordText::readAsText(child, local, w, &into);
}

QString instructionOf(const pugi::xml_node& run, const WordNames& w) {
    QString instruction;
    for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling())
        if (w.local(child) == "instrText")
            instruction += textOf(child);
    return instruction;
}

} // namespace

// Only the first word counts, in any case: ' toc \o "1-3" ' is trimmed, cut at the space and
// uppercased to TOC. An empty instruction gives an empty name and so is not prose.
bool ParagraphContent::isProseField(const QString& instruction) {
    const QString name =
        instruction.trimmed().section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toUpper();
    return name == QLatin1String("HYPERLINK") || name == QLatin1String("TOC");
}

ParagraphContent::ParagraphContent(const pugi::xml_node& paragraph, bool mayEdit)
    : m_paragraph(paragraph)
    , m_w(paragraph)
    , m_edit(mayEdit) {
    // Wrapper -1 means that nothing encloses the content; depth 0 marks the paragraph's own
    // children.
    walk(paragraph, -1, 0);
    // A field that goes on in the next paragraph (a table of contents) keeps its parts where
    // they are, as items; a prose field left open wraps nothing.
    for (const OpenField& open : m_open)
        if (open.wrapper >= 0)
            m_wrappers[size_t(open.wrapper)].node = pugi::xml_node();
    m_open.clear();
}

// Letters in a field's result or in an item's range do not count, although both are part of the
// text.
bool ParagraphContent::hasOwnLetters() const {
    for (const Piece& piece : m_pieces)
        if (piece.kind == Piece::Text && WordText::hasLetter(m_text, piece.start, piece.end))
            return true;
    return false;
}

// Dissolved wrappers keep their slot and parent, so the search climbs past them: if wrapper 2 has
// lost its node and its parent is 0, the answer is 0, or -1 when no live one is left.
int ParagraphContent::innermost(int wrapper) const {
    while (wrapper >= 0 && !m_wrappers[size_t(wrapper)].node)
        wrapper = m_wrappers[size_t(wrapper)].parent;
    return wrapper;
}

void ParagraphContent::addPiece(Piece piece) {
    piece.wrapper = innermost(piece.wrapper);
    m_pieces.push_back(std::move(piece));
}

// The field's text stays in the text; only the pieces that described it go. With firstPiece 3 and
// six pieces, 0 to 2 remain and the field becomes piece 3, its range reaching to the current end
// of the text. Wrappers inside it are cleared rather than erased, so that stored indexes stay
// valid.
void ParagraphContent::absorb(size_t firstPiece, size_t firstWrapper, Piece field) {
    m_pieces.resize(firstPiece);
    for (size_t i = firstWrapper; i < m_wrappers.size(); ++i)
        m_wrappers[i].node = pugi::xml_node();
    field.end = int(m_text.size());
    addPiece(std::move(field));
    ++m_fields;
}

void ParagraphContent::walk(const pugi::xml_node& container, int wrapper, int depth) {
    int current = wrapper;
    for (pugi::xml_node child = container.first_child(); child;) {
        // Splitting a run inserts after it: the walk goes on from what follows the new runs.
        const std::string_view local = m_w.local(child);
        const int at = int(m_text.size());
        if (local.empty()) {
            if (child.type() == pugi::node_element)
                addPiece({Piece::Item, child, {}, {}, current, at, at});
        } else if (local == "r") {
            child = walkRun(child, container, &current);
        } else if (isProperties(local)) {
            // A pPr deeper down is not the paragraph's own and is passed over.
            if (local == "pPr" && depth == 0)
                m_properties = child;
        } else if (local == "proofErr" || local == "smartTagPr") {
            // Spelling marks are the checker's to set again.
        } else if (depth >= maxDepth || (local == "sdt" && depth + 1 >= maxDepth)) {
            // A content control descends two levels at once, itself and its sdtContent, so it must
            // stop one level earlier. What lies too deep is kept whole as an item of zero length.
            addPiece({Piece::Item, child, {}, {}, current, at, at});
        } else if (local == "smartTag") {
            walk(child, current, depth + 1); // unwrapped: its text is the paragraph's
        } else if (local == "fldSimple" &&
                   !isProseField(QString::fromUtf8(
                       child.attribute(m_w.qualified("instr").c_str()).value()))) {
            // The counts before the descent mark what belongs to the field, so that absorb can
            // replace exactly that.
            const size_t pieces = m_pieces.size();
            const size_t wrappers = m_wrappers.size();
            walk(child, current, depth + 1);
            absorb(pieces, wrappers, {Piece::Field, child, child, {}, current, at, at});
        } else if (WordText::isTextContainer(local)) {
            Wrapper added;
            added.kind =
                local == "ins" || local == "moveTo" ? Wrapper::Insertion : Wrapper::Element;
            added.node = child;
            added.parent = current;
            added.start = at;
            // Kept as an index, not a reference: the walk below may add wrappers and reallocate
            // the vector.
            const int index = int(m_wrappers.size());
            m_wrappers.push_back(added);
            if (local == "sdt") {
                if (const pugi::xml_node content = child.child(m_w.qualified("sdtContent").c_str()))
                    walk(content, index, depth + 2);
            } else {
                walk(child, index, depth + 1);
            }
            m_wrappers[size_t(index)].end = int(m_text.size());
        } else {
            // Bookmarks, comment ranges, tracked deletions, equations and anything unknown.
            addPiece({Piece::Item, child, {}, {}, current, at, at});
        }
        child = child.next_sibling();
    }
}

pugi::xml_node ParagraphContent::walkRun(pugi::xml_node run, const pugi::xml_node& container,
                                         int* current) {
    // Hyphenation hints, rendered page breaks and deleted text count as neither, so a run holding
    // nothing else yields no piece.
    int texts = 0;
    int others = 0;
    pugi::xml_node fieldChar;
    for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling()) {
        const std::string_view local = m_w.local(child);
        if (child.type() != pugi::node_element || isProperties(local))
            continue;
        if (readAsText(child, local, m_w))
            ++texts;
        else if (local == "fldChar")
            fieldChar = child, ++others;
        else if (local != "softHyphen" && local != "lastRenderedPageBreak" && local != "delText")
            ++others;
    }
    // A field character shares its run with nothing, so that the field moves by whole runs.
    if (fieldChar && texts + others > 1 && m_edit) {
        const pugi::xml_node properties = run.child(m_w.qualified("rPr").c_str());
        pugi::xml_node at = run;
        bool first = true;
        for (pugi::xml_node child = run.first_child(); child;) {
            // Read before the move, since append_move takes the child out of this run's sibling
            // chain.
            const pugi::xml_node next = child.next_sibling();
            if (child.type() == pugi::node_element && !isProperties(m_w.local(child))) {
                if (first) {
                    first = false;
                } else {
                    // The first content child stays in the original run and each later one gets a
                    // run of its own behind the previous: "a", fldChar, "b" becomes three runs in
                    // the same order, each with the run's formatting.
                    at = pugi::xml_node(container).insert_child_after(run.name(), at);
                    if (properties)
                        at.append_copy(properties);
                    at.append_move(child);
                }
            }
            child = next;
        }
        // Nothing has been recorded for the run yet, so its parts can be walked from the start.
        // Each holds one content child at most, so none is split again.
        for (pugi::xml_node piece = run;; piece = piece.next_sibling()) {
            walkRun(piece, container, current);
            if (piece == at)
                return at;
        }
    }

    const int at = int(m_text.size());
    // True between the begin and the separator of the innermost open field.
    const bool inCode = !m_open.empty() && !m_open.back().result;
    if (fieldChar) {
        // Read as text the rest of it is, when it shares the run (reading only).
        for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling()) {
            const std::string_view local = m_w.local(child);
            if (local == "fldChar")
                fieldCharacter(run, container, current,
                               child.attribute(m_w.qualified("fldCharType").c_str()).value());
            else
                readAsText(child, local, m_w, &m_text);
        }
        return run;
    }
    if (inCode) {
        // An instruction may be spread over several runs, so it is gathered until the separator or
        // the end asks for its kind.
        m_open.back().instruction += instructionOf(run, m_w);
        // A w:t among the code still adds to the text. The item's range covers it, which keeps the
        // offsets of later pieces in step.
        for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling())
            if (m_w.local(child) == "t")
                m_text += textOf(child);
        addPiece({Piece::Item, run, {}, {}, *current, at, int(m_text.size())});
        return run;
    }
    if (texts == 0) {
        if (others > 0)
            addPiece({Piece::Item, run, {}, {}, *current, at, at});
        return run;
    }
    // One piece per child, with touching ranges: "ab", a tab and "c" from offset 10 give 10 to 12,
    // 12 to 13 and 13 to 14.
    for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling()) {
        const std::string_view local = m_w.local(child);
        if (child.type() != pugi::node_element || isProperties(local))
            continue;
        const int start = int(m_text.size());
        if (!readAsText(child, local, m_w, &m_text)) {
            if (local != "softHyphen" && local != "lastRenderedPageBreak" && local != "delText")
                addPiece({Piece::InRun, child, {}, run, *current, start, start});
            continue;
        }
        addPiece({Piece::Text, child, {}, run, *current, start, int(m_text.size())});
    }
    return run;
}

void ParagraphContent::fieldCharacter(const pugi::xml_node& run, const pugi::xml_node& container,
                                      int* current, const char* type) {
    const int at = int(m_text.size());
    if (std::strcmp(type, "begin") == 0) {
        OpenField open;
        open.begin = run;
        open.container = container;
        // Taken before the begin run's own piece is added, so that the field's range of pieces
        // includes it.
        open.firstPiece = m_pieces.size();
        open.firstWrapper = m_wrappers.size();
        open.start = at;
        open.outer = *current;
        m_open.push_back(open);
        addPiece({Piece::Item, run, {}, {}, *current, at, at});
        return;
    }
    if (m_open.empty()) { // the end of a field begun in an earlier paragraph
        addPiece({Piece::Item, run, {}, {}, *current, at, at});
        return;
    }
    OpenField& open = m_open.back();
    if (std::strcmp(type, "separate") == 0) {
        addPiece({Piece::Item, run, {}, {}, *current, at, at});
        // A wrapper needs its begin and separator among the same siblings; a second separator
        // opens no second wrapper.
        if (!open.result && isProseField(open.instruction) && open.container == container) {
            Wrapper added;
            added.kind = Wrapper::ProseField;
            added.node = open.begin;
            added.parent = *current;
            added.start = at;
            open.wrapper = int(m_wrappers.size());
            open.separator = m_pieces.size(); // one past the separator's piece
            m_wrappers.push_back(added);
            *current = open.wrapper;
        }
        open.result = true;
        return;
    }
    if (std::strcmp(type, "end") != 0) {
        addPiece({Piece::Item, run, {}, {}, *current, at, at});
        return;
    }
    // A copy, because pop_back destroys the entry that the reference names.
    const OpenField field = open;
    m_open.pop_back();
    const bool here = field.container == container;
    if (field.wrapper >= 0) {
        Wrapper& wrapper = m_wrappers[size_t(field.wrapper)];
        *current = field.outer;
        // The end lies in another container, or an enclosing field has absorbed the wrapper. The
        // wrapper is dissolved and the code runs stay behind as items.
        if (!here || !wrapper.node) {
            wrapper.node = pugi::xml_node();
            addPiece({Piece::Item, run, {}, {}, *current, at, at});
            return;
        }
        // Its code moves with the wrapper: out of the pieces.
        for (size_t i = field.firstPiece; i < field.separator; ++i)
            wrapper.opening.push_back(m_pieces[i].node);
        // Result pieces move down to close the gap: with firstPiece 4 and separator 7, piece 7
        // becomes piece 4. Outer fields still open began earlier, so their stored positions hold.
        m_pieces.erase(m_pieces.begin() + std::ptrdiff_t(field.firstPiece),
                       m_pieces.begin() + std::ptrdiff_t(field.separator));
        wrapper.close = run;
        wrapper.end = at;
        ++m_fields;
        return;
    }
    // A field whose ends are not siblings cannot travel as one range, and a prose field without a
    // wrapper has nothing to enclose; their runs remain single items.
    if (!here || isProseField(field.instruction)) {
        addPiece({Piece::Item, run, {}, {}, *current, at, at});
        return;
    }
    *current = field.outer;
    // The range starts at the begin character, not at the separator, and a field without a
    // separator is folded in the same way.
    absorb(field.firstPiece, field.firstWrapper,
           {Piece::Field, field.begin, run, {}, field.outer, field.start, at});
}
