#pragma once

#include <QString>

#include <pugixml.hpp>

#include <atomic>
#include <vector>

// The parts of a package, besides the main part, that hold stories a translation of the
// whole document reads: the headers, footers, footnotes, endnotes and comments the main
// part's relationships name.
class StoryParts {
public:
    enum class Kind { Header, Footer, Footnotes, Endnotes, Comments };
    struct Part {
        Kind kind;
        QString name; // as the package names its entry, e.g. "word/header1.xml"
    };

    // The part listing mainPartName's relationships: "word/document.xml" gives
    // "word/_rels/document.xml.rels".
    static QString relationshipsPartOf(const QString& mainPartName);

    // relationships: the parsed relationships part of mainPartName (its document or
    // document element). mainPart, if given, is the parsed main part: headers and footers
    // then come in the order the body's section properties first refer to them, those no
    // section refers to after them in the order of their relationships.
    //
    // Returns the headers, then the footers, the footnotes, the endnotes and the comments,
    // each part once. Nothing, soon after *stop becomes true. External targets, targets that leave
    // the package, name the main part, a relationships part or the content types are not parts of a
    // story and are left out.
    static std::vector<Part> of(const pugi::xml_node& relationships, const QString& mainPartName,
                                const pugi::xml_node& mainPart = pugi::xml_node(),
                                const std::atomic_bool* stop = nullptr);

    // The package's name of the part target refers to from the part source, or an empty
    // string if it refers to nothing inside the package.
    static QString resolveTarget(const QString& source, const QString& target);
};
