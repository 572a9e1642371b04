#include "docx/Paragraph.h"

#include "docx/SubtreeRemoval.h"
#include "docx/XmlNamespaceScope.h"

#include <pugixml.hpp>

#include <cstring>
#include <string>
#include <string_view>

namespace {

// Containers nested deeper than this are left alone: real documents nest a few
// levels, and the limit keeps a hostile document from exhausting the stack.
constexpr int kMaxDepth = 32;

// Wrappers whose runs are part of the paragraph's visible text.
bool isTextContainer(std::string_view local) {
    for (const char* name : {"hyperlink", "smartTag", "ins", "moveTo", "customXml", "fldSimple",
                             "dir", "bdo", "sdt", "sdtContent"})
        if (local == name)
            return true;
    return false;
}

// Tracked deletions: their runs are still in the file but not in the text.
bool isDeletedRevision(std::string_view local) {
    return local == "del" || local == "moveFrom";
}

// Page and column breaks are layout, not text.
bool isLineBreak(const pugi::xml_node& br, const WordNames& w) {
    const char* type = br.attribute(w.qualified("type").c_str()).value();
    return std::strcmp(type, "page") != 0 && std::strcmp(type, "column") != 0;
}

// Text goes into a std::string, or into anything with the same append and push_back.
template <class Text>
void appendRunText(const pugi::xml_node& run, const WordNames& w, Text* text) {
    for (const pugi::xml_node child : run.children()) {
        const std::string_view local = w.local(child);
        if (local == "t") {
            text->append(child.value()); // the text itself, when the parser embedded it
            for (const pugi::xml_node piece : child.children())
                if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata)
                    text->append(piece.value());
        } else if ((local == "br" && isLineBreak(child, w)) || local == "cr") {
            text->push_back('\n');
        } else if (local == "tab" || local == "ptab") {
            text->push_back('\t');
        } else if (local == "noBreakHyphen") {
            text->append("\u2011");
        }
        // Anything else (properties, deleted text, field instructions, drawings
        // and the text boxes inside them) is not text of this paragraph.
    }
}

template <class Text>
void appendText(const pugi::xml_node& container, const WordNames& w, int depth, Text* text) {
    for (const pugi::xml_node child : container.children()) {
        const std::string_view local = w.local(child);
        if (local == "r")
            appendRunText(child, w, text);
        else if (isTextContainer(local) && depth < kMaxDepth)
            appendText(child, w, depth + 1, text);
    }
}

// Measures text instead of holding it.
struct TextLength {
    qint64 bytes = 0;
    void append(const char* piece) { bytes += qint64(std::strlen(piece)); }
    void push_back(char) { ++bytes; }
};

bool isTextElement(const pugi::xml_node& node, const WordNames& w) {
    const std::string_view local = w.local(node);
    if (local == "br")
        return isLineBreak(node, w);
    for (const char* name :
         {"t", "delText", "cr", "tab", "ptab", "noBreakHyphen", "softHyphen", "sym"})
        if (local == name)
            return true;
    return false;
}

bool isProperties(std::string_view local) {
    return local.size() >= 2 && local.substr(local.size() - 2) == "Pr";
}

// What the single-language write-back takes over from the text it removes: an emptied run
// and a w:t, so that the run it adds costs no new nodes.
struct Spare {
    pugi::xml_node paragraph;
    pugi::xml_node run;
    pugi::xml_node t; // inside run, or inside a run that stays for its other content
};

// Removes the text-bearing children of a run; true if something other than
// its properties remains.
bool stripRun(pugi::xml_node run, const WordNames& w, Spare* spare) {
    bool keep = false;
    for (pugi::xml_node child = run.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        if (isTextElement(child, w)) {
            if (spare && !spare->t && w.local(child) == "t")
                spare->t = child;
            else
                SubtreeRemoval::remove(child);
        } else if (child.type() == pugi::node_element && !isProperties(w.local(child))) {
            keep = true;
        }
        child = next;
    }
    return keep;
}

// Drops a run left without content, or sets it aside as the spare.
void dropRun(pugi::xml_node container, pugi::xml_node run, Spare* spare) {
    if (spare && !spare->run) {
        // A run inside a wrapper leaves it now, or it would go with an emptied wrapper.
        spare->run = run;
        if (container != spare->paragraph)
            spare->paragraph.append_move(run);
        return;
    }
    if (spare && spare->t && spare->t.parent() == run)
        spare->run.append_move(spare->t);
    SubtreeRemoval::remove(run);
}

// Removes text from the runs below container and drops runs and wrappers left
// empty; true if container still holds content other than properties. The walk ends
// after last, so that nothing set aside at the paragraph's end is walked again.
bool stripText(pugi::xml_node container, const WordNames& w, int depth, Spare* spare,
               const pugi::xml_node& last = pugi::xml_node()) {
    bool keep = false;
    for (pugi::xml_node child = container.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        const bool atLast = child == last;
        const std::string_view local = w.local(child);
        if (local == "r") {
            if (stripRun(child, w, spare))
                keep = true;
            else
                dropRun(container, child, spare);
        } else if ((isTextContainer(local) || isDeletedRevision(local)) && depth < kMaxDepth) {
            // An emptied simple field stays: it is a field, and Word refreshes its result.
            if (stripText(child, w, depth + 1, spare) || local == "fldSimple")
                keep = true;
            else
                SubtreeRemoval::remove(child);
        } else if (child.type() == pugi::node_element && !isProperties(local)) {
            keep = true;
        }
        if (atLast)
            break;
        child = next;
    }
    return keep;
}

// Characters that XML 1.0 cannot carry; a document holding one does not open.
bool isXmlChar(uint code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// The text without the characters XML cannot carry, lone surrogates among them. Usually
// there is none, and the text is returned as it is, without a copy.
QString xmlSafe(const QString& text) {
    // The length of the character at i (2 for a surrogate pair), negated if XML cannot carry it.
    const auto measure = [&text](int i) {
        const QChar c = text.at(i);
        if (c.unicode() >= 0x20 && c.unicode() < 0xD800)
            return 1;
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            return 2;
        return c.isSurrogate() || !isXmlChar(c.unicode()) ? -1 : 1;
    };
    // Nearly every character is below the surrogates and no control character.
    const ushort* const data = text.utf16();
    int i = 0;
    while (i < text.size() && data[i] >= 0x20 && data[i] < 0xD800)
        ++i;
    for (int n; i < text.size() && (n = measure(i)) > 0;)
        i += n;
    if (i == text.size())
        return text;
    QString safe = text.left(i);
    while (i < text.size()) {
        const int n = measure(i);
        if (n > 0)
            safe.append(text.constData() + i, n);
        i += qAbs(n);
    }
    return safe;
}

// A run ready for new text: the spare one, emptied of all but the spare w:t, or a new one.
pugi::xml_node newRun(pugi::xml_node paragraph, const WordNames& w, Spare* spare) {
    if (!spare || !spare->run)
        return paragraph.append_child(w.qualified("r").c_str());
    pugi::xml_node run = spare->run;
    spare->run = pugi::xml_node(); // taken
    if (paragraph.last_child() != run)
        paragraph.append_move(run);
    run.remove_attributes();
    for (pugi::xml_node child = run.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        if (child != spare->t)
            SubtreeRemoval::remove(child);
        child = next;
    }
    return run;
}

void appendTextElement(pugi::xml_node run, const WordNames& w, const char* text, size_t size,
                       Spare* spare) {
    pugi::xml_node t;
    if (spare && spare->t) {
        t = spare->t;
        spare->t = pugi::xml_node();
        if (run.last_child() != t)
            run.append_move(t);
        SubtreeRemoval::removeChildren(t);
        const pugi::xml_attribute space = t.first_attribute();
        if (!space || space.next_attribute() || std::strcmp(space.name(), "xml:space") != 0)
            t.remove_attributes();
    } else {
        t = run.append_child(w.qualified("t").c_str());
    }
    if (pugi::xml_attribute space = t.first_attribute())
        space.set_value("preserve");
    else
        t.append_attribute("xml:space") = "preserve";
    t.text().set(text, size);
}

// Adds one run without character formatting: "\n" (or "\r\n", "\r") becomes a
// line break, "\t" a tab. The text is one xmlSafe() returned.
void appendPlainRun(pugi::xml_node paragraph, const WordNames& w, const QString& safeText,
                    bool leadingBreak, Spare* spare = nullptr) {
    pugi::xml_node run = newRun(paragraph, w, spare);
    if (leadingBreak)
        run.append_child(w.qualified("br").c_str());
    // Split as UTF-8: the three separators are ASCII, so no character is cut.
    const QByteArray utf8 = safeText.toUtf8();
    const char* const end = utf8.constData() + utf8.size();
    const char* start = utf8.constData();
    for (;;) {
        // The text is NUL-terminated and holds no NUL (XML cannot carry one), so strpbrk
        // finds the next separator, or none before the end.
        const char* at = std::strpbrk(start, "\n\r\t");
        if (!at)
            at = end;
        if (at > start)
            appendTextElement(run, w, start, size_t(at - start), spare);
        if (at == end)
            break;
        if (*at == '\t') {
            run.append_child(w.qualified("tab").c_str());
        } else {
            run.append_child(w.qualified("br").c_str());
            if (*at == '\r' && at + 1 != end && at[1] == '\n')
                ++at;
        }
        start = at + 1;
    }
}

} // namespace

QString Paragraph::text() const {
    std::string text;
    if (const pugi::xml_node p{m_p})
        appendText(p, WordNames(p), 0, &text);
    return QString::fromStdString(text);
}

qint64 Paragraph::textBytes() const {
    TextLength length;
    if (const pugi::xml_node p{m_p})
        appendText(p, WordNames(p), 0, &length);
    return length.bytes;
}

void Paragraph::appendTranslation(const QString& translation) {
    if (const pugi::xml_node p{m_p})
        appendPlainRun(p, WordNames(p), xmlSafe(translation), true);
}

void Paragraph::replaceText(const QString& translation) {
    pugi::xml_node p{m_p};
    if (!p)
        return;
    const WordNames w(p);
    Spare spare{p, {}, {}};
    stripText(p, w, 0, &spare, p.last_child());
    if (const QString safe = xmlSafe(translation); !safe.isEmpty())
        appendPlainRun(p, w, safe, false, &spare);
    // What the new run did not take goes, as the rest of the text did: all of it for an
    // empty translation, the w:t for one of breaks and tabs alone.
    if (spare.t)
        SubtreeRemoval::remove(spare.t);
    if (spare.run)
        SubtreeRemoval::remove(spare.run);
}
