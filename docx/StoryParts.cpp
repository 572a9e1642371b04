/*
 * Turns the main part's relationships into a sorted list of headers, footers, notes and comments.
 * of() first walks the main part's body and ranks each header or footer r:id by its first use,
 * then goes through the Relationship elements, drops those of other types, external targets and
 * names it cannot use, and sorts the rest by kind and rank. The ranks are keyed by views into the
 * main part's tree, so that tree must stay unchanged while of() runs. A stop seen in either walk
 * gives up the whole result, so no partial list is returned.
 */
#include "docx/StoryParts.h"

#include "docx/StopFlag.h"
#include "docx/XmlNamespaceScope.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <string_view>
#include <unordered_map>

namespace {

constexpr XmlNamespace W = XmlNamespace::WordprocessingML;
constexpr XmlNamespace Rels = XmlNamespace::PackageRelationships;

// Section properties stand a few levels below the body; deeper ones are not looked for.
constexpr int kMaxDepth = 32;

// The Transitional and the Strict form of the same relationship types. Both end in a slash, so
// what follows the base is the bare name that kindOfType() compares.
const char* const kTypeBases[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/",
};

// Leaves *kind unset when it returns false, so callers must test the result before reading it.
bool kindOfType(std::string_view type, StoryParts::Kind* kind) {
    static const std::pair<const char*, StoryParts::Kind> kinds[] = {
        {"header", StoryParts::Kind::Header},       {"footer", StoryParts::Kind::Footer},
        {"footnotes", StoryParts::Kind::Footnotes}, {"endnotes", StoryParts::Kind::Endnotes},
        {"comments", StoryParts::Kind::Comments},
    };
    for (const std::string_view base : kTypeBases) {
        // substr() shortens its length to fit, so a type shorter than the base merely differs.
        // Past this test the type is at least as long as the base, which keeps substr(base.size())
        // below within range.
        if (type.substr(0, base.size()) != base)
            continue;
        for (const auto& [name, value] : kinds)
            if (type.substr(base.size()) == name) {
                *kind = value;
                return true;
            }
    }
    return false;
}

// The header and footer references of the body, in document order: where each r:id is first
// referred to, and how many references there are. Ids point into the main part's tree.
struct References {
    std::unordered_map<std::string_view, int> first;
    int count = 0;
};

// Collects the r:id of every header and footer reference under scope's element: the section
// properties of paragraphs and the body's own. False on a stop.
bool collectReferences(const XmlNamespaceScope& scope, int depth, const std::atomic_bool* stop,
                       References* references) {
    // Too deep is not a stop: false would make of() return nothing at all, while true only leaves
    // this branch out.
    if (depth >= kMaxDepth)
        return true;
    for (const pugi::xml_node child : scope.element().children()) {
        if (StopFlag::isSet(stop))
            return false;
        if (child.type() != pugi::node_element)
            continue;
        const XmlNamespaceScope inner(scope, child);
        const std::string_view local = inner.localIn(W);
        if (local == "headerReference" || local == "footerReference") {
            const char* id = inner.attribute(XmlNamespace::OfficeRelationships, "id").value();
            // The count goes up even when the id is already there, so a repeated id keeps its
            // first rank and leaves a gap: A, B, A, C give A 0, B 1, C 3 and a count of 4. Only
            // the order of the ranks matters.
            if (*id)
                references->first.try_emplace(std::string_view(id), references->count++);
        } else if (local == "p" || local == "pPr" || local == "sectPr" || local == "sdt" ||
                   local == "sdtContent" || local == "customXml" || local == "tbl" ||
                   local == "tr" || local == "tc") {
            if (!collectReferences(inner, depth + 1, stop, references))
                return false;
        }
    }
    return true;
}

bool referencesOf(const pugi::xml_node& mainPart, const std::atomic_bool* stop,
                  References* references) {
    const pugi::xml_node root = XmlNamespaceScope::elementOf(mainPart);
    // A null main part, the default of of(), ends here with no references, and the parts of each
    // kind then keep the order of their relationships.
    if (!root)
        return true;
    const XmlNamespaceScope scope(root);
    if (!scope.is(W, "document"))
        return true;
    for (const pugi::xml_node child : root.children()) {
        if (child.type() != pugi::node_element)
            continue;
        const XmlNamespaceScope inner(scope, child);
        if (inner.is(W, "body") && !collectReferences(inner, 1, stop, references))
            return false;
    }
    return true;
}

bool isPackageMetadata(const QString& name) {
    if (name.compare(QLatin1String("[Content_Types].xml"), Qt::CaseInsensitive) == 0)
        return true;
    const QStringList segments = name.split(QLatin1Char('/'));
    for (const QString& segment : segments)
        if (segment.compare(QLatin1String("_rels"), Qt::CaseInsensitive) == 0)
            return true;
    return name.endsWith(QLatin1String(".rels"), Qt::CaseInsensitive);
}

} // namespace

QString StoryParts::relationshipsPartOf(const QString& mainPartName) {
    // Without a slash this is -1, so left(0) is empty and mid(0) the whole name: "document.xml"
    // gives "_rels/document.xml.rels".
    const int slash = mainPartName.lastIndexOf(QLatin1Char('/'));
    return mainPartName.left(slash + 1) + QLatin1String("_rels/") + mainPartName.mid(slash + 1) +
           QLatin1String(".rels");
}

// From "word/document.xml", "header1.xml" gives "word/header1.xml", "../a.xml" gives "a.xml", and
// "/x/a.xml" gives "x/a.xml" whatever the source.
QString StoryParts::resolveTarget(const QString& source, const QString& target) {
    if (target.isEmpty())
        return QString();
    for (const QChar c : target)
        if (c.unicode() < 0x20 || c == QLatin1Char(':') || c == QLatin1Char('\\') ||
            c == QLatin1Char('?') || c == QLatin1Char('#'))
            return QString(); // a URI with a scheme, a query or a fragment, or not a URI
    QStringList segments;
    QString rest = target;
    if (target.startsWith(QLatin1Char('/'))) {
        rest = target.mid(1);
    } else {
        segments = source.split(QLatin1Char('/'));
        segments.removeLast(); // the source's own name: targets are relative to its folder
    }
    for (const QString& raw : rest.split(QLatin1Char('/'))) {
        // Decoded only after the split, so an escaped slash cannot make a new segment and is
        // refused below, and before the dot tests, so "%2E%2E" climbs like "..".
        const QString segment = QString::fromUtf8(QByteArray::fromPercentEncoding(raw.toUtf8()));
        if (segment.isEmpty() || segment.contains(QLatin1Char('/')) ||
            segment.contains(QLatin1Char('\\')) || segment.contains(QChar(0)))
            return QString();
        if (segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            if (segments.isEmpty())
                return QString(); // above the package's root
            segments.removeLast();
            continue;
        }
        segments.append(segment);
    }
    return segments.join(QLatin1Char('/'));
}

std::vector<StoryParts::Part> StoryParts::of(const pugi::xml_node& relationships,
                                             const QString& mainPartName,
                                             const pugi::xml_node& mainPart,
                                             const std::atomic_bool* stop) {
    struct Found {
        Part part;
        int order; // of the first section reference, or after all of them
    };
    std::vector<Found> found;
    const pugi::xml_node root = XmlNamespaceScope::elementOf(relationships);
    if (!root)
        return {};
    const XmlNamespaceScope scope(root);
    if (!scope.is(Rels, "Relationships"))
        return {};

    References references;
    if (!referencesOf(mainPart, stop, &references))
        return {};
    QSet<QString> seen; // names compare without case in a package
    seen.insert(mainPartName.toLower());
    int index = 0;
    for (const pugi::xml_node child : root.children()) {
        if (StopFlag::isSet(stop))
            return {};
        if (child.type() != pugi::node_element)
            continue;
        const XmlNamespaceScope inner(scope, child);
        if (!inner.is(Rels, "Relationship"))
            continue;
        // Counted before the filters, so it is the element's place among all Relationship
        // elements, starting at 1.
        ++index;
        Kind kind;
        if (!kindOfType(child.attribute("Type").value(), &kind))
            continue;
        if (std::string_view(child.attribute("TargetMode").value()) == "External")
            continue;
        const QString name =
            resolveTarget(mainPartName, QString::fromUtf8(child.attribute("Target").value()));
        // The first usable relationship to a part settles its kind and rank; later ones to the
        // same name are dropped.
        if (name.isEmpty() || isPackageMetadata(name) || seen.contains(name.toLower()))
            continue;
        seen.insert(name.toLower());
        // A missing Id reads as an empty string, which collectReferences() never stores, so such a
        // part counts as unreferenced.
        const auto reference = references.first.find(child.attribute("Id").value());
        // With a count of 3, references rank 0 to 2 and an unreferenced fourth relationship gets
        // 7, behind them all.
        const int order = reference != references.first.end()
                              ? reference->second
                              : references.count + index; // unreferenced: after all
        found.push_back({{kind, name}, order});
    }

    // The order of Kind's enumerators is the order of the result, so rearranging them changes what
    // callers get. Stability keeps parts of equal rank, as when two relationships share an Id, in
    // relationship order.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.part.kind != b.part.kind)
            return int(a.part.kind) < int(b.part.kind);
        return a.order < b.order;
    });
    std::vector<Part> parts;
    parts.reserve(found.size());
    for (const Found& each : found)
        parts.push_back(each.part);
    return parts;
}
