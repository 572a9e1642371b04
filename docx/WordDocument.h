#pragma once

#include "docx/DocxPackage.h"
#include "docx/Paragraph.h"

#include <QVector>

#include <memory>

// A word-processing document held in memory: its package and its parsed main part.
class WordDocument {
public:
    WordDocument();
    ~WordDocument();
    WordDocument(const WordDocument&) = delete;
    WordDocument& operator=(const WordDocument&) = delete;

    // Errors are short Chinese reasons meant for the user's log.
    bool open(const QString& path, QString* error);
    bool openData(const QByteArray& data, QString* error);

    // The w:p elements that are direct children of w:body, in document order;
    // paragraphs in tables, content controls, text boxes, headers, footers and
    // notes are not among them.
    QVector<Paragraph> bodyParagraphs() const;

    // Saves a copy at path (DocxPackage::saveWithMainPart); a set *stop discards it.
    bool save(const QString& path, QString* error, const std::atomic_bool* stop = nullptr) const;

private:
    bool parseMainPart(QString* error);
    DocxPackage m_package;
    QByteArray m_buffer; // the main part's text, which the tree points into: outlives m_xml
    std::unique_ptr<pugi::xml_document> m_xml;
    pugi::xml_node m_body;
};
