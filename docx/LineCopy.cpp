/*
 * Builds a second paragraph right after a given one, holding a copy of its text and formatting but
 * nothing that may exist only once in a document. LineCopy::make runs three passes over the new
 * node: copyContent fills it from the source, unliveFields strips complex fields that may not stay
 * live, and dropEmpty clears the runs and wrappers left hollow. The order matters, since the later
 * passes delete from the copy and must never see the source paragraph, which stays unchanged. The
 * codes flag, passed down through the copying, tells make whether the field pass is needed.
 * LineCopy::staysLive decides for both simple and complex fields.
 */
#include "docx/LineCopy.h"

#include "docx/SubtreeRemoval.h"
#include "docx/WordText.h"
#include "docx/XmlNamespaceScope.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace {

// An attribute that identifies its element in the document (w:id, w:name, a drawing's id),
// not one that refers to a relationship (r:id), which two elements may share.
bool isIdentity(const pugi::xml_attribute& attribute, const WordNames& w) {
    const std::string_view name = attribute.name();
    const auto [prefix, local] = XmlNamespaceScope::split(name);
    if (local != "id" && local != "name")
        return false;
    // An attribute without a prefix counts as well as one with the document's own, so id and w:id
    // are identities, while r:id is not and survives on a copied hyperlink, which then keeps its
    // target.
    return prefix.empty() || w.isOwnPrefix(prefix);
}

bool holdsIdentity(const pugi::xml_node& node, const WordNames& w) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        if (isIdentity(a, w))
            return true;
    return false;
}

// What a run holds that exists once: marks of notes and comments, pictures, objects, text of
// deletions, and breaks of the layout.
bool staysInSource(const pugi::xml_node& child, std::string_view local, const WordNames& w) {
    if (local.empty())
        return true; // mc:AlternateContent and other namespaces: pictures and boxes
    // Views, so that each comparison looks at the lengths first.
    using namespace std::string_view_literals;
    static constexpr std::string_view once[] = {"commentReference"sv,
                                                "footnoteReference"sv,
                                                "endnoteReference"sv,
                                                "footnoteRef"sv,
                                                "endnoteRef"sv,
                                                "annotationRef"sv,
                                                "separator"sv,
                                                "continuationSeparator"sv,
                                                "drawing"sv,
                                                "pict"sv,
                                                "object"sv,
                                                "contentPart"sv,
                                                "lastRenderedPageBreak"sv,
                                                "delText"sv,
                                                "delInstrText"sv,
                                                "ruby"sv};
    // The match is on the full local name, and a name outside this list is not yet cleared: the
    // child must still pass the checks for nested elements, layout breaks and identity below.
    for (const std::string_view name : once)
        if (local == name)
            return true;
    // What a run holds for its text is a leaf, but for a field character's form data: an
    // element holding others is one the copy does not know, and may hold a text box.
    if (local != "fldChar")
        for (pugi::xml_node c = child.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element)
                return true;
    // This also covers fldChar, which skipped the nesting check above: a field character that
    // itself carries an id or name is left out.
    return WordText::isLayoutBreak(child, w) || holdsIdentity(child, w);
}

// An equation: its own namespace, no id.
bool isEquation(const pugi::xml_node& node) {
    const std::string_view local = XmlNamespaceScope::split(node.name()).second;
    return local == "oMath" || local == "oMathPara";
}

// Appends an element of the same name with its attributes, less the identities, and none of its
// children; the caller fills it.
pugi::xml_node copyShell(const pugi::xml_node& from, pugi::xml_node into, const WordNames& w) {
    pugi::xml_node shell = into.append_child(from.name());
    for (pugi::xml_attribute a = from.first_attribute(); a; a = a.next_attribute())
        if (!isIdentity(a, w))
            shell.append_copy(a);
    return shell;
}

// Whether a run is copied as it is: nothing in it exists once.
bool copiesWhole(const pugi::xml_node& run, const WordNames& w, bool* codes) {
    if (holdsIdentity(run, w))
        return false;
    // Collected locally and passed on only when the whole run qualifies. After a refusal copyRun
    // goes through the children again and sets *codes just for those it really copies.
    bool code = false;
    for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling()) {
        // Text or an XML comment directly inside the run also rules out the single copy; the
        // piecewise path in copyRun then skips it.
        if (child.type() != pugi::node_element)
            return false;
        const std::string_view local = w.local(child);
        if (local == "rPr") {
            // One property with an id is enough to refuse the run. copyRun then copies the
            // properties and takes out just that one, so the rest of the formatting is kept.
            for (pugi::xml_node p = child.first_child(); p; p = p.next_sibling())
                if (holdsIdentity(p, w))
                    return false;
        } else if (staysInSource(child, local, w)) {
            return false;
        } else {
            code = code || local == "fldChar" || local == "instrText";
        }
    }
    *codes = *codes || code;
    return true;
}

// codes: set when a field character or instruction was copied.
void copyRun(const pugi::xml_node& run, pugi::xml_node into, const WordNames& w, bool* codes) {
    // Most runs: one copy, whose names and values share the document's.
    if (copiesWhole(run, w, codes)) {
        into.append_copy(run);
        return;
    }
    // The piecewise path may leave a run with only its properties, for example when its single
    // child was a picture. dropEmpty removes such a run later.
    pugi::xml_node copy = copyShell(run, into, w);
    for (pugi::xml_node child = run.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        const std::string_view local = w.local(child);
        if (local == "rPr") {
            pugi::xml_node properties = copy.append_copy(child);
            // Tracked formatting changes carry ids.
            for (pugi::xml_node p = properties.first_child(); p;) {
                // The next sibling is fetched first, because p is no longer usable once removed.
                const pugi::xml_node next = p.next_sibling();
                if (holdsIdentity(p, w))
                    SubtreeRemoval::remove(p);
                p = next;
            }
        } else if (!staysInSource(child, local, w)) {
            copy.append_copy(child);
            *codes = *codes || local == "fldChar" || local == "instrText";
        }
    }
}

void copyContent(const pugi::xml_node& from, pugi::xml_node into, const WordNames& w, int depth,
                 bool* codes) {
    // Content nested deeper than the limit is left out of the copy, which bounds the recursion on
    // hostile or broken nesting.
    if (depth >= WordText::maxDepth)
        return;
    for (pugi::xml_node child = from.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        const std::string_view local = w.local(child);
        if (local.empty()) {
            if (isEquation(child))
                into.append_copy(child);
        } else if (local == "r") {
            copyRun(child, into, w, codes);
        } else if (local == "hyperlink" || local == "dir" || local == "bdo") {
            // The wrapper is recreated as a shell and its content copied into that, so the link or
            // text direction still applies. Appending the shell before descending keeps the
            // siblings in document order.
            copyContent(child, copyShell(child, into, w), w, depth + 1, codes);
        } else if (local == "fldSimple") {
            const QString instruction =
                QString::fromUtf8(child.attribute(w.qualified("instr").c_str()).value());
            // A live field keeps its fldSimple wrapper, instruction included. For any other, the
            // children go straight into the parent: a simple field with the instruction SEQ Figure
            // and the result 3 becomes the plain run 3.
            if (LineCopy::staysLive(instruction))
                copyContent(child, copyShell(child, into, w), w, depth + 1, codes);
            else
                copyContent(child, into, w, depth + 1, codes);
        } else if (local == "sdt") {
            // Just the content of the control is copied, without its wrapper or properties. The
            // depth grows by 2 because two levels, sdt and sdtContent, are passed at once.
            if (const pugi::xml_node content = child.child(w.qualified("sdtContent").c_str()))
                copyContent(content, into, w, depth + 2, codes);
        } else if (local == "ins" || local == "moveTo" || local == "customXml" ||
                   local == "smartTag") {
            // Inserted or moved-in text is copied without its tracking mark, so it arrives as
            // ordinary text. Deleted and moved-away text matches no branch and is not copied.
            copyContent(child, into, w, depth + 1, codes);
        }
        // Properties, bookmarks, comment ranges, deletions, permissions and anything else
        // stay in the source alone.
    }
}

// A field character, an instruction or anything else of a run, in document order.
struct Event {
    enum Kind { Begin, Separate, End, Instruction, Other };
    Kind kind;
    pugi::xml_node node;
};

// Flattens the runs of the copy into one list, looking through wrappers, so that a field whose
// begin and end lie in different runs or wrappers can be followed by index.
void collect(const pugi::xml_node& container, const WordNames& w, int depth,
             std::vector<Event>* events) {
    if (depth >= WordText::maxDepth)
        return;
    for (pugi::xml_node child = container.first_child(); child; child = child.next_sibling()) {
        const std::string_view local = w.local(child);
        if (local == "r") {
            for (pugi::xml_node part = child.first_child(); part; part = part.next_sibling()) {
                const std::string_view name = w.local(part);
                if (name == "fldChar") {
                    // A type other than begin or separate, or a missing one, counts as an end.
                    const char* type = part.attribute(w.qualified("fldCharType").c_str()).value();
                    events->push_back({std::strcmp(type, "begin") == 0      ? Event::Begin
                                       : std::strcmp(type, "separate") == 0 ? Event::Separate
                                                                            : Event::End,
                                       part});
                } else if (name == "instrText") {
                    events->push_back({Event::Instruction, part});
                } else if (name != "rPr") {
                    events->push_back({Event::Other, part});
                }
            }
        } else if (local == "hyperlink" || local == "dir" || local == "bdo" ||
                   local == "fldSimple") {
            collect(child, w, depth + 1, events);
        }
    }
}

// Complex fields that may not stay live lose their characters and instructions; a field
// begun or ended in another paragraph loses what of it is here but its result.
void unliveFields(const pugi::xml_node& line, const WordNames& w) {
    std::vector<Event> events;
    collect(line, w, 0, &events);
    // A field whose end has not been met yet. The positions are indexes into events, and separator
    // means something only once separated is true.
    struct Open {
        size_t begin;
        size_t separator = 0;
        bool separated = false;
        QString instruction;
    };
    // A stack, since fields nest: the last entry is the innermost field, and instructions,
    // separators and ends belong to it.
    std::vector<Open> open;
    std::vector<bool> drop(events.size(), false);
    const auto dropCode = [&drop](const Open& field, size_t last) {
        for (size_t k = field.begin; k <= last; ++k)
            drop[k] = true;
    };
    for (size_t i = 0; i < events.size(); ++i) {
        switch (events[i].kind) {
        case Event::Begin:
            open.push_back({i, 0, false, QString()});
            break;
        case Event::Instruction:
            // Text counts as instruction only before the separator. After a nested field ends, the
            // outer one is last again and goes on collecting; the nested field's result is not
            // added to it.
            if (!open.empty() && !open.back().separated)
                open.back().instruction += WordText::textOf(events[i].node);
            break;
        case Event::Separate:
            if (open.empty()) {
                // A separator with no open field belongs to one begun before this paragraph, so it
                // would be stray in the copy. An unmatched end is treated the same way below.
                drop[i] = true;
            } else if (!open.back().separated) {
                open.back().separated = true;
                open.back().separator = i;
            }
            break;
        case Event::End:
            if (open.empty()) {
                drop[i] = true;
            } else {
                const Open field = open.back();
                open.pop_back();
                if (!LineCopy::staysLive(field.instruction)) {
                    // With begin 0, instruction 1, separator 2, result 3 and end 4, a field that
                    // is not live drops 0 to 2 and 4, and the result stays. Without a separator
                    // there is no result, so everything from begin to end goes, nested fields
                    // included.
                    dropCode(field, field.separated ? field.separator : i);
                    drop[i] = true;
                }
            }
            break;
        case Event::Other:
            break;
        }
    }
    // Fields never ended here are dropped whatever their instruction, up to the separator, or to
    // the last event if there was none. An entry in open implies at least one event, so size() - 1
    // cannot wrap.
    for (const Open& field : open)
        dropCode(field, field.separated ? field.separator : events.size() - 1);
    // Removal waits until all fields are judged. Each event node is a direct child of a run and
    // none contains another, so removing one leaves the other handles valid.
    for (size_t i = 0; i < events.size(); ++i)
        if (drop[i])
            SubtreeRemoval::remove(events[i].node);
}

// Runs left with nothing but their properties, and wrappers left empty.
void dropEmpty(pugi::xml_node container, const WordNames& w, int depth) {
    for (pugi::xml_node child = container.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        const std::string_view local = w.local(child);
        if (local == "hyperlink" || local == "dir" || local == "bdo" || local == "fldSimple") {
            if (depth < WordText::maxDepth)
                dropEmpty(child, w, depth + 1);
            // Tested after the recursion, so a hyperlink whose only run was just removed goes too.
            if (!child.first_child())
                SubtreeRemoval::remove(child);
        } else if (local == "r") {
            bool content = false;
            for (pugi::xml_node part = child.first_child(); part; part = part.next_sibling())
                content = content || (part.type() == pugi::node_element && w.local(part) != "rPr");
            if (!content)
                SubtreeRemoval::remove(child);
        }
        child = next;
    }
}

} // namespace

namespace LineCopy {

pugi::xml_node make(const pugi::xml_node& paragraph) {
    const WordNames w(paragraph);
    // The new paragraph starts bare: neither the attributes nor the properties of the source are
    // copied. The source must have a parent, since the copy becomes its next sibling.
    pugi::xml_node line = paragraph.parent().insert_child_after(paragraph.name(), paragraph);
    bool codes = false;
    copyContent(paragraph, line, w, 0, &codes);
    if (codes) // most paragraphs have no complex field
        unliveFields(line, w);
    dropEmpty(line, w, 0);
    // The result may have no children, for instance when the source held nothing but a picture.
    return line;
}

bool staysLive(const QString& instruction) {
    // The first word, in upper case, is compared as a whole: " page \* MERGEFORMAT " gives PAGE
    // and stays live. An empty instruction or an unlisted name such as SEQ or TOC gives false, and
    // the copy keeps the field's result at most.
    const QString name =
        instruction.trimmed().section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).toUpper();
    if (name.startsWith(QLatin1Char('=')))
        return true; // a formula
    for (const char* shows :
         {"PAGE",        "NUMPAGES",    "SECTIONPAGES", "SECTION",     "DATE",       "TIME",
          "CREATEDATE",  "SAVEDATE",    "PRINTDATE",    "EDITTIME",    "FILENAME",   "FILESIZE",
          "AUTHOR",      "LASTSAVEDBY", "TITLE",        "SUBJECT",     "KEYWORDS",   "COMMENTS",
          "DOCPROPERTY", "DOCVARIABLE", "INFO",         "NUMWORDS",    "NUMCHARS",   "REVNUM",
          "TEMPLATE",    "USERNAME",    "USERINITIALS", "USERADDRESS", "REF",        "PAGEREF",
          "NOTEREF",     "STYLEREF",    "HYPERLINK",    "QUOTE",       "MERGEFIELD", "SYMBOL"})
        if (name == QLatin1String(shows))
            return true;
    return false;
}

} // namespace LineCopy
