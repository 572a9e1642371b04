#pragma once

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

// Makes small, valid .docx packages from XML snippets for tests, and looks
// inside saved ones. Built packages are deterministic: same input, same bytes.
class DocxBuilder {
public:
    // A package with [Content_Types].xml, _rels/.rels, word/document.xml (from
    // documentXml(bodyInnerXml)), word/_rels/document.xml.rels and word/styles.xml.
    // An extra part adds to these or replaces the generated part of the same name.
    // Extra headers, footers, notes, comments and media under word/ get a content
    // type and a document relationship whose Id is their base name ("header1" for
    // word/header1.xml, "image1" for word/media/image1.png).
    static QByteArray build(const QString& bodyInnerXml,
                            const QMap<QString, QByteArray>& extraParts = {});
    static bool write(const QString& path, const QString& bodyInnerXml,
                      const QMap<QString, QByteArray>& extraParts = {});

    // The main part: the declaration (standalone="yes"), w:document with the
    // prefixes w, r, wp, a, pic, mc, wps, v and o declared, and w:body holding
    // bodyInnerXml followed by an empty w:sectPr.
    static QByteArray documentXml(const QString& bodyInnerXml);
    // documentXml's markup before and after the body's content, for parts built in pieces.
    static QByteArray documentHead();
    static QByteArray documentTail();

    // <w:p><w:r><w:t xml:space="preserve">text</w:t></w:r></w:p> with text escaped;
    // "\n" becomes a w:br and "\t" a w:tab between w:t elements.
    static QString paragraph(const QString& text);

    // A zip holding exactly these entries, deflated, in this order: for
    // packages that are broken on purpose.
    static QByteArray zip(const QVector<QPair<QString, QByteArray>>& entries);

    // One entry as stored in a zip file, for byte-for-byte comparisons.
    struct Entry {
        QString name;
        quint16 method = 0;
        quint32 crc = 0;
        quint64 size = 0;
        quint64 compressedSize = 0;
        qint64 mtime = 0;
        quint32 externalAttributes = 0;
        QByteArray extraFields; // id, length and data of each field, central then local
        QByteArray rawData;     // the stored (compressed) bytes
    };
    // The entries in archive order; empty if the file is not a readable zip.
    static QVector<Entry> entries(const QString& docxPath);

    // The uncompressed content of one entry; a null QByteArray if it is absent.
    static QByteArray readEntry(const QString& docxPath, const QString& entryName);
    // The text of each body paragraph of a saved document, as the job reads it; one line
    // "cannot open: <reason>" when it does not open.
    static QStringList paragraphTexts(const QString& docxPath);

    // size bytes of noise, the same for the same seed: media, or files that are no package.
    static QByteArray randomBytes(int size, quint32 seed);

    // The bytes an in-memory zip source holds after zip_close wrote into it; frees the
    // source. Empty when it cannot be read.
    static QByteArray takeBytes(struct zip_source* buffer);
};
