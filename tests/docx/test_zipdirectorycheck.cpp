#include "docx/DocxPackage.h"
#include "docx/WordDocument.h"
#include "docx/ZipDirectoryCheck.h"
#include "support/DocxBuilder.h"
#include "support/FailureSentence.h"

#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

namespace {

void put(QByteArray* out, quint64 value, int width) {
    for (int i = 0; i < width; ++i)
        out->append(char((value >> (8 * i)) & 0xFF));
}

// How an entry's local header and what follows its data are written.
struct Form {
    bool descriptor = false;            // sizes and checksum follow the data
    bool descriptorSignature = true;    // PK\7\8 before them
    bool localUncompressedSize = false; // Info-ZIP's: that size stays in the local header
    bool zip64 = false;                 // sizes in zip64 extras, 32-bit fields saturated
    QByteArray localName;               // when the local header names the entry otherwise
    QByteArray unicodePath; // the name an Info-ZIP Unicode Path field gives it in the directory
};
// What the central directory says of an entry.
struct Listing {
    QByteArray name;
    quint32 crc = 0;
    quint64 size = 0;
    quint64 offset = 0;
    Form form;
};

// Zip files laid out byte by byte, entries stored, as writers lay them out and as someone
// crafting a package would: every field is the caller's.
class ZipLayout {
public:
    qint64 size() const { return m_bytes.size(); }
    QByteArray bytes() const { return m_bytes; }
    void append(const QByteArray& raw) { m_bytes += raw; }

    Listing add(const QByteArray& name, const QByteArray& data, const Form& form = {}) {
        const Listing listing{
            name,
            quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()))),
            quint64(data.size()), quint64(m_bytes.size()), form};
        const QByteArray localName = form.localName.isEmpty() ? name : form.localName;
        const bool zeros = form.descriptor;
        QByteArray extra;
        if (form.zip64) {
            put(&extra, 1, 2);
            put(&extra, 16, 2);
            put(&extra, zeros ? 0 : listing.size, 8);
            put(&extra, zeros ? 0 : listing.size, 8);
        }
        put(&m_bytes, 0x04034b50, 4);
        put(&m_bytes, form.zip64 ? 45 : 20, 2);
        put(&m_bytes, form.descriptor ? 0x0008 : 0, 2);
        put(&m_bytes, 0, 2);          // stored
        put(&m_bytes, 0x5A210000, 4); // time and date
        put(&m_bytes, zeros ? 0 : listing.crc, 4);
        const quint64 compressedField = form.zip64 ? 0xFFFFFFFF : zeros ? 0 : listing.size;
        const quint64 sizeField = form.zip64                             ? 0xFFFFFFFF
                                  : zeros && !form.localUncompressedSize ? 0
                                                                         : listing.size;
        put(&m_bytes, compressedField, 4);
        put(&m_bytes, sizeField, 4);
        put(&m_bytes, localName.size(), 2);
        put(&m_bytes, extra.size(), 2);
        m_bytes += localName + extra + data;
        if (form.descriptor) {
            if (form.descriptorSignature)
                put(&m_bytes, 0x08074b50, 4);
            put(&m_bytes, listing.crc, 4);
            put(&m_bytes, listing.size, form.zip64 ? 8 : 4);
            put(&m_bytes, listing.size, form.zip64 ? 8 : 4);
        }
        return listing;
    }

    static QByteArray directory(const QVector<Listing>& listings) {
        QByteArray out;
        for (const Listing& listing : listings) {
            const bool zip64 = listing.form.zip64;
            QByteArray extra;
            if (zip64) {
                put(&extra, 1, 2);
                put(&extra, 24, 2);
                put(&extra, listing.size, 8);
                put(&extra, listing.size, 8);
                put(&extra, listing.offset, 8);
            }
            if (!listing.form.unicodePath.isEmpty()) {
                put(&extra, 0x7075, 2);
                put(&extra, 5 + listing.form.unicodePath.size(), 2);
                put(&extra, 1, 1);
                put(&extra,
                    crc32(0, reinterpret_cast<const Bytef*>(listing.name.constData()),
                          uInt(listing.name.size())),
                    4);
                extra += listing.form.unicodePath;
            }
            put(&out, 0x02014b50, 4);
            put(&out, 0x031E, 2);
            put(&out, zip64 ? 45 : 20, 2);
            put(&out, listing.form.descriptor ? 0x0008 : 0, 2);
            put(&out, 0, 2);
            put(&out, 0x5A210000, 4);
            put(&out, listing.crc, 4);
            put(&out, zip64 ? 0xFFFFFFFF : listing.size, 4);
            put(&out, zip64 ? 0xFFFFFFFF : listing.size, 4);
            put(&out, listing.name.size(), 2);
            put(&out, extra.size(), 2);
            put(&out, 0, 2); // comment
            put(&out, 0, 2); // disk
            put(&out, 0, 2); // internal attributes
            put(&out, 0, 4); // external attributes
            put(&out, zip64 ? 0xFFFFFFFF : listing.offset, 4);
            out += listing.name + extra;
        }
        return out;
    }
    static QByteArray endRecord(quint64 entries, quint64 size, quint64 offset,
                                const QByteArray& comment = {}, bool saturated = false) {
        QByteArray out;
        put(&out, 0x06054b50, 4);
        put(&out, 0, 4); // disks
        put(&out, saturated ? 0xFFFF : entries, 2);
        put(&out, saturated ? 0xFFFF : entries, 2);
        put(&out, saturated ? 0xFFFFFFFF : size, 4);
        put(&out, saturated ? 0xFFFFFFFF : offset, 4);
        put(&out, comment.size(), 2);
        return out + comment;
    }
    // The zip64 end record, written at recordOffset, and its locator.
    static QByteArray zip64EndRecords(quint64 entries, quint64 size, quint64 offset,
                                      quint64 recordOffset) {
        QByteArray out;
        put(&out, 0x06064b50, 4);
        put(&out, 44, 8);
        put(&out, 45, 2);
        put(&out, 45, 2);
        put(&out, 0, 4);
        put(&out, 0, 4);
        put(&out, entries, 8);
        put(&out, entries, 8);
        put(&out, size, 8);
        put(&out, offset, 8);
        put(&out, 0x07064b50, 4);
        put(&out, 0, 4);
        put(&out, recordOffset, 8);
        put(&out, 1, 4);
        return out;
    }

    // Appends the directory of these listings and its end records.
    QByteArray closed(const QVector<Listing>& listings, const QByteArray& comment = {},
                      bool zip64 = false) {
        const quint64 offset = quint64(size());
        const QByteArray central = directory(listings);
        m_bytes += central;
        if (zip64)
            m_bytes += zip64EndRecords(quint64(listings.size()), quint64(central.size()), offset,
                                       quint64(size()));
        m_bytes +=
            endRecord(quint64(listings.size()), quint64(central.size()), offset, comment, zip64);
        return m_bytes;
    }

private:
    QByteArray m_bytes;
};

const QByteArray kMain = "word/document.xml";

// A package's parts, with the main part saying text in form: what python-docx needs to
// open it too.
QVector<Listing> addPackage(ZipLayout* zip, const QString& text, const Form& form = {}) {
    const QByteArray types =
        R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/>)"
        R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
    const QByteArray rels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)";
    return {zip->add("[Content_Types].xml", types), zip->add("_rels/.rels", rels),
            zip->add(kMain, DocxBuilder::documentXml(DocxBuilder::paragraph(text)), form)};
}

// A package saying "A", its main part written in form.
QByteArray single(const Form& form, const QByteArray& comment = {}) {
    ZipLayout zip;
    return zip.closed(addPackage(&zip, "A", form), comment, form.zip64);
}

// Package "A", then an entry named otherName holding the main part of "B"; in form.
QByteArray withSecond(const QByteArray& otherName, const Form& form = {}) {
    ZipLayout zip;
    QVector<Listing> listings = addPackage(&zip, "A", form);
    listings.append(
        zip.add(otherName, DocxBuilder::documentXml(DocxBuilder::paragraph("B")), form));
    return zip.closed(listings);
}

// Package "A" with a picture named name in the directory, given unicodePath by its
// Unicode Path field.
QByteArray withPicture(const QByteArray& name, const QByteArray& unicodePath) {
    ZipLayout zip;
    QVector<Listing> listings = addPackage(&zip, "A");
    Form form;
    form.unicodePath = unicodePath;
    listings.append(zip.add(name, DocxBuilder::randomBytes(64, 1), form));
    return zip.closed(listings);
}

// A stored zip as the package's last entry: its end record lies within the last 64 KiB,
// its directory right before it.
QByteArray withInnerZipLast() {
    ZipLayout inner;
    const QByteArray embedded = inner.closed({inner.add("sheet.xml", "<sheet/>")});
    ZipLayout zip;
    QVector<Listing> listings = addPackage(&zip, "A");
    listings.append(zip.add("word/embeddings/package.zip", embedded));
    return zip.closed(listings);
}

// Package B's entries, then A's entries and directory, and A's end record whose comment
// holds B's directory and end record.
QByteArray twoPackagesInOne() {
    ZipLayout zip;
    const QByteArray bDirectory = ZipLayout::directory(addPackage(&zip, "B"));
    const QByteArray aDirectory = ZipLayout::directory(addPackage(&zip, "A"));
    const quint64 aOffset = quint64(zip.size());
    const quint64 bOffset = aOffset + quint64(aDirectory.size()) + 22;
    const QByteArray comment =
        bDirectory + ZipLayout::endRecord(3, quint64(bDirectory.size()), bOffset);
    zip.append(aDirectory);
    zip.append(ZipLayout::endRecord(3, quint64(aDirectory.size()), aOffset, comment));
    return zip.bytes();
}

// Package A's entries, then B's, A's directory and A's end record whose comment holds B's
// directory and end record with B's offsets all short by the length of A's entries, as for
// data prepended to B: readers that place the directory by its size find B, libzip finds
// nothing at B's offset and keeps A.
QByteArray shiftedPackageInComment() {
    ZipLayout zip;
    const QVector<Listing> a = addPackage(&zip, "A");
    const quint64 shift = quint64(zip.size());
    QVector<Listing> b = addPackage(&zip, "B");
    for (Listing& listing : b)
        listing.offset -= shift;
    const QByteArray aDirectory = ZipLayout::directory(a);
    const QByteArray bDirectory = ZipLayout::directory(b);
    const quint64 aOffset = quint64(zip.size());
    const quint64 bOffset = aOffset + quint64(aDirectory.size()) + 22;
    const QByteArray comment =
        bDirectory + ZipLayout::endRecord(3, quint64(bDirectory.size()), bOffset - shift);
    zip.append(aDirectory);
    zip.append(ZipLayout::endRecord(3, quint64(aDirectory.size()), aOffset, comment));
    return zip.bytes();
}

// A whole package B before package A, both closed by their end records.
QByteArray packageBeforePackage() {
    ZipLayout zip;
    zip.closed(addPackage(&zip, "B"));
    return zip.closed(addPackage(&zip, "A"));
}

// Package A whose comment holds what comment() makes of the directory's offset and size
// and of where the comment starts.
QByteArray withComment(
    const std::function<QByteArray(quint64 offset, quint64 size, quint64 commentOffset)>& comment) {
    ZipLayout zip;
    const QByteArray directory = ZipLayout::directory(addPackage(&zip, "A"));
    const quint64 offset = quint64(zip.size());
    zip.append(directory);
    const quint64 commentOffset = offset + quint64(directory.size()) + 22;
    zip.append(ZipLayout::endRecord(3, quint64(directory.size()), offset,
                                    comment(offset, quint64(directory.size()), commentOffset)));
    return zip.bytes();
}

// Package "A" whose end record counts one entry fewer than its directory holds: Python's
// zipfile reads the directory to its size, libzip refuses it.
QByteArray countedShort() {
    ZipLayout zip;
    const QVector<Listing> listings = addPackage(&zip, "A");
    const QByteArray directory = ZipLayout::directory(listings);
    const quint64 offset = quint64(zip.size());
    zip.append(directory);
    zip.append(
        ZipLayout::endRecord(quint64(listings.size() - 1), quint64(directory.size()), offset));
    return zip.bytes();
}

// An entry whose stored bytes hold the main part's whole local record; both are listed.
QByteArray entryInsideAnother() {
    ZipLayout nested;
    const QVector<Listing> parts = addPackage(&nested, "A");
    const QByteArray mainRecord = nested.bytes().mid(int(parts[2].offset));
    ZipLayout zip;
    QVector<Listing> listings = addPackage(&zip, "A");
    listings.removeLast();
    const Listing outer = zip.add("word/media/image1.bin", "head" + mainRecord);
    Listing main = parts[2];
    main.offset = outer.offset + 30 + quint64(outer.name.size()) + 4;
    listings << outer << main;
    return zip.closed(listings);
}

// Package A with an entry of 1 MiB listed `times` times.
QByteArray listedTimes(int times) {
    ZipLayout zip;
    QVector<Listing> listings = addPackage(&zip, "A");
    const Listing big = zip.add("word/media/image1.bin", QByteArray(1024 * 1024, 'x'));
    for (int i = 0; i < times; ++i)
        listings.append(big);
    return zip.closed(listings);
}

// Two listings of the main part's local header, the second under another name.
QByteArray oneHeaderTwoNames() {
    ZipLayout zip;
    QVector<Listing> listings = addPackage(&zip, "A");
    Listing alias = listings.last();
    alias.name = "word/other.xml";
    listings.append(alias);
    return zip.closed(listings);
}

// An entry of the main part of "B" that no listing names, then package "A": prefix bytes.
QByteArray unlistedFirst() {
    ZipLayout zip;
    zip.add(kMain, DocxBuilder::documentXml(DocxBuilder::paragraph("B")));
    return zip.closed(addPackage(&zip, "A"));
}

// Package "A" after bytes that are not a local entry, though they start as one.
QByteArray afterPrefix(const QByteArray& prefix) {
    ZipLayout zip;
    zip.append(prefix);
    return zip.closed(addPackage(&zip, "A"));
}

// Package "A" with entries whose long names take the directory just past the size opening
// reads.
QByteArray withLargeDirectory() {
    ZipLayout zip;
    QVector<Listing> listings = addPackage(&zip, "A");
    const QByteArray stem = "word/media/" + QByteArray(60000, 'x');
    for (int i = 0;
         quint64(i) * quint64(stem.size()) <= quint64(ZipDirectoryCheck::maxDirectoryBytes); ++i)
        listings.append(zip.add(stem + QByteArray::number(i), {}));
    return zip.closed(listings);
}

} // namespace

class TestZipDirectoryCheck : public QObject {
    Q_OBJECT

private slots:
    void readings_data();
    void readings();
};

void TestZipDirectoryCheck::readings_data() {
    QTest::addColumn<QByteArray>("zip");
    QTest::addColumn<QString>("expected"); // empty: opens, and saves a copy

    const QString twoNamed =
        QStringLiteral("文件不是有效的 docx 文档（压缩包中有两个同名条目 %1）");
    const QString twoEnds =
        QStringLiteral("文件不是有效的 docx 文档（压缩包中有不止一个目录结束记录）");
    const QString overlap =
        QStringLiteral("文件不是有效的 docx 文档（压缩包中条目 %1 与 %2 的数据重叠）");
    const QString otherLocalName = QStringLiteral(
        "文件不是有效的 docx 文档（条目 word/document.xml 在本地文件头中名为 word/documenX.xml）");
    const QString notZip = QStringLiteral("文件不是有效的 docx 文档（无法作为 zip 打开）");

    Form descriptors;
    descriptors.descriptor = true;
    Form unsignedDescriptors = descriptors;
    unsignedDescriptors.descriptorSignature = false;
    Form infoZip = descriptors;
    infoZip.localUncompressedSize = true;
    Form zip64;
    zip64.zip64 = true;
    Form streamedZip64 = descriptors;
    streamedZip64.zip64 = true;
    Form renamedLocally;
    renamedLocally.localName = "word/documenX.xml";
    Form renamedWithDescriptors = descriptors;
    renamedWithDescriptors.localName = "word/documenX.xml";

    // As valid writers write them.
    QTest::newRow("stored") << single({}) << "";
    QTest::newRow("deflated, as libzip writes")
        << DocxBuilder::build(DocxBuilder::paragraph("A")) << "";
    QTest::newRow("data descriptors, zeros in the local header") << single(descriptors) << "";
    QTest::newRow("data descriptors without their signature") << single(unsignedDescriptors) << "";
    QTest::newRow("data descriptors, size in the local header (Info-ZIP)") << single(infoZip) << "";
    QTest::newRow("zip64 extras and end records") << single(zip64) << "";
    QTest::newRow("streamed zip64: zeros in the local extra, 64-bit descriptor")
        << single(streamedZip64) << "";
    QTest::newRow("archive comment") << single({}, "made by hand") << "";
    QTest::newRow("comment naming the end record's signature")
        << single({}, "PK\x05\x06 is the end record's signature") << "";
    QTest::newRow("stored zip as the last entry") << withInnerZipLast() << "";
    QTest::newRow("Unicode Path field repeating the name")
        << withPicture("word/media/\xC3\xA9.png", "word/media/\xC3\xA9.png") << "";
    QTest::newRow("bytes before the first entry that are no local header")
        << afterPrefix(QByteArray("PK\x03\x04 and no more")) << "";
    QTest::newRow("Unicode Path field for a name in code page 437")
        << withPicture("word/media/\x82.png", "word/media/\xC3\xA9.png") << "";

    // Where readers disagree.
    QTest::newRow("two entries of the same name")
        << withSecond(kMain) << twoNamed.arg(QString::fromUtf8(kMain));
    QTest::newRow("two entries of the same name, data descriptors")
        << withSecond(kMain, descriptors) << twoNamed.arg(QString::fromUtf8(kMain));
    QTest::newRow("a name holding a NUL byte")
        << withSecond(QByteArray("word/document.xml\0more", 22))
        << QStringLiteral(
               "文件不是有效的 docx 文档（条目名 word/document.xml\\0more 中含有空字节）");
    QTest::newRow("a Unicode Path field holding a NUL byte")
        << withPicture("word/media/\x82.png", QByteArray("word/media/a\0.png", 17))
        << QStringLiteral("文件不是有效的 docx 文档（条目名 word/media/a\\0.png 中含有空字节）");
    QTest::newRow("an unlisted local entry before the listed ones")
        << unlistedFirst()
        << QStringLiteral(
               "文件不是有效的 docx 文档（压缩包中有目录未列出的条目 word/document.xml）");
    QTest::newRow("a directory over 4 MiB")
        << withLargeDirectory() << QStringLiteral("文件中的条目过多：压缩包目录超过 4 MiB");
    QTest::newRow("two names that differ in case only")
        << withSecond("Word/Document.xml") << twoNamed.arg(QStringLiteral("Word/Document.xml"));
    QTest::newRow("an entry listed 400 times")
        << listedTimes(400)
        << QStringLiteral(
               "文件不是有效的 docx 文档（压缩包目录中多次列出条目 word/media/image1.bin）");
    QTest::newRow("one local header listed under two names")
        << oneHeaderTwoNames() << overlap.arg(QString::fromUtf8(kMain), "word/other.xml");
    QTest::newRow("an entry inside another's data")
        << entryInsideAnother() << overlap.arg("word/media/image1.bin", QString::fromUtf8(kMain));
    QTest::newRow("Unicode Path field renaming an entry")
        << withPicture("word/media/image1.png", "word/media/image2.png")
        << QStringLiteral("文件不是有效的 docx 文档（条目 word/media/image1.png 在扩展字段中名为 "
                          "word/media/image2.png）");
    QTest::newRow("Unicode Path field naming another entry")
        << withPicture("word/media/\x82.png", kMain) << twoNamed.arg(QString::fromUtf8(kMain));
    QTest::newRow("local name differs") << single(renamedLocally) << otherLocalName;
    QTest::newRow("local name differs, data descriptors")
        << single(renamedWithDescriptors) << otherLocalName;
    QTest::newRow("another package's directory and end record in the comment")
        << twoPackagesInOne() << twoEnds;
    QTest::newRow("another package in the comment, its offsets shifted")
        << shiftedPackageInComment() << twoEnds;
    QTest::newRow("another package's end record before the real one")
        << packageBeforePackage() << twoEnds;
    QTest::newRow("an empty archive's end record in the comment")
        << withComment([](quint64, quint64, quint64) { return ZipLayout::endRecord(0, 0, 0); })
        << twoEnds;
    QTest::newRow("an end record in the comment for the real directory")
        << withComment([](quint64 offset, quint64 size, quint64) {
               return ZipLayout::endRecord(1, size, offset);
           })
        << twoEnds;
    QTest::newRow("end record counting fewer entries than its directory holds")
        << countedShort() << notZip;
    QTest::newRow("a zip64 locator in the comment")
        << withComment([](quint64 offset, quint64 size, quint64 commentOffset) {
               return ZipLayout::zip64EndRecords(1, size, offset, commentOffset);
           })
        << twoEnds;
}

void TestZipDirectoryCheck::readings() {
    QFETCH(QByteArray, zip);
    QFETCH(QString, expected);

    const QString sizeFault = FailureText::of(ZipDirectoryCheck::sizeFault(zip));
    QCOMPARE(sizeFault.isEmpty() ? FailureText::of(ZipDirectoryCheck::fault(zip)) : sizeFault,
             expected);
    DocxPackage package;
    QString error;
    QCOMPARE(succeeded(package.openData(zip), &error), expected.isEmpty());
    QCOMPARE(error, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath("copy.docx");
    WordDocument document;
    if (!expected.isEmpty()) {
        QVERIFY(!succeeded(document.openData(zip), &error));
        QCOMPARE(error, expected);
        QVERIFY(!succeeded(document.save(copy), &error));
        QVERIFY(!QFile::exists(copy));
        return;
    }
    QVERIFY2(succeeded(document.openData(zip), &error), qPrintable(error));
    QCOMPARE(document.bodyParagraphs().first().text(), QStringLiteral("A"));
    document.bodyParagraphs().first().appendTranslation("T");
    QVERIFY2(succeeded(document.save(copy), &error), qPrintable(error));
    QCOMPARE(DocxBuilder::paragraphTexts(copy), QStringList{"A\nT"});
}

QTEST_GUILESS_MAIN(TestZipDirectoryCheck)
#include "test_zipdirectorycheck.moc"
