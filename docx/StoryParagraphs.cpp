#include "docx/StoryParagraphs.h"

#include "docx/Paragraph.h"
#include "docx/StopFlag.h"
#include "docx/XmlNamespaceScope.h"

#include <cstring>
#include <string_view>

namespace {

using Units = std::vector<StoryParagraphs::Unit>;
constexpr XmlNamespace W = XmlNamespace::WordprocessingML;
constexpr XmlNamespace MC = XmlNamespace::MarkupCompatibility;

// Elements whose children are block content (paragraphs, tables) or lead to it.
bool holdsBlocks(std::string_view local) {
    for (const char* name : {"body", "tbl", "tr", "tc", "sdt", "sdtContent", "customXml", "hdr",
                             "ftr", "footnote", "endnote", "comment", "txbxContent"})
        if (local == name)
            return true;
    return false;
}

// Properties, text and deletions hold no text box of the document. The single-language
// write-back removes properties and text with what they hold (Paragraph), whatever their
// namespace: a box inside would be written after it was freed.
bool holdsNoTextBox(std::string_view local) {
    if (local.size() >= 2 && local.substr(local.size() - 2) == "Pr")
        return true;
    for (const char* name : {"t", "delText", "instrText", "delInstrText", "br", "cr", "tab", "ptab",
                             "noBreakHyphen", "softHyphen", "sym", "del", "moveFrom"})
        if (local == name)
            return true;
    return false;
}

// Whether the i-th units of each branch read the same text.
bool sameTexts(const std::vector<Units>& branches, size_t i) {
    const auto textOf = [i](const Units& branch) {
        return Paragraph(branch[i].targets.front().internal_object()).text();
    };
    const QString first = textOf(branches.front());
    for (size_t b = 1; b < branches.size(); ++b)
        if (textOf(branches[b]) != first)
            return false;
    return true;
}

class Walk {
public:
    Walk(Units* units, const std::atomic_bool* stop)
        : m_units(units)
        , m_stop(stop) {}

    // The block content under scope's element, at depth below the part's root.
    void blocks(const XmlNamespaceScope& scope, int depth) {
        if (depth >= StoryParagraphs::maxDepth)
            return;
        for (const pugi::xml_node child : scope.element().children()) {
            if (StopFlag::isSet(m_stop))
                return;
            if (child.type() != pugi::node_element)
                continue;
            const XmlNamespaceScope inner(scope, child);
            const std::string_view local = inner.localName();
            if (local == "p" && inner.inNamespace(W)) {
                m_units->push_back({{child}});
                textBoxes(inner, depth + 1);
            } else if (holdsBlocks(local) && inner.inNamespace(W)) {
                blocks(inner, depth + 1);
            } else if (inner.is(MC, "AlternateContent")) {
                alternatives(inner, depth + 1, &Walk::blocks);
            }
        }
    }

private:
    using Step = void (Walk::*)(const XmlNamespaceScope&, int);

    // The text boxes anchored anywhere inside scope's element, a paragraph or part of one.
    void textBoxes(const XmlNamespaceScope& scope, int depth) {
        if (depth >= StoryParagraphs::maxDepth)
            return;
        for (const pugi::xml_node child : scope.element().children()) {
            if (StopFlag::isSet(m_stop))
                return;
            if (child.type() != pugi::node_element)
                continue;
            if (!child.first_child())
                continue; // an empty element, or one holding only an attribute or two
            const XmlNamespaceScope inner(scope, child);
            const std::string_view local = inner.localName();
            if (local == "txbxContent" && inner.inNamespace(W))
                blocks(inner, depth + 1);
            else if (local == "AlternateContent" && inner.inNamespace(MC))
                alternatives(inner, depth + 1, &Walk::textBoxes);
            else if (!holdsNoTextBox(local))
                textBoxes(inner, depth + 1);
        }
    }

    // mc:AlternateContent: each mc:Choice and the mc:Fallback hold the same content in
    // another form. When all branches that yield units yield as many, reading the same
    // texts, they are copies: the i-th units merge into one. Otherwise each branch is
    // translated on its own, so that none receives a translation of words it does not hold.
    void alternatives(const XmlNamespaceScope& scope, int depth, Step step) {
        if (depth >= StoryParagraphs::maxDepth)
            return;
        std::vector<Units> branches;
        for (const pugi::xml_node child : scope.element().children()) {
            if (child.type() != pugi::node_element)
                continue;
            const XmlNamespaceScope inner(scope, child);
            if (!inner.is(MC, "Choice") && !inner.is(MC, "Fallback"))
                continue;
            Units found;
            Walk branch(&found, m_stop);
            (branch.*step)(inner, depth + 1);
            if (!found.empty())
                branches.push_back(std::move(found));
        }
        bool copies = true;
        for (const Units& branch : branches)
            copies = copies && branch.size() == branches.front().size();
        for (size_t i = 0; copies && !branches.empty() && i < branches.front().size(); ++i)
            copies = sameTexts(branches, i);
        if (!copies) {
            for (Units& branch : branches)
                m_units->insert(m_units->end(), branch.begin(), branch.end());
            return;
        }
        for (size_t i = 0; !branches.empty() && i < branches.front().size(); ++i) {
            StoryParagraphs::Unit unit;
            for (const Units& branch : branches)
                unit.targets.insert(unit.targets.end(), branch[i].targets.begin(),
                                    branch[i].targets.end());
            m_units->push_back(std::move(unit));
        }
    }

    Units* m_units;
    const std::atomic_bool* m_stop;
};

// Notes Word keeps for its own layout, not written by the author.
bool isSeparatorNote(const XmlNamespaceScope& note) {
    const std::string_view type = note.attribute(W, "type").value();
    return type == "separator" || type == "continuationSeparator" || type == "continuationNotice";
}

} // namespace

std::vector<StoryParagraphs::Unit> StoryParagraphs::of(const pugi::xml_node& root,
                                                       const std::atomic_bool* stop) {
    Units units;
    const pugi::xml_node element = XmlNamespaceScope::elementOf(root);
    if (!element)
        return units;
    const XmlNamespaceScope scope(element);
    Walk walk(&units, stop);
    const std::string_view local = scope.localIn(W);
    if (local == "document") {
        for (const pugi::xml_node child : element.children()) {
            if (child.type() != pugi::node_element)
                continue;
            const XmlNamespaceScope inner(scope, child);
            if (inner.is(W, "body"))
                walk.blocks(inner, 1);
        }
    } else if (local == "hdr" || local == "ftr") {
        walk.blocks(scope, 0);
    } else if (local == "footnotes" || local == "endnotes" || local == "comments") {
        const std::string_view item = local == "footnotes"  ? "footnote"
                                      : local == "endnotes" ? "endnote"
                                                            : "comment";
        for (const pugi::xml_node child : element.children()) {
            if (StopFlag::isSet(stop))
                break;
            if (child.type() != pugi::node_element)
                continue;
            const XmlNamespaceScope inner(scope, child);
            if (inner.is(W, item) && !isSeparatorNote(inner))
                walk.blocks(inner, 1);
        }
    }
    return units;
}

pugi::xml_node StoryParagraphs::bodyOf(const pugi::xml_node& root) {
    const pugi::xml_node element = XmlNamespaceScope::elementOf(root);
    if (!element)
        return pugi::xml_node();
    const XmlNamespaceScope scope(element);
    if (!scope.is(W, "document"))
        return pugi::xml_node();
    for (const pugi::xml_node child : element.children())
        if (child.type() == pugi::node_element && XmlNamespaceScope(scope, child).is(W, "body"))
            return child;
    return pugi::xml_node();
}

namespace {

bool declaresNamespaces(const pugi::xml_node& element) {
    for (const pugi::xml_attribute a : element.attributes())
        if (std::string_view(a.name()).substr(0, 5) == "xmlns")
            return true;
    return false;
}

// A paragraph of WordprocessingML among the body's children, by namespace whatever its
// prefix, as the walk of the whole document finds them. known: the name of a paragraph found
// before, which a sibling that declares no namespace of its own is one by too, unresolved.
pugi::xml_node paragraphFrom(pugi::xml_node node, const char** known) {
    for (; node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element)
            continue;
        const char* name = node.name();
        const bool plain = !declaresNamespaces(node);
        if (*known && plain && std::strcmp(name, *known) == 0)
            return node;
        if (XmlNamespaceScope::split(name).second == "p" &&
            XmlNamespaceScope(node).inNamespace(W)) {
            if (plain)
                *known = name;
            return node;
        }
    }
    return pugi::xml_node();
}

} // namespace

StoryParagraphs::Body StoryParagraphs::body(const pugi::xml_node& root) {
    const char* known = nullptr;
    const pugi::xml_node first = paragraphFrom(bodyOf(root).first_child(), &known);
    return Body(first.internal_object(), known);
}

StoryParagraphs::Body::iterator& StoryParagraphs::Body::iterator::operator++() {
    m_at = paragraphFrom(pugi::xml_node(m_at).next_sibling(), &m_known).internal_object();
    return *this;
}
