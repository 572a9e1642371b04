#pragma once

#include "docx/DocxPackage.h"
#include "docx/Paragraph.h"
#include "docx/StoryParagraphs.h"
#include "docx/XmlPart.h"

#include <QStringList>
#include <QVector>

#include <atomic>
#include <vector>

// A word-processing document held in memory: its package and its parsed parts, the main part
// first and, once asked for, the other parts that hold its text.
class WordDocument {
public:
    WordDocument();
    ~WordDocument();
    WordDocument(const WordDocument&) = delete;
    WordDocument& operator=(const WordDocument&) = delete;

    // A main part whose tree would cost more than maxTreeBytes is refused, before parsing
    // when its markup shows it and otherwise as soon as the parser reaches the limit.
    Result open(const QString& path);
    Result openData(const QByteArray& data);
    // Opening (reading, inflating, parsing) gives up soon after *stop becomes true.
    void setCancelFlag(const std::atomic_bool* stop);

    // The w:p elements that are direct children of w:body, in document order;
    // paragraphs in tables, content controls, text boxes, headers, footers and
    // notes are not among them. The handles change this document, hence not const.
    QVector<Paragraph> bodyParagraphs();

    // The same paragraphs, walked in place (the body-only walk of StoryParagraphs): nothing is
    // held per paragraph. Valid while the document lives and stays open.
    StoryParagraphs::Body paragraphs();

    // Reads the headers, footers, footnotes, endnotes and comments that the main part's
    // relationships name (StoryParts), for units(); once, after opening. Each is bounded as the
    // main part is, and all of them with the main part together: maxTreeBytes of tree,
    // partSizeLimit() inflated. One damaged, over a bound or refused as the main part would be
    // refuses the document; one the package lacks is left out, with its name added to *missing.
    // More than maxStoryParts of them refuse it before any is read.
    Result openStories(QStringList* missing = nullptr);
    // Far beyond any real document: each part costs a read, and one it lacks a line in the log.
    static constexpr int maxStoryParts = 10000;

    // One text of the whole document (StoryParagraphs): read from its first target, written
    // into every one of them, all in part.
    struct Unit {
        QVector<Paragraph> targets;
        XmlPart* part;
    };
    // The units of the main part, then of each part openStories() read, in reading order;
    // after a stop, those found until it was seen.
    QVector<Unit> units();

    // The main part, then those openStories() read; empty until a document is open. save()
    // writes those changed() and copies the others as they are. The main part counts as
    // changed until told otherwise: a paragraph handle does not tell its part it wrote.
    std::vector<XmlPart>& parts() { return m_parts; }

    // What the parsed main part may cost on top of its own bytes: about 8 million
    // elements. A generated report of 100,000 paragraphs with mixed formatting (90 MB of
    // XML) is estimated at two thirds of it.
    static constexpr qint64 maxTreeBytes = qint64(512) * 1024 * 1024;
    // How pugixml parses a part (XmlPart::parseOptions).
    static const unsigned parseOptions;

    // Lets tests exercise the limit on small documents.
    void setTreeLimit(qint64 bytes) { m_treeLimit = bytes; }

    // Saves a copy at path with the parts changed() as they now stand and every other part as
    // it was (DocxPackage::save); a set *stop discards it.
    Result save(const QString& path, const std::atomic_bool* stop = nullptr) const;

    // The package exactly as read at opening.
    const QByteArray& packageBytes() const { return m_package.bytes(); }

private:
    void close();
    Result parseMainPart();
    // Parses part within what the tree budget has left.
    Result parse(XmlPart& part);
    DocxPackage m_package;
    std::vector<XmlPart> m_parts; // the main part first
    const std::atomic_bool* m_stop = nullptr;
    qint64 m_treeLimit = maxTreeBytes;
    qint64 m_treeUsed = 0;
};
