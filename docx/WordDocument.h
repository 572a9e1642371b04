#pragma once

#include "docx/DocxPackage.h"
#include "docx/Paragraph.h"

#include <QCoreApplication>

#include <QStringList>
#include <QVector>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace pugi {
class xml_document;
struct xml_node_struct;
} // namespace pugi

// A word-processing document held in memory: its package, its parsed main part and, once
// asked for, the other parts that hold its text.
class WordDocument {
    Q_DECLARE_TR_FUNCTIONS(WordDocument)

public:
    WordDocument();
    ~WordDocument();
    WordDocument(const WordDocument&) = delete;
    WordDocument& operator=(const WordDocument&) = delete;

    // Errors are short Chinese reasons meant for the user's log. A main part whose tree
    // would cost more than maxTreeBytes is refused, before parsing when its markup shows
    // it and otherwise as soon as the parser reaches the limit.
    bool open(const QString& path, QString* error);
    bool openData(const QByteArray& data, QString* error);
    // Opening (reading, inflating, parsing) gives up soon after *stop becomes true.
    void setCancelFlag(const std::atomic_bool* stop);

    // The w:p elements that are direct children of w:body, in document order;
    // paragraphs in tables, content controls, text boxes, headers, footers and
    // notes are not among them. The handles change this document, hence not const.
    QVector<Paragraph> bodyParagraphs();

    // The same paragraphs, walked in place: nothing is held per paragraph. Valid while
    // the document lives and stays open.
    class ParagraphRange {
    public:
        class iterator {
        public:
            explicit iterator(pugi::xml_node_struct* at)
                : m_at(at) {}
            Paragraph operator*() const { return Paragraph(m_at); }
            iterator& operator++(); // to the next sibling of the same name
            bool operator!=(const iterator& other) const { return m_at != other.m_at; }

        private:
            pugi::xml_node_struct* m_at;
        };
        explicit ParagraphRange(pugi::xml_node_struct* first)
            : m_first(first) {}
        iterator begin() const { return iterator(m_first); }
        iterator end() const { return iterator(nullptr); }

    private:
        pugi::xml_node_struct* m_first;
    };
    ParagraphRange paragraphs();

    // Reads the headers, footers, footnotes, endnotes and comments that the main part's
    // relationships name (StoryParts), for units(); once, after opening. Each is bounded as the
    // main part is, and all of them with the main part together: maxTreeBytes of tree,
    // partSizeLimit() inflated. One damaged, over a bound or refused as the main part would be
    // refuses the document; one the package lacks is left out, with its name added to *missing.
    // More than maxStoryParts of them refuse it before any is read.
    bool openStories(QString* error, QStringList* missing = nullptr);
    // Far beyond any real document: each part costs a read, and one it lacks a line in the log.
    static constexpr int maxStoryParts = 10000;

    // One text of the whole document (StoryParagraphs): read from its first target, written
    // into every one of them.
    struct Unit {
        QVector<Paragraph> targets;
        int story; // the index of its part among those openStories() read; -1: the main part
    };
    // The units of the main part, then of each part openStories() read, in reading order;
    // after a stop, those found until it was seen.
    QVector<Unit> units();
    // Has save() write that part (-1: the main part); the parts not marked are copied as they
    // are. The main part is written whether marked or not until onlyMarkedMainPart() is called.
    void markTranslated(int story);
    // From now on save() copies the main part as it was read unless markTranslated(-1) is
    // called: a run that translates nothing in it leaves it byte for byte.
    void onlyMarkedMainPart() { m_mainWritten = false; }

    // What the parsed main part may cost on top of its own bytes: about 8 million
    // elements. A generated report of 100,000 paragraphs with mixed formatting (90 MB of
    // XML) is estimated at two thirds of it.
    static constexpr qint64 maxTreeBytes = qint64(512) * 1024 * 1024;
    // How pugixml parses the main part.
    static const unsigned parseOptions;

    // Lets tests exercise the limit on small documents.
    void setTreeLimit(qint64 bytes) { m_treeLimit = bytes; }

    // The main part as it now stands, as UTF-8, into out; false if out took no more.
    bool writeMainPart(PartSink& out) const;
    // Saves a copy at path with the main part and the parts markTranslated() as they now
    // stand and every other part as it was (DocxPackage::save); a set *stop discards it.
    bool save(const QString& path, QString* error, const std::atomic_bool* stop = nullptr) const;

    // The package exactly as read at opening.
    const QByteArray& packageBytes() const { return m_package.bytes(); }

private:
    struct Story {
        QString name;      // of its entry
        QByteArray buffer; // what the tree points into: outlives xml
        std::unique_ptr<pugi::xml_document> xml;
        bool translated = false;
    };

    void close();
    bool parseMainPart(QString* error);
    // Parses buffer in place as the text's parts are parsed, within what the tree budget
    // has left; name is that of the part, empty for the main part.
    bool parsePart(QByteArray& buffer, const QString& name, pugi::xml_document* xml,
                   QString* error);
    DocxPackage m_package;
    QByteArray m_buffer; // the main part's text, which the tree points into: outlives m_xml
    std::unique_ptr<pugi::xml_document> m_xml;
    pugi::xml_node_struct* m_body = nullptr;
    std::string m_paragraphName; // "w:p"
    const std::atomic_bool* m_stop = nullptr;
    qint64 m_treeLimit = maxTreeBytes;
    qint64 m_treeUsed = 0;
    std::vector<Story> m_stories;
    bool m_mainWritten = true;
};
