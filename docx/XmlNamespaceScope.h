#pragma once

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The namespaces the walks over a part's tree look for; each stands for every URI that
// names it (transitional and strict Office Open XML).
enum class XmlNamespace {
    WordprocessingML,
    MarkupCompatibility,
    OfficeRelationships,  // r:id and the types of the main part's relationships
    PackageRelationships, // the elements of a .rels part
};

// The namespace declarations in force at one element during a walk down the tree, so that
// elements and attributes are recognised by namespace, whatever prefixes the file chose.
// A scope refers to the scope it was made from: it lives on the walk's stack, inside it.
class XmlNamespaceScope {
public:
    // The node if it is an element, the document element if it is a document, else null.
    static pugi::xml_node elementOf(const pugi::xml_node& node);

    // The scope at element: its own declarations and its ancestors'.
    explicit XmlNamespaceScope(const pugi::xml_node& element);
    // The scope at element, a child of outer's element.
    XmlNamespaceScope(const XmlNamespaceScope& outer, const pugi::xml_node& element);

    const pugi::xml_node& element() const { return m_element; }
    // The element's name without its prefix, whatever namespace it is in. Cheap: walks
    // look at it first and resolve the namespace only for names they want.
    std::string_view localName() const { return m_local; }
    bool inNamespace(XmlNamespace ns) const;
    // The element's local name if it is an element of ns, empty otherwise.
    std::string_view localIn(XmlNamespace ns) const {
        return inNamespace(ns) ? localName() : std::string_view();
    }
    bool is(XmlNamespace ns, std::string_view local) const {
        return !local.empty() && localName() == local && inNamespace(ns);
    }
    // The element's attribute ns:local; null if it has none. Attributes without a prefix
    // belong to no namespace and are read with element().attribute().
    pugi::xml_attribute attribute(XmlNamespace ns, std::string_view local) const;

    // Splits "p:local" into its prefix and local name; no colon: no prefix.
    static std::pair<std::string_view, std::string_view> split(std::string_view qualified) {
        const size_t colon = qualified.find(':');
        if (colon == std::string_view::npos)
            return {std::string_view(), qualified};
        return {qualified.substr(0, colon), qualified.substr(colon + 1)};
    }

private:
    // The URI bound to prefix ("" for the default namespace); nullopt if none is.
    std::optional<std::string_view> uriOf(std::string_view prefix) const;
    void setName();
    bool isUriOf(XmlNamespace ns, std::string_view uri) const;

    pugi::xml_node m_element;
    std::string_view m_prefix; // of the element's name
    std::string_view m_local;  // empty for a node that is no element or a name with two colons
    // The nearest enclosing scope whose element declares a namespace; null at the start.
    const XmlNamespaceScope* m_outer = nullptr;
    // Whether the element declares a namespace; always for the scope a walk starts from.
    bool m_declares = false;
};

// Element names under the namespace prefix of one element of a part ("w:", or "" where
// WordprocessingML is the default namespace): what an element is called in that part. For
// the walks inside a paragraph, which are many and look at names alone.
class WordNames {
public:
    explicit WordNames(const pugi::xml_node& element) {
        const std::string_view prefix = XmlNamespaceScope::split(element.name()).first;
        m_prefix = prefix.empty() ? std::string() : std::string(prefix) + ':';
    }

    // The local name of an element under this prefix, empty for anything else.
    std::string_view local(const pugi::xml_node& node) const {
        if (node.type() != pugi::node_element)
            return {};
        std::string_view name = node.name();
        if (name.size() <= m_prefix.size() || name.compare(0, m_prefix.size(), m_prefix) != 0)
            return {};
        name.remove_prefix(m_prefix.size());
        for (const char c : name) // names are short: cheaper than a call to memchr
            if (c == ':')
                return {};
        return name;
    }

    std::string qualified(const char* local) const { return m_prefix + local; }
    // Whether prefix (without its colon) is the one these names are under.
    bool isOwnPrefix(std::string_view prefix) const {
        return !m_prefix.empty() &&
               prefix == std::string_view(m_prefix).substr(0, m_prefix.size() - 1);
    }

private:
    std::string m_prefix;
};
