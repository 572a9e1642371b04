/*
 * Opens a Word package, parses its main part and, on request, the parts related to it, then hands
 * out their paragraphs for translation and saves the parts marked as changed. The first element of
 * m_parts is the main part, and an empty list means nothing is open, so an open call must succeed
 * before openStories() or save() can. All parsing goes through parse(), which charges each tree to
 * one shared budget. Paragraphs and units point into the trees held here, so they must not be used
 * after close() or another open.
 */
#include "docx/WordDocument.h"

#include "docx/StopFlag.h"
#include "docx/StoryParagraphs.h"
#include "docx/StoryParts.h"

#include <pugixml.hpp>

namespace {
constexpr qint64 kMiB = 1024 * 1024;
using Kind = Failure::Kind;
} // namespace

const unsigned WordDocument::parseOptions = XmlPart::parseOptions;

WordDocument::WordDocument() = default;
WordDocument::~WordDocument() = default;

void WordDocument::setCancelFlag(const std::atomic_bool* stop) {
    m_stop = stop;
    m_package.setCancelFlag(stop);
}

void WordDocument::close() {
    m_parts.clear();
    m_treeUsed = 0;
}

// The old document is dropped first, so a failed open leaves nothing open instead of the previous
// file.
Result WordDocument::open(const QString& path) {
    close();
    if (Result opened = m_package.openFile(path); !opened)
        return opened;
    return parseMainPart();
}

Result WordDocument::openData(const QByteArray& data) {
    close();
    if (Result opened = m_package.openData(data); !opened)
        return opened;
    return parseMainPart();
}

// Each tree gets what earlier ones left of the limit: with a limit of 100 and 30 used, the next
// may take 70. The count grows only when parsing succeeds.
Result WordDocument::parse(XmlPart& part) {
    qint64 used = 0;
    if (Result parsed = part.parse({m_treeLimit - m_treeUsed, m_treeLimit, m_stop}, &used); !parsed)
        return parsed;
    m_treeUsed += used;
    return {};
}

Result WordDocument::parseMainPart() {
    XmlPart main(m_package.mainPartName(), m_package.takeMainPart(), XmlPart::Role::Main);
    if (Result parsed = parse(main); !parsed)
        return parsed;
    const pugi::xml_node root = main.xml().document_element();
    if (!StoryParagraphs::bodyOf(root))
        return Failure(Kind::NotWordDocument);
    // save() writes only parts marked as changed, so this gets the main part written even if no
    // caller marks it.
    main.setChanged(true);
    m_parts.push_back(std::move(main));
    return {};
}

Result WordDocument::openStories(QStringList* missing) {
    if (m_parts.empty())
        return Failure(Kind::NotOpen);
    // A repeated call replaces the stories instead of adding them twice, and units that pointed to
    // the old ones become invalid.
    m_parts.erase(m_parts.begin() + 1, m_parts.end()); // all but the main part
    XmlPart& main = m_parts.front();
    using Read = DocxPackage::PartRead;
    const QString relationshipsName = StoryParts::relationshipsPartOf(m_package.mainPartName());
    QByteArray relationshipsData;
    QString entry;
    std::optional<Failure> failure;
    switch (m_package.readPart(relationshipsName, DocxPackage::maxSmallPartSize, &relationshipsData,
                               &entry, &failure)) {
    case Read::Missing:
        return {}; // nothing related to the main part
    case Read::TooLarge:
        return Failure(Kind::RelationshipsTooLarge,
                       {relationshipsName, QString::number(DocxPackage::maxSmallPartSize / kMiB)});
    case Read::Failed:
        return *failure;
    case Read::Ok:
        break;
    }
    XmlPart relationships(entry, std::move(relationshipsData));
    if (Result parsed = parse(relationships); !parsed)
        return parsed;

    const Failure stopped(Kind::OpeningStopped);
    const std::vector<StoryParts::Part> parts =
        StoryParts::of(relationships.xml(), main.name(), main.xml(), m_stop);
    // Checked before the list is used, since a stopped search may have returned only some of the
    // parts.
    if (StopFlag::isSet(m_stop))
        return stopped;
    if (parts.size() > size_t(maxStoryParts))
        return Failure(Kind::TooManyStoryParts, {QString::number(maxStoryParts)});
    // Stories are gathered here and join m_parts only once all are parsed, so a failure or stop
    // halfway leaves the main part alone in the list.
    std::vector<XmlPart> stories;
    // The size limit covers the main part and stories together: with a limit of 100 MiB, a main
    // part of 60 and a first story of 30, the next may have 10.
    qint64 textBytes = main.size();
    for (const StoryParts::Part& part : parts) {
        if (StopFlag::isSet(m_stop))
            return stopped;
        QByteArray data;
        QString name;
        switch (m_package.readPart(part.name, m_package.partSizeLimit() - textBytes, &data, &name,
                                   &failure)) {
        // A part that is named but absent is no failure: it is reported if the caller wants the
        // names, and the rest are still read.
        case Read::Missing:
            if (missing)
                missing->append(part.name);
            continue;
        case Read::TooLarge:
            return Failure(Kind::StoriesTooLarge,
                           {QString::number(m_package.partSizeLimit() / kMiB)});
        case Read::Failed:
            return *failure;
        case Read::Ok:
            break;
        }
        textBytes += data.size();
        XmlPart story(std::move(name), std::move(data));
        if (Result parsed = parse(story); !parsed)
            return parsed;
        stories.push_back(std::move(story));
    }
    for (XmlPart& story : stories)
        m_parts.push_back(std::move(story));
    return {};
}

// After a stop the list may be incomplete, with no error to show it, so the caller has to check
// the flag.
QVector<WordDocument::Unit> WordDocument::units() {
    QVector<Unit> units;
    for (XmlPart& part : m_parts) {
        if (StopFlag::isSet(m_stop))
            break;
        for (const StoryParagraphs::Unit& unit : StoryParagraphs::of(part.xml(), m_stop)) {
            // The unit keeps a pointer to its part so that a write-back can mark that part as
            // changed.
            Unit each{{}, &part};
            for (const pugi::xml_node& target : unit.targets)
                each.targets.append(Paragraph(target.internal_object()));
            units.append(each);
        }
    }
    return units;
}

StoryParagraphs::Body WordDocument::paragraphs() {
    return StoryParagraphs::body(m_parts.empty() ? pugi::xml_node() : m_parts.front().xml());
}

QVector<Paragraph> WordDocument::bodyParagraphs() {
    QVector<Paragraph> paragraphs;
    for (const Paragraph p : this->paragraphs())
        paragraphs.append(p);
    return paragraphs;
}

Result WordDocument::save(const QString& path, const std::atomic_bool* stop) const {
    if (m_parts.empty())
        return Failure(Kind::NotOpen);
    QVector<PackageWriter::Part> parts;
    for (const XmlPart& part : m_parts)
        if (part.changed())
            parts.append({part.name(), [&part](PartSink& out) {
                              return part.write(out);
                          }});
    return m_package.save(path, parts, stop);
}
