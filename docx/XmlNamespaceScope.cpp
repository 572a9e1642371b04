/*
 * Decides which namespace an element or attribute belongs to by looking up what its prefix is
 * bound to, rather than trusting the prefix itself. Each scope splits its element's name once and
 * links to the nearest enclosing scope that declares a namespace; a lookup follows those links
 * outwards, then climbs the tree above the starting element. Nothing is cached, so each lookup
 * reads the declarations again. Names and URIs are views into the pugixml tree, which has to
 * outlive them unchanged.
 */
#include "docx/XmlNamespaceScope.h"

namespace {

struct Uris {
    std::string_view first;
    std::string_view second; // empty if one URI names the namespace
};

Uris urisOf(XmlNamespace ns) {
    switch (ns) {
    case XmlNamespace::WordprocessingML:
        return {"http://schemas.openxmlformats.org/wordprocessingml/2006/main",
                "http://purl.oclc.org/ooxml/wordprocessingml/main"};
    case XmlNamespace::MarkupCompatibility:
        return {"http://schemas.openxmlformats.org/markup-compatibility/2006", {}};
    case XmlNamespace::OfficeRelationships:
        return {"http://schemas.openxmlformats.org/officeDocument/2006/relationships",
                "http://purl.oclc.org/ooxml/officeDocument/relationships"};
    case XmlNamespace::PackageRelationships:
        return {"http://schemas.openxmlformats.org/package/2006/relationships", {}};
    }
    return {};
}

constexpr std::string_view kXmlns = "xmlns";

// Only the start of the name is tested, so an attribute such as "xmlnsfoo" counts too; that merely
// keeps the scope in the chain, as declarationOn() compares the whole name.
bool declaresNamespaces(const pugi::xml_node& element) {
    for (const pugi::xml_attribute attribute : element.attributes())
        if (std::string_view(attribute.name()).substr(0, kXmlns.size()) == kXmlns)
            return true;
    return false;
}

// The declaration of prefix on element itself.
std::optional<std::string_view> declarationOn(const pugi::xml_node& element,
                                              std::string_view prefix) {
    for (const pugi::xml_attribute attribute : element.attributes()) {
        const std::string_view name = attribute.name();
        if (name.substr(0, kXmlns.size()) != kXmlns)
            continue;
        // For prefix "w" the name must be 5 + 1 + 1 = 7 characters long, with ':' at index 5 and
        // "w" from index 6; the default namespace needs exactly "xmlns".
        if (prefix.empty()
                ? name.size() == kXmlns.size()
                : name.size() == kXmlns.size() + 1 + prefix.size() && name[kXmlns.size()] == ':' &&
                      name.substr(kXmlns.size() + 1) == prefix)
            return std::string_view(attribute.value());
    }
    return std::nullopt;
}

} // namespace

pugi::xml_node XmlNamespaceScope::elementOf(const pugi::xml_node& node) {
    if (node.type() != pugi::node_document)
        return node.type() == pugi::node_element ? node : pugi::xml_node();
    for (const pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element)
            return child;
    return pugi::xml_node();
}

XmlNamespaceScope::XmlNamespaceScope(const pugi::xml_node& element)
    : m_element(element)
    , m_declares(true) {
    setName();
}

// An outer scope that declares nothing is bypassed, so chains stay short in deep trees. The
// starting scope always counts as declaring, so the link is never null here.
XmlNamespaceScope::XmlNamespaceScope(const XmlNamespaceScope& outer, const pugi::xml_node& element)
    : m_element(element)
    , m_outer(outer.m_declares ? &outer : outer.m_outer)
    , m_declares(declaresNamespaces(element)) {
    setName();
}

void XmlNamespaceScope::setName() {
    if (m_element.type() != pugi::node_element)
        return;
    const auto [prefix, local] = split(m_element.name());
    // "a:b:c" splits into "a" and "b:c"; both views then stay empty and inNamespace() answers
    // false.
    if (local.find(':') != std::string_view::npos)
        return;
    m_prefix = prefix;
    m_local = local;
}

std::optional<std::string_view> XmlNamespaceScope::uriOf(std::string_view prefix) const {
    // Innermost first, so a prefix declared again on a nearer element hides the outer binding.
    for (const XmlNamespaceScope* scope = m_declares ? this : m_outer; scope;
         scope = scope->m_outer) {
        if (const auto uri = declarationOn(scope->m_element, prefix))
            return uri;
        // The scope a walk started from stands for its element's ancestors too.
        if (!scope->m_outer)
            for (pugi::xml_node up = scope->m_element.parent(); up; up = up.parent())
                if (const auto uri = declarationOn(up, prefix))
                    return uri;
    }
    return std::nullopt;
}

bool XmlNamespaceScope::isUriOf(XmlNamespace ns, std::string_view uri) const {
    const Uris known = urisOf(ns);
    // Without the emptiness test, an empty URI would match a namespace that has no second one.
    return uri == known.first || (!known.second.empty() && uri == known.second);
}

bool XmlNamespaceScope::inNamespace(XmlNamespace ns) const {
    if (m_local.empty())
        return false;
    const auto uri = uriOf(m_prefix);
    return uri && isUriOf(ns, *uri);
}

pugi::xml_attribute XmlNamespaceScope::attribute(XmlNamespace ns, std::string_view local) const {
    for (const pugi::xml_attribute attribute : m_element.attributes()) {
        const auto [prefix, name] = split(attribute.name());
        // The local name is compared before the costlier prefix lookup.
        if (prefix.empty() || prefix == kXmlns || name != local)
            continue;
        const auto uri = uriOf(prefix);
        if (uri && isUriOf(ns, *uri))
            return attribute;
    }
    return pugi::xml_attribute();
}
