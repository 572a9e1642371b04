/*
 * Assembles .docx packages in memory with libzip and reads saved ones back. build() generates the
 * XML of the fixed parts, lets the caller's parts replace or join them, and passes the ordered
 * list to zip(), which writes into a memory source that takeBytes() copies out and frees. The
 * content types and relationships of extra parts are both looked up in one table of name patterns.
 * The reading methods open the file anew on each call, so nothing is kept between calls.
 */
#include "support/DocxBuilder.h"
#include "support/FailureSentence.h"

#include "docx/WordDocument.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <zip.h>

#include <algorithm>
#include <memory>

namespace {

const char kXmlDeclaration[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
const char kRelationshipType[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// The table below holds only the endings: "header+xml" is appended to this to form the full
// content type.
const char kContentTypePrefix[] = "application/vnd.openxmlformats-officedocument.wordprocessingml.";

// A fixed time keeps built packages byte-identical from run to run.
constexpr time_t kEntryTime = 1704067200; // 2024-01-01

// Closes an archive without writing anything back, so reading a package leaves its file as it was.
// unique_ptr skips the deleter for nullptr, which covers a failed zip_open.
struct ArchiveDiscarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDiscarder>;

// Kinds of extra parts that get a content type and a document relationship.
struct PartKind {
    // Anchored at both ends: word/header1.xml matches, but word/_rels/header1.xml.rels does not
    // and so gets no relationship.
    const char* pattern;
    const char* relationship;
    const char* contentType; // nullptr: covered by a Default extension
};
const PartKind kPartKinds[] = {
    {R"(^word/header\d*\.xml$)", "header", "header+xml"},
    {R"(^word/footer\d*\.xml$)", "footer", "footer+xml"},
    {R"(^word/footnotes\.xml$)", "footnotes", "footnotes+xml"},
    {R"(^word/endnotes\.xml$)", "endnotes", "endnotes+xml"},
    {R"(^word/comments\.xml$)", "comments", "comments+xml"},
    {R"(^word/media/[^/]+$)", "image", nullptr},
};

// The result points into the static table and stays valid. It is nullptr for a name of no listed
// kind; such a part is still packed, but without an Override or a relationship.
const PartKind* kindOf(const QString& name) {
    for (const PartKind& kind : kPartKinds)
        if (QRegularExpression(QString::fromLatin1(kind.pattern)).match(name).hasMatch())
            return &kind;
    return nullptr;
}

// QMap iterates in key order, so the order in which a test inserts its parts does not change the
// bytes. Part names go into the attributes unescaped and must not contain XML special characters.
QByteArray contentTypes(const QMap<QString, QByteArray>& extraParts) {
    QByteArray xml = kXmlDeclaration;
    xml +=
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/>)"
        R"(<Default Extension="png" ContentType="image/png"/>)"
        R"(<Default Extension="jpeg" ContentType="image/jpeg"/>)"
        R"(<Override PartName="/word/document.xml" ContentType=")";
    xml += kContentTypePrefix;
    xml += R"(document.main+xml"/><Override PartName="/word/styles.xml" ContentType=")";
    xml += kContentTypePrefix;
    xml += R"(styles+xml"/>)";
    for (auto it = extraParts.cbegin(); it != extraParts.cend(); ++it) {
        const PartKind* kind = kindOf(it.key());
        // Media has a kind but no contentType, so it relies on the Default entries above: only the
        // extensions png and jpeg are covered.
        if (kind && kind->contentType)
            xml += QStringLiteral(R"(<Override PartName="/%1" ContentType="%2%3"/>)")
                       .arg(it.key(), QLatin1String(kContentTypePrefix),
                            QLatin1String(kind->contentType))
                       .toUtf8();
    }
    return xml + "</Types>";
}

QByteArray relationship(const QString& id, const QString& type, const QString& target) {
    return QStringLiteral(R"(<Relationship Id="%1" Type="%2%3" Target="%4"/>)")
        .arg(id, QLatin1String(kRelationshipType), type, target)
        .toUtf8();
}

QByteArray relationships(const QByteArray& inner) {
    return kXmlDeclaration +
           QByteArray(
               R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)") +
           inner + "</Relationships>";
}

QByteArray documentRelationships(const QMap<QString, QByteArray>& extraParts) {
    QByteArray inner = relationship(QStringLiteral("rIdStyles"), QStringLiteral("styles"),
                                    QStringLiteral("styles.xml"));
    // Targets are relative to word/, and every pattern starts with it, so mid(5) drops those five
    // characters: word/media/image1.png gets the target media/image1.png and the Id image1. Two
    // parts with the same base name would share an Id, so base names must differ.
    for (auto it = extraParts.cbegin(); it != extraParts.cend(); ++it)
        if (const PartKind* kind = kindOf(it.key()))
            inner += relationship(QFileInfo(it.key()).completeBaseName(),
                                  QLatin1String(kind->relationship), it.key().mid(5));
    return relationships(inner);
}

// The smallest set that tells body text from a heading. w:sz counts half-points, so Normal is 11
// pt and Heading1 16 pt; outline level 0 is the topmost.
QByteArray styles() {
    return kXmlDeclaration +
           QByteArray(
               R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
               R"(<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val="22"/></w:rPr></w:rPrDefault></w:docDefaults>)"
               R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)"
               R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/>)"
               R"(<w:basedOn w:val="Normal"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr>)"
               R"(<w:rPr><w:b/><w:sz w:val="32"/></w:rPr></w:style></w:styles>)");
}

// Reads an entry to its end; with ZIP_FL_COMPRESSED in flags it gives the stored bytes, otherwise
// the unpacked content. A null array means failure.
QByteArray readAll(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
    zip_file_t* file = zip_fopen_index(archive, index, flags);
    if (!file)
        return {};
    // Empty but not null, so that an entry without content can be told from one that could not be
    // read.
    QByteArray data("");
    char chunk[64 * 1024];
    zip_int64_t n;
    while ((n = zip_fread(file, chunk, sizeof chunk)) > 0)
        data.append(chunk, int(n));
    // When n is negative the && skips zip_fclose here and the branch below calls it, so the file
    // is closed exactly once on either path.
    const bool ok = n == 0 && zip_fclose(file) == 0;
    if (n != 0)
        zip_fclose(file);
    return ok ? data : QByteArray();
}

// Writes each field as id:length:data; and the length keeps this unambiguous when the data itself
// contains a colon or semicolon. An error count of -1 runs the loop zero times.
QByteArray extraFields(zip_t* archive, zip_uint64_t index) {
    QByteArray fields;
    for (const zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
        const zip_int16_t count = zip_file_extra_fields_count(archive, index, where);
        for (zip_int16_t i = 0; i < count; ++i) {
            zip_uint16_t id = 0;
            zip_uint16_t length = 0;
            const zip_uint8_t* data =
                zip_file_extra_field_get(archive, index, zip_uint16_t(i), &id, &length, where);
            fields += QByteArray::number(id) + ':' + QByteArray::number(length) + ':' +
                      QByteArray(reinterpret_cast<const char*>(data), length) + ';';
        }
    }
    return fields;
}

} // namespace

// The body goes in as given: it must be well-formed and use only the prefixes declared here.
QByteArray DocxBuilder::documentXml(const QString& bodyInnerXml) {
    return kXmlDeclaration +
           QByteArray(
               R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
               R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"
               R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")"
               R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
               R"( xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture")"
               R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")"
               R"( xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape")"
               R"( xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office">)"
               R"(<w:body>)") +
           bodyInnerXml.toUtf8() + "<w:sectPr/></w:body></w:document>";
}

// Cut from an empty document instead of being written out again, so head, content and tail joined
// always equal documentXml(content).
QByteArray DocxBuilder::documentHead() {
    const QByteArray xml = documentXml({});
    return xml.left(xml.indexOf("<w:body>") + int(qstrlen("<w:body>")));
}

QByteArray DocxBuilder::documentTail() {
    const QByteArray xml = documentXml({});
    return xml.mid(xml.indexOf("<w:sectPr/>"));
}

QString DocxBuilder::paragraph(const QString& text) {
    // Escape first: done after the replacements, it would turn the inserted tags into text. "a\nb"
    // ends up as one run with a, a break and b.
    QString inner = text.toHtmlEscaped();
    inner.replace(QLatin1Char('\n'), QLatin1String(R"(</w:t><w:br/><w:t xml:space="preserve">)"));
    inner.replace(QLatin1Char('\t'), QLatin1String(R"(</w:t><w:tab/><w:t xml:space="preserve">)"));
    return QStringLiteral(R"(<w:p><w:r><w:t xml:space="preserve">%1</w:t></w:r></w:p>)").arg(inner);
}

QByteArray DocxBuilder::build(const QString& bodyInnerXml,
                              const QMap<QString, QByteArray>& extraParts) {
    QVector<QPair<QString, QByteArray>> parts = {
        {QStringLiteral("[Content_Types].xml"), contentTypes(extraParts)},
        {QStringLiteral("_rels/.rels"),
         relationships(relationship(QStringLiteral("rId1"), QStringLiteral("officeDocument"),
                                    QStringLiteral("word/document.xml")))},
        {QStringLiteral("word/document.xml"), documentXml(bodyInnerXml)},
        {QStringLiteral("word/_rels/document.xml.rels"), documentRelationships(extraParts)},
        {QStringLiteral("word/styles.xml"), styles()},
    };
    // A replaced part keeps its position in the package, and an empty replacement counts too.
    for (auto& part : parts)
        part.second = extraParts.value(part.first, part.second);
    for (auto it = extraParts.cbegin(); it != extraParts.cend(); ++it) {
        const bool generated = std::any_of(
            parts.cbegin(), parts.cend(), [&](const auto& part) { return part.first == it.key(); });
        // The replaced parts are already in the list. Adding a name twice would make zip_file_add
        // fail, and with it the whole package.
        if (!generated)
            parts.append({it.key(), it.value()});
    }
    return zip(parts);
}

bool DocxBuilder::write(const QString& path, const QString& bodyInnerXml,
                        const QMap<QString, QByteArray>& extraParts) {
    const QByteArray data = build(bodyInnerXml, extraParts);
    QFile file(path);
    // An empty build stops before open(), so an existing file is not truncated for nothing.
    // flush() brings out write errors that QFile's buffer would otherwise hide until the file
    // closes.
    return !data.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(data) == data.size() && file.flush();
}

QByteArray DocxBuilder::zip(const QVector<QPair<QString, QByteArray>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    // A failed open leaves the source with the caller, so it is freed here; freeing nullptr does
    // nothing.
    if (!archive) {
        zip_source_free(buffer);
        return {};
    }
    zip_source_keep(buffer); // read the result after zip_close
    bool ok = true;
    for (const auto& entry : entries) {
        // The last argument 0 means libzip borrows the bytes and does not free them. They are read
        // only in zip_close(), so entries must stay unchanged until then.
        zip_source_t* data = zip_source_buffer(archive, entry.second.constData(),
                                               zip_uint64_t(entry.second.size()), 0);
        const zip_int64_t index =
            data ? zip_file_add(archive, entry.first.toUtf8().constData(), data, ZIP_FL_ENC_UTF_8)
                 : -1;
        // Only a successful add takes over the data source. A repeated entry name also ends up
        // here.
        if (index < 0) {
            zip_source_free(data);
            ok = false;
            break;
        }
        zip_file_set_mtime(archive, zip_uint64_t(index), kEntryTime, 0);
    }
    // A failed zip_close() leaves the archive open. Discarding it drops its own reference to the
    // buffer, and zip_source_free() the one kept above.
    if (!ok || zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(buffer);
        return {};
    }
    return takeBytes(buffer);
}

QByteArray DocxBuilder::takeBytes(zip_source_t* buffer) {
    QByteArray result;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(buffer, &st) == 0 && zip_source_open(buffer) == 0) {
        result.resize(int(st.size));
        // A short read gives an empty result, never a partly filled one.
        if (zip_source_read(buffer, result.data(), st.size) != zip_int64_t(st.size))
            result.clear();
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return result;
}

QVector<DocxBuilder::Entry> DocxBuilder::entries(const QString& docxPath) {
    QVector<Entry> list;
    int code = 0;
    const Archive archive(zip_open(QFile::encodeName(docxPath).constData(), ZIP_RDONLY, &code));
    if (!archive)
        return list;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // One entry without readable metadata empties the whole list, so a caller never gets a
        // shortened one.
        if (zip_stat_index(archive.get(), i, 0, &st) != 0)
            return {};
        Entry entry;
        entry.name = QString::fromUtf8(st.name);
        entry.method = st.comp_method;
        entry.crc = st.crc;
        entry.size = st.size;
        entry.compressedSize = st.comp_size;
        entry.mtime = qint64(st.mtime);
        zip_uint8_t system = 0;
        zip_file_get_external_attributes(archive.get(), i, 0, &system, &entry.externalAttributes);
        entry.extraFields = extraFields(archive.get(), i);
        // Compressed bytes differ when an entry was packed again with other settings, even if its
        // content is the same.
        entry.rawData = readAll(archive.get(), i, ZIP_FL_COMPRESSED);
        list.append(entry);
    }
    return list;
}

QByteArray DocxBuilder::readEntry(const QString& docxPath, const QString& entryName) {
    int code = 0;
    const Archive archive(zip_open(QFile::encodeName(docxPath).constData(), ZIP_RDONLY, &code));
    if (!archive)
        return {};
    // The name must match in full, with folders and letter case.
    const zip_int64_t index = zip_name_locate(archive.get(), entryName.toUtf8().constData(), 0);
    return index < 0 ? QByteArray() : readAll(archive.get(), zip_uint64_t(index), 0);
}

QStringList DocxBuilder::paragraphTexts(const QString& docxPath) {
    WordDocument doc;
    QString error;
    // The reason comes back as the only line, so a test comparing texts shows it in its failure
    // message.
    if (!succeeded(doc.open(docxPath), &error))
        return {QStringLiteral("cannot open: ") + error};
    QStringList out;
    for (const Paragraph& p : doc.bodyParagraphs())
        out << p.text();
    return out;
}

// One draw from 0 to 255 per byte fills the whole array, which is why it can start uninitialized.
QByteArray DocxBuilder::randomBytes(int size, quint32 seed) {
    QRandomGenerator generator(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (char& c : data)
        c = char(generator.bounded(256));
    return data;
}
