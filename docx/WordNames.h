#pragma once

#include <pugixml.hpp>

#include <cstring>
#include <string>
#include <string_view>

// Element names under the namespace prefix of one element of a part ("w:", or "" where
// WordprocessingML is the default namespace): what an element is called in that part.
class WordNames {
public:
    explicit WordNames(const pugi::xml_node& element) {
        const char* name = element.name();
        const char* colon = std::strrchr(name, ':');
        m_prefix = colon ? std::string(name, size_t(colon - name + 1)) : std::string();
    }

    const std::string& prefix() const { return m_prefix; }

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

private:
    std::string m_prefix;
};
