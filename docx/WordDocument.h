#pragma once

#include "docx/DocxPackage.h"
#include "docx/Paragraph.h"
#include "docx/ParsedText.h"

#include <QVector>

#include <atomic>
#include <memory>
#include <string>

namespace pugi {
class xml_document;
class xml_writer;
struct xml_node_struct;
} // namespace pugi
class TreeArena;

// A word-processing document held in memory: its package and its parsed main part.
class WordDocument {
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
            iterator(pugi::xml_node_struct* at, const ParsedText* source)
                : m_at(at)
                , m_source(source) {}
            Paragraph operator*() const { return Paragraph(m_at, m_source); }
            iterator& operator++(); // to the next sibling of the same name
            bool operator!=(const iterator& other) const { return m_at != other.m_at; }

        private:
            pugi::xml_node_struct* m_at;
            const ParsedText* m_source;
        };
        ParagraphRange(pugi::xml_node_struct* first, const ParsedText* source)
            : m_first(first)
            , m_source(source) {}
        iterator begin() const { return iterator(m_first, m_source); }
        iterator end() const { return iterator(nullptr, m_source); }

    private:
        pugi::xml_node_struct* m_first;
        const ParsedText* m_source;
    };
    ParagraphRange paragraphs();

    // What the parsed main part may cost on top of its own bytes: about 8 million
    // elements. A generated report of 100,000 paragraphs with mixed formatting (90 MB of
    // XML) is estimated at two thirds of it.
    static constexpr qint64 maxTreeBytes = qint64(512) * 1024 * 1024;
    // How pugixml parses the main part.
    static const unsigned parseOptions;

    // Lets tests exercise the limit on small documents.
    void setTreeLimit(qint64 bytes) { m_treeLimit = bytes; }
    // How much of the main part's text saveAndClose() gives back at a time; from parts of
    // this size on. Lets tests exercise it on small documents.
    static constexpr qint64 giveBackBytes = 1024 * 1024;
    void setGiveBackBytes(qint64 bytes) { m_giveBackBytes = bytes; }

    // Saves a copy at path (DocxPackage::saveWithMainPart); a set *stop discards it.
    bool save(const QString& path, QString* error, const std::atomic_bool* stop = nullptr) const;
    // The same copy, for a document's last save: the main part's text goes back to the
    // system as it is written, while the copy is compressed. The document is closed
    // afterwards, whatever the outcome.
    bool saveAndClose(const QString& path, QString* error, const std::atomic_bool* stop = nullptr);

    // The package exactly as read at opening.
    const QByteArray& packageBytes() const { return m_package.bytes(); }

private:
    // Parts from this size get a TreeArena, of at most the second size.
    static constexpr qint64 arenaMinimumBytes = 1024 * 1024;
    static constexpr qint64 arenaMaximumBytes = qint64(256) * 1024 * 1024;

    void close();
    bool parseMainPart(QString* error);
    void writeGivingBack(pugi::xml_writer& out);
    DocxPackage m_package;
    std::unique_ptr<TreeArena> m_arena; // where a large part's tree lives: outlives m_xml
    QByteArray m_buffer;     // the main part's text, which the tree points into: outlives m_xml
    ParsedText m_parsedText; // m_buffer, if the tree was parsed from it (UTF-8 is)
    std::unique_ptr<pugi::xml_document> m_xml;
    pugi::xml_node_struct* m_body = nullptr;
    std::string m_paragraphName; // "w:p"
    const std::atomic_bool* m_stop = nullptr;
    qint64 m_treeLimit = maxTreeBytes;
    qint64 m_giveBackBytes = giveBackBytes;
};
