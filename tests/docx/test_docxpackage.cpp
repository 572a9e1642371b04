/*
 * Tests opening and saving docx packages on archives made to order. The helpers build a valid
 * package and then damage chosen header fields, vary how entries are stored, or have the zip
 * command pack it again; the slots open the result from memory or from a file and check the exact
 * reason or the saved copy. Each run of a slot works in a fresh temporary folder, so a listing of
 * that folder shows whether a failed or stopped save left something behind. The full-disk test
 * starts this same executable again as a child process.
 */
#include "docx/DocxTestUtil.h"
#include "support/FailureSentence.h"
#include "support/SystemProbe.h"
#include "support/ZipPatch.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <thread>

#include <unistd.h>

using SystemProbe::bytesWritten;
using SystemProbe::readFile;

namespace {

// data deflated raw, as a zip entry holds it, at level.
QByteArray rawDeflate(const QByteArray& data, int level) {
    // Negative window bits make zlib leave out its own header and trailer, which a zip entry does
    // not have.
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() gives the worst case for these settings, so the single deflate() call with
    // Z_FINISH has room to complete; the array is cut to the real length afterwards.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return out;
}

using Parts = QVector<QPair<QString, QByteArray>>;

// Declares /word/main.xml as the main document, so a package with this part and no package
// relationships shows whether the content types are consulted.
const QByteArray kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Override PartName="/word/main.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";

// The TargetMode attribute is written when a mode is given; without it a relationship points
// inside the package.
QByteArray rels(const QByteArray& target, const QByteArray& mode = {}) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
           R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target=")" +
           target + '"' + (mode.isEmpty() ? QByteArray() : " TargetMode=\"" + mode + '"') +
           "/></Relationships>";
}

// Works on its own copy, so one valid package can serve many rows. Changing the local and the
// central header together keeps them in agreement, which lets a test reach checks that come after
// their comparison; changing one alone tests the comparison itself.
QByteArray patched(QByteArray zip, const ZipPatch::Field& field,
                   const std::function<quint32(quint32)>& change, bool local = true,
                   bool central = true) {
    ZipPatch::patch(&zip, "word/document.xml", field, change, local, central);
    return zip;
}

// Replaces the name wherever it occurs, in the local header and in the central directory. from and
// to must have the same length, or the offsets and lengths recorded in the archive would no longer
// fit.
QByteArray renamed(QByteArray zip, const QByteArray& from, const QByteArray& to) {
    zip.replace(from, to);
    return zip;
}

QByteArray withMainPart(const QByteArray& xml) {
    return DocxBuilder::build({}, {{"word/document.xml", xml}});
}

// flush() pushes out what QFile still buffers, so a write that fails late gives false here instead
// of being lost when the file closes.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
}

// Gives some entries a storage different from the builder's defaults, so that
// copying them unchanged is a real test: stored instead of deflated, an extra
// field, Unix permissions in the external attributes.
bool varyStorage(const QString& path) {
    // The three entries must exist already. A lookup that fails gives a negative index, and the
    // chain below tests for that before an index is cast to unsigned and used.
    int code = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), 0, &code);
    if (!archive)
        return false;
    const zip_uint8_t extra[] = {1, 2, 3, 4};
    const zip_int64_t image = zip_name_locate(archive, "word/media/image1.png", 0);
    const zip_int64_t header = zip_name_locate(archive, "word/header1.xml", 0);
    const zip_int64_t styles = zip_name_locate(archive, "word/styles.xml", 0);
    // The conditions run left to right and stop at the first failure. The permissions sit in the
    // upper 16 bits of the external attributes, hence the shift: 0100640 is a regular file with
    // mode 0640.
    const bool ok =
        image >= 0 && header >= 0 && styles >= 0 &&
        zip_set_file_compression(archive, zip_uint64_t(image), ZIP_CM_STORE, 0) == 0 &&
        zip_file_extra_field_set(archive, zip_uint64_t(header), 0xCAFE, ZIP_EXTRA_FIELD_NEW, extra,
                                 sizeof extra, ZIP_FL_CENTRAL | ZIP_FL_LOCAL) == 0 &&
        zip_file_set_external_attributes(archive, zip_uint64_t(styles), 0, ZIP_OPSYS_UNIX,
                                         0100640u << 16) == 0;
    // libzip writes the changes in zip_close(). When that fails the archive is still open and has
    // to be discarded, or it would leak.
    if (!ok || zip_close(archive) != 0) {
        zip_discard(archive);
        return false;
    }
    return true;
}

// Gives the first entry's local header an extra field of two bytes, which no reader can
// parse, and moves everything behind it along.
QByteArray withBrokenLocalExtra(QByteArray zip) {
    // Offsets are those of the zip format: a local header has 30 fixed bytes, with the name length
    // at 26 and the extra length at 28, followed by the name, the extra data and the content. An
    // extra record starts with four bytes of id and size, so two bytes cannot form one.
    const auto field = [&zip](int at, int width) {
        return ZipPatch::read(zip, at, width);
    };
    const auto store = [&zip](int at, int width, quint32 value) {
        ZipPatch::write(&zip, at, width, value);
    };
    const int nameLength = int(field(26, 2));
    const int extraLength = int(field(28, 2));
    // The bytes go in behind the extra data already there, just before the entry's content, and
    // the recorded length grows with them.
    zip.insert(30 + nameLength + extraLength, "\x01\x02", 2);
    store(28, 2, quint32(extraLength + 2));
    const int end = zip.lastIndexOf("PK\x05\x06");
    // The end record still holds the directory's old offset, so the walk starts two bytes further
    // on. A directory record is 46 bytes plus name, extra data and comment. Its field at 42 is the
    // offset of the local header: the first entry's is 0 and stays, the others move by 2.
    for (int at = int(field(end + 16, 4)) + 2; zip.mid(at, 4) == "PK\x01\x02";
         at += 46 + int(field(at + 28, 2) + field(at + 30, 2) + field(at + 32, 2)))
        if (field(at + 42, 4) > 0)
            store(at + 42, 4, field(at + 42, 4) + 2);
    // Corrected last, because the walk above starts from the old value.
    store(end + 16, 4, field(end + 16, 4) + 2);
    return zip;
}

// An XML part padded with trailing white space to exactly size bytes.
QByteArray paddedTo(QByteArray xml, int size) {
    // White space after the root element leaves the XML well formed, so size is the one thing that
    // changes. xml must not be longer than size: a negative count adds no padding, and the result
    // would miss the wanted length.
    return xml + QByteArray(size - xml.size(), ' ');
}

// How Info-ZIP's zip writes an archive.
struct ZipRun {
    QStringList options;
    // Into a pipe zip cannot go back to fill in a header once the data is written, so checksum and
    // sizes follow the data in a descriptor.
    bool toPipe = false;
};

// The builder's package around paragraph "zipped", packed again by the zip command.
QByteArray zippedBy(const ZipRun& run, const QString& scratch) {
    // Writes the package, unpacks it into a folder tree and lets zip pack that tree. A failure on
    // the way gives an empty array, which the caller checks before using the result.
    const QString source = QDir(scratch).filePath("source.docx");
    if (!DocxBuilder::write(source, DocxBuilder::paragraph("zipped")))
        return {};
    const QString tree = QDir(scratch).filePath("tree");
    for (const DocxBuilder::Entry& entry : DocxBuilder::entries(source)) {
        const QString file = QDir(tree).filePath(entry.name);
        // Entry names contain folders, as in word/document.xml, so the folder has to exist before
        // the file can be written.
        if (!QDir().mkpath(QFileInfo(file).absolutePath()) ||
            !writeFile(file, DocxBuilder::readEntry(source, entry.name)))
            return {};
    }
    QProcess zip;
    // Run inside the tree, zip records names relative to it, as a package needs them. The output
    // lies beside the tree, so the archive does not take itself in.
    zip.setWorkingDirectory(tree);
    const QString out = run.toPipe ? QStringLiteral("-") : QDir(scratch).filePath("out.zip");
    // -X: no extra attributes; -D: no folder entries.
    zip.start(QStringLiteral("zip"),
              QStringList{"-q", "-X", "-D", "-r"} + run.options + QStringList{out, "."});
    // A time-out after two minutes, a crash and a non-zero exit code all count as failure.
    if (!zip.waitForFinished(120000) || zip.exitStatus() != QProcess::NormalExit ||
        zip.exitCode() != 0)
        return {};
    return run.toPipe ? zip.readAllStandardOutput() : readFile(out);
}

// Hidden and system entries are listed too, so a temporary file under a dotted name would not go
// unnoticed.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot |
                                  QDir::System);
}

} // namespace

// Lets QFETCH carry these types through a QVariant. The macro specializes a template in the global
// namespace, so it has to stand outside the unnamed one.
Q_DECLARE_METATYPE(Parts)
Q_DECLARE_METATYPE(ZipRun)

// Opening packages (what is refused, which part is the main one) and saving copies of them
// (what is kept, what a failed or stopped save leaves behind).
class TestDocxPackage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void openFailures_data();
    void openFailures();
    void openPathFailures_data();
    void openPathFailures();
    void partSizeLimit_data();
    void partSizeLimit();
    void mainPartLocation_data();
    void mainPartLocation();
    void writtenByInfoZip_data();
    void writtenByInfoZip();
    void stopBeforeOpening_data();
    void stopBeforeOpening();

    void saveKeepsEverythingElse_data();
    void saveKeepsEverythingElse();
    void savePermissions();
    void saveFailures_data();
    void saveFailures();
    void sourceMayChangeAfterOpening_data();
    void sourceMayChangeAfterOpening();
    void saveIntoReadOnlyFolder();
    void stopBeforeTheSave();
    void stopWhileWriting();
    void saveReplacesThePartsGiven();
    void saveDropsTheArchiveComment();
    void saveOnAFullDisk();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Assigning a new folder destroys the old object, which removes the previous folder with its
    // contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before every test function and again for each data row, so no row sees files
// of another.
void TestDocxPackage::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}
// Each row breaks a package in one way. The reason is compared by its beginning, because some
// messages go on with details, such as the parser's own words after the colon.
void TestDocxPackage::openFailures_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected"); // start of the reason

    const QByteArray valid = DocxBuilder::build(DocxBuilder::paragraph("text"));
    const QString notZip = QStringLiteral("文件不是有效的 docx 文档（无法作为 zip 打开）");
    const QByteArray root =
        R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)";

    QTest::newRow("empty") << QByteArray() << "文件为空";
    QTest::newRow("random bytes") << DocxBuilder::randomBytes(4096, 42) << notZip;
    // The end record stands at the very end of a zip, so half the file has lost it. The next row
    // cuts 10 of its 22 bytes, leaving a record that is found but incomplete.
    QTest::newRow("truncated zip") << valid.left(valid.size() / 2) << notZip;
    QTest::newRow("zip without its end record") << valid.left(valid.size() - 10) << notZip;
    // Encrypted Word documents and old .doc files share this container format, so one message has
    // to name both.
    QTest::newRow("OLE compound file")
        << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") + QByteArray(1024, '\0')
        << "文件是加密的 Word 文档或旧版 .doc 格式，仅支持 .docx";
    // The local header alone is changed: it claims one byte more than the directory, and an
    // archive that contradicts itself is refused.
    QTest::newRow("headers disagree")
        << patched(
               valid, ZipPatch::size, [](quint32 size) { return size + 1; }, true, false)
        << notZip;
    // Both names are 17 bytes long, so the rename shifts nothing. The builder adds a
    // word/document.xml of its own, which makes the renamed entry the second of that name.
    QTest::newRow("two entries with the main part's name")
        << renamed(DocxBuilder::build({}, {{"word/documenX.xml", "<x/>"}}), "word/documenX.xml",
                   "word/document.xml")
        << "文件不是有效的 docx 文档（压缩包中有两个同名条目 word/document.xml）";
    // The relationship names a part that is not in the archive, and the usual location is empty
    // too.
    QTest::newRow("no main part") << DocxBuilder::zip({{"[Content_Types].xml", "<Types/>"},
                                                       {"_rels/.rels", rels("word/document.xml")}})
                                  << "文档中缺少正文部分 word/document.xml";
    // Bit 0 of the general purpose flags marks an entry as encrypted. The content is still plain,
    // so the refusal must come from the flag.
    QTest::newRow("encrypted main part")
        << patched(valid, ZipPatch::flags, [](quint32 flags) { return flags | 1; })
        << "文档已加密或受密码保护";
    // Both headers carry the same wrong checksum and so agree with each other; the damage shows
    // once the content is inflated and summed.
    QTest::newRow("checksum mismatch")
        << patched(valid, ZipPatch::crc, [](quint32 crc) { return crc ^ 1; })
        << "正文 word/document.xml 已损坏";
    QTest::newRow("malformed XML")
        << withMainPart(root + "<w:body><w:p></w:body></w:document>") << "正文 XML 格式错误：";
    QTest::newRow("empty main part") << withMainPart({}) << "正文 XML 格式错误：";
    // Apart from the declaration this would be an ordinary document. It is refused for having a
    // DOCTYPE at all, before the entity in its text could matter.
    QTest::newRow("DOCTYPE")
        << withMainPart(R"(<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY e "boom">]>)" +
                        root + "<w:body><w:p><w:r><w:t>&e;</w:t></w:r></w:p></w:body></w:document>")
        << "文档包含 DOCTYPE 声明，已拒绝";
    QTest::newRow("not a word-processing document")
        << withMainPart(R"(<workbook xmlns="urn:other"><body/></workbook>)")
        << "正文部分不是 Word 文档";
    // Prefix and element names are those of a real document and the namespace URI alone differs,
    // so a check by prefixed name would let this through.
    QTest::newRow("root in another namespace")
        << withMainPart(R"(<w:document xmlns:w="urn:other"><w:body/></w:document>)")
        << "正文部分不是 Word 文档";
    QTest::newRow("no body") << withMainPart(root + "</w:document>") << "正文部分不是 Word 文档";
    // libzip's strict check refuses it, and so must the one that knows data descriptors:
    // the save could not copy the entry.
    QTest::newRow("local extra field that cannot be parsed")
        << withBrokenLocalExtra(valid) << notZip;
    // One byte past the limit. The limit itself is allowed: mainPartLocation_data() has a row
    // padded to exactly that size, and it opens.
    const int overSmallLimit = int(DocxPackage::maxSmallPartSize) + 1;
    QTest::newRow("relationships over 4 MiB")
        << DocxBuilder::build(
               {}, {{"_rels/.rels", paddedTo(rels("word/document.xml"), overSmallLimit)}})
        << "文档结构部分 _rels/.rels 过大（超过 4 MiB）";
    QTest::newRow("content types over 4 MiB")
        << DocxBuilder::build({},
                              {{"[Content_Types].xml", paddedTo(kContentTypes, overSmallLimit)}})
        << "文档结构部分 [Content_Types].xml 过大（超过 4 MiB）";
}
// Opens the same bytes from memory and from a file and demands the same reason both ways, so the
// two entrances cannot drift apart in what they refuse.
void TestDocxPackage::openFailures() {
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);

    WordDocument fromMemory;
    QString error;
    QVERIFY(!succeeded(fromMemory.openData(data), &error));
    QVERIFY2(error.startsWith(expected), qPrintable(error));
    // A refused document must not expose paragraphs from a partly read package.
    QVERIFY(fromMemory.bodyParagraphs().isEmpty());

    const QString file = path("input.docx");
    QVERIFY(writeFile(file, data));
    WordDocument fromFile;
    QString fileError;
    QVERIFY(!succeeded(fromFile.open(file), &fileError));
    QCOMPARE(fileError, error);
    // After a failed opening there is nothing to save: the call has to fail and must not create
    // the target.
    QVERIFY(!succeeded(fromFile.save(path("out.docx")), &error));
    QVERIFY(!QFile::exists(path("out.docx")));
}
void TestDocxPackage::openPathFailures_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing file") << "missing.docx"
                                  << "文件不存在";
    QTest::newRow("folder") << "folder.docx"
                            << "所选路径是文件夹";
    QTest::newRow("larger than the package cap") << "huge.docx"
                                                 << "文件过大";
}
void TestDocxPackage::openPathFailures() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // The files are prepared for every row, and the row's name picks one; missing.docx is the name
    // that is not created. The folder carries a .docx name too, so the extension cannot give the
    // answer.
    QVERIFY(QDir(m_dir->path()).mkdir("folder.docx"));
    QFile huge(path("huge.docx")); // sparse: costs no disk
    // One byte over the cap. Growing the file by resize() gives it that length without writing the
    // content.
    QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(DocxPackage::maxPackageSize + 1));
    huge.close();

    WordDocument document;
    QString error;
    QVERIFY(!succeeded(document.open(path(name)), &error));
    QVERIFY2(error.startsWith(expected), qPrintable(error));
}
// The limit applies to the size of the part's XML, not to the length of its text, so the boundary
// is measured on the document the builder makes. With that size as the limit it opens; with one
// byte less it is refused.
void TestDocxPackage::partSizeLimit_data() {
    QTest::addColumn<int>("textLength");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<bool>("declaredSizeLies");
    QTest::addColumn<QString>("expected"); // empty: opens

    const int length = 100000;
    const qint64 size =
        DocxBuilder::documentXml(DocxBuilder::paragraph(QString(length, 'a'))).size();
    QTest::newRow("exactly at the limit") << length << size << false << "";
    QTest::newRow("one byte over")
        << length << size - 1 << false << QStringLiteral("正文过大（超过 %1 字节）").arg(size - 1);
    // The directory says 100 bytes; the inflater must still stop at the limit.
    QTest::newRow("declared size lies")
        << length << size / 2 << true << QStringLiteral("正文过大（超过 %1 字节）").arg(size / 2);
    // Under the limit, the part is read whole however short the directory says it is.
    QTest::newRow("declared size lies, under the limit") << length << size << true << "";
    // 1100000 letters pass 1048576 bytes even without the markup around them. A limit of whole MiB
    // is worded as such in the message, the odd ones above in bytes.
    QTest::newRow("limit in MiB") << 1100000 << qint64(1024 * 1024) << false
                                  << "正文过大（超过 1 MiB）";
    QTest::newRow("default limit") << length << DocxPackage::maxPartSize << false << "";
}
void TestDocxPackage::partSizeLimit() {
    QFETCH(int, textLength);
    QFETCH(qint64, limit);
    QFETCH(bool, declaredSizeLies);
    QFETCH(QString, expected);

    QByteArray data = DocxBuilder::build(DocxBuilder::paragraph(QString(textLength, 'a')));
    if (declaredSizeLies)
        ZipPatch::patch(&data, "word/document.xml", ZipPatch::size, [](quint32) { return 100; });
    // The limit is set before opening, because openData() is the call expected to refuse the part.
    DocxPackage package;
    package.setPartSizeLimit(limit);
    QString error;
    // Success is expected exactly when the row gives no reason, and the next check then also
    // demands that the error stays empty.
    QCOMPARE(succeeded(package.openData(data), &error), expected.isEmpty());
    QCOMPARE(error, expected);
    // Comparing the whole part shows that a declared size of 100 did not cut it short.
    if (expected.isEmpty())
        QCOMPARE(package.takeMainPart(),
                 DocxBuilder::documentXml(DocxBuilder::paragraph(QString(textLength, 'a'))));
}
// Where a part other than word/document.xml is the main one, a decoy usually sits at that default
// place, so falling back too early would show in the text.
void TestDocxPackage::mainPartLocation_data() {
    QTest::addColumn<Parts>("parts");
    QTest::addColumn<QString>("expected");

    const QByteArray document = DocxBuilder::documentXml(DocxBuilder::paragraph("main"));
    const QByteArray decoy = DocxBuilder::documentXml(DocxBuilder::paragraph("decoy"));
    QTest::newRow("package relationship") << Parts{{"_rels/.rels", rels("/word/main.xml")},
                                                   {"word/document.xml", decoy},
                                                   {"word/main.xml", document}}
                                          << "word/main.xml";
    // Resolved step by step: into word, back to the root, into word again, and %20 becomes a
    // space, which gives the entry name "word/my main.xml".
    QTest::newRow("relative target with dot segments and escapes")
        << Parts{{"_rels/.rels", rels("./word/../word/my%20main.xml")},
                 {"word/my main.xml", document}}
        << "word/my main.xml";
    // There is no _rels/.rels among these parts, so the override in the content types has to lead
    // to the main part.
    QTest::newRow("content types override") << Parts{{"[Content_Types].xml", kContentTypes},
                                                     {"word/document.xml", decoy},
                                                     {"word/main.xml", document}}
                                            << "word/main.xml";
    // A relationship that leads nowhere does not fail the opening: the search goes on to the
    // default name.
    QTest::newRow("relationship to a missing part")
        << Parts{{"_rels/.rels", rels("word/gone.xml")}, {"word/document.xml", document}}
        << "word/document.xml";
    // An external target lies outside the package, so it must not be taken for a part; the default
    // name applies again.
    QTest::newRow("external relationship ignored")
        << Parts{{"_rels/.rels", rels("http://example.invalid/x.xml", "External")},
                 {"word/document.xml", document}}
        << "word/document.xml";
    // Relationships that do not parse count as absent here, although the same part over its size
    // limit is refused.
    QTest::newRow("broken relationships part")
        << Parts{{"_rels/.rels", "<Relationships"}, {"word/document.xml", document}}
        << "word/document.xml";
    QTest::newRow("relationships of exactly 4 MiB")
        << Parts{{"_rels/.rels",
                  paddedTo(rels("/word/main.xml"), int(DocxPackage::maxSmallPartSize))},
                 {"word/document.xml", decoy},
                 {"word/main.xml", document}}
        << "word/main.xml";
    // Part names match without regard to case, and the name reported keeps the archive's spelling.
    QTest::newRow("name in another case")
        << Parts{{"Word/Document.xml", document}} << "Word/Document.xml";
}
// DocxPackage shows which part was chosen, and WordDocument then shows that its content is what
// gets read: the decoy would give another text.
void TestDocxPackage::mainPartLocation() {
    QFETCH(Parts, parts);
    QFETCH(QString, expected);

    DocxPackage package;
    QString error;
    QVERIFY2(succeeded(package.openData(DocxBuilder::zip(parts)), &error), qPrintable(error));
    QCOMPARE(package.mainPartName(), expected);
    WordDocument document;
    QVERIFY2(succeeded(document.openData(DocxBuilder::zip(parts)), &error), qPrintable(error));
    QCOMPARE(document.bodyParagraphs().first().text(), QStringLiteral("main"));
}
// A row is a way of running zip, a damage applied afterwards and the expected reason. The
// undamaged rows prove that valid variants of the format open; the damaged ones prove that
// accepting those variants has not switched off the comparison of local headers with the
// directory.
void TestDocxPackage::writtenByInfoZip_data() {
    QTest::addColumn<ZipRun>("run");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("expected"); // start of the reason; empty: opens and saves

    const QString notZip = QStringLiteral("文件不是有效的 docx 文档（无法作为 zip 打开）");
    QTest::newRow("plain") << ZipRun{{}, false} << ""
                           << "";
    QTest::newRow("forced zip64") << ZipRun{{"-fz"}, false} << ""
                                  << "";
    QTest::newRow("data descriptors") << ZipRun{{"-fd"}, false} << ""
                                      << "";
    QTest::newRow("streamed to a pipe") << ZipRun{{}, true} << ""
                                        << "";
    // Info-ZIP 3.0 writes this one with overlapping entries; unzip refuses it too.
    QTest::newRow("forced zip64, streamed") << ZipRun{{"-fz"}, true} << "" << notZip;
    // A data descriptor excuses a checksum left out of the local header, not a wrong one.
    QTest::newRow("data descriptors, local checksum wrong")
        << ZipRun{{"-fd"}, false} << "local checksum" << notZip;
    QTest::newRow("streamed, local checksum wrong")
        << ZipRun{{}, true} << "local checksum" << notZip;
    QTest::newRow("forced zip64, local size wrong")
        << ZipRun{{"-fz"}, false} << "local size" << notZip;
    QTest::newRow("data descriptors, local name differs")
        << ZipRun{{"-fd"}, false} << "local name"
        << "文件不是有效的 docx 文档（条目 word/document.xml 在本地文件头中名为 "
           "word/document.xmX）";
    // Here the directory holds the wrong checksum, and the expected reason is a damaged main part
    // instead of an unreadable zip.
    QTest::newRow("data descriptors, central checksum wrong")
        << ZipRun{{"-fd"}, false} << "central checksum"
        << QStringLiteral("正文 word/document.xml 已损坏");
}
void TestDocxPackage::writtenByInfoZip() {
    QFETCH(ZipRun, run);
    QFETCH(QString, damage);
    QFETCH(QString, expected);
    QVERIFY2(!QStandardPaths::findExecutable("zip").isEmpty(),
             "needs zip: bash scripts/install-deps.sh --test");

    QByteArray zip = zippedBy(run, m_dir->path());
    QVERIFY(!zip.isEmpty());
    const int name = zip.indexOf("word/document.xml"); // in the local header, which comes first
    // The name is 17 bytes long, so name + 16 is its last letter. The zip64 field begins at name +
    // 17 with two bytes of id and two of length, so 4 bytes further stands the lowest byte of the
    // size, where flipping a bit changes the size by one.
    if (damage == QLatin1String("local checksum"))
        ZipPatch::patch(
            &zip, "word/document.xml", ZipPatch::crc, [](quint32) { return 0x12345678; }, true,
            false);
    else if (damage == QLatin1String("central checksum"))
        ZipPatch::patch(
            &zip, "word/document.xml", ZipPatch::crc, [](quint32 crc) { return crc ^ 1; }, false,
            true);
    else if (damage == QLatin1String("local size")) // in the zip64 field after the name
        zip[name + 17 + 4] = char(zip.at(name + 17 + 4) ^ 1);
    else if (damage == QLatin1String("local name"))
        zip[name + 16] = 'X';

    WordDocument document;
    QString error;
    QCOMPARE(succeeded(document.openData(zip), &error), expected.isEmpty());
    if (!expected.isEmpty()) {
        QVERIFY2(error.startsWith(expected), qPrintable(error));
        return;
    }
    QCOMPARE(document.bodyParagraphs().first().text(), QStringLiteral("zipped"));
    // An archive that opens must also be one the save can copy, so the undamaged rows go on to a
    // translated copy and read it back.
    document.bodyParagraphs().first().appendTranslation("T");
    QVERIFY2(succeeded(document.save(path("out.docx")), &error), qPrintable(error));
    QCOMPARE(DocxBuilder::paragraphTexts(path("out.docx")), QStringList{"zipped\nT"});
}
void TestDocxPackage::stopBeforeOpening_data() {
    QTest::addColumn<bool>("fromFile");
    QTest::newRow("from a file") << true;
    QTest::newRow("from memory") << false;
}
void TestDocxPackage::stopBeforeOpening() {
    QFETCH(bool, fromFile);
    const QByteArray data = DocxBuilder::build(DocxBuilder::paragraph("text"));
    QVERIFY(writeFile(path("input.docx"), data));
    // Declared before the document, which keeps a pointer to it, so that the flag is destroyed
    // after the document.
    std::atomic_bool stop{true};
    WordDocument document;
    document.setCancelFlag(&stop);
    QString error;
    QVERIFY(!(fromFile ? succeeded(document.open(path("input.docx")), &error)
                       : succeeded(document.openData(data), &error)));
    // The stop is reported with a reason of its own, unlike a stopped save, whose error stays
    // empty.
    QCOMPARE(error, QStringLiteral("已停止打开文档"));
    QVERIFY(document.bodyParagraphs().isEmpty());

    stop = false; // the same document opens once no stop is asked
    QVERIFY2(fromFile ? succeeded(document.open(path("input.docx")), &error)
                      : succeeded(document.openData(data), &error),
             qPrintable(error));
    QCOMPARE(document.bodyParagraphs().first().text(), QStringLiteral("text"));
}
void TestDocxPackage::saveKeepsEverythingElse_data() {
    QTest::addColumn<bool>("fromFile");
    QTest::newRow("opened from a file") << true;
    QTest::newRow("opened from memory") << false;
}
void TestDocxPackage::saveKeepsEverythingElse() {
    QFETCH(bool, fromFile);

    const QString table =
        R"(<w:tbl><w:tblPr><w:tblStyle w:val="Grid"/></w:tblPr><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)";
    // Constructs that a rewrite could easily normalize: a paragraph without text, a run of two
    // spaces, an escaped > and the white space between elements. They are compared byte for byte
    // at the end.
    const QString untouched =
        R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr></w:p><w:p><w:r><w:t xml:space="preserve">  </w:t></w:r></w:p>)" +
        table + R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>x &gt; y</w:t></w:r></w:p>)" +
        // Indentation, a comment, CDATA and a processing instruction come back as they were.
        "\n  <!-- note -->\n  <w:p>\n    <w:r>\n      <w:t>a<![CDATA[<b>]]>c</w:t>\n    "
        "</w:r>\n  </w:p><?mso-hint x?>\n";
    const QString body = DocxBuilder::paragraph("Translate me") + untouched;
    const QMap<QString, QByteArray> parts = {
        {"word/header1.xml",
         R"(<w:hdr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:p><w:r><w:t>header</w:t></w:r></w:p></w:hdr>)"},
        {"word/media/image1.png", DocxBuilder::randomBytes(3000, 42)},
        {"docProps/core.xml", "<cp:coreProperties xmlns:cp=\"urn:x\"/>"},
    };
    const QString source = path("source.docx");
    QVERIFY(DocxBuilder::write(source, body, parts));
    // Done before the bytes are read, so the row opening from memory works on the same varied
    // archive as the one opening the file.
    QVERIFY(varyStorage(source));
    const QByteArray sourceBytes = readFile(source);

    WordDocument document;
    QString error;
    QVERIFY2(fromFile ? succeeded(document.open(source), &error)
                      : succeeded(document.openData(sourceBytes), &error),
             qPrintable(error));
    document.bodyParagraphs().first().appendTranslation("译文");
    const QString out = path("out.docx");
    QVERIFY2(succeeded(document.save(out), &error), qPrintable(error));

    // Saving elsewhere must leave the source untouched.
    QCOMPARE(readFile(source), sourceBytes);
    const QVector<DocxBuilder::Entry> before = DocxBuilder::entries(source);
    const QVector<DocxBuilder::Entry> after = DocxBuilder::entries(out);
    QCOMPARE(after.size(), before.size());
    // Guards the loop below: a listing that came back empty for both files would otherwise compare
    // equal and prove nothing.
    QVERIFY(before.size() >= 8);
    // Entries are compared by position, so their order has to survive too.
    for (int i = 0; i < before.size(); ++i) {
        const DocxBuilder::Entry& b = before.at(i);
        const DocxBuilder::Entry& a = after.at(i);
        QCOMPARE(a.name, b.name);
        // The translated part is the one entry whose bytes may differ; its content is checked at
        // the end of the test.
        if (b.name == QLatin1String("word/document.xml"))
            continue;
        QCOMPARE(a.method, b.method);
        QCOMPARE(a.crc, b.crc);
        QCOMPARE(a.size, b.size);
        QCOMPARE(a.compressedSize, b.compressedSize);
        QCOMPARE(a.mtime, b.mtime);
        QCOMPARE(a.externalAttributes, b.externalAttributes);
        QCOMPARE(a.extraFields, b.extraFields);
        // Equal compressed bytes mean the entry was copied as it stood: inflating and deflating it
        // again could give the same content in other bytes.
        QVERIFY2(a.rawData == b.rawData, qPrintable(b.name));
    }
    // The stored image and the extra field really were there to be kept.
    QVERIFY(std::any_of(before.cbegin(), before.cend(),
                        [](const auto& e) { return e.method == ZIP_CM_STORE; }));
    // 51966 is 0xCAFE, the id varyStorage() gives the extra field, and 4 is the length of its
    // data.
    QVERIFY(std::any_of(before.cbegin(), before.cend(),
                        [](const auto& e) { return e.extraFields.contains("51966:4:"); }));

    // The main part is rewritten: the declaration and every untouched byte stay.
    const QString translated =
        R"(<w:p><w:r><w:t xml:space="preserve">Translate me</w:t></w:r><w:r><w:br/><w:t xml:space="preserve">译文</w:t></w:r></w:p>)";
    // The translation comes as a second run that begins with a line break; the original run is
    // left as it was.
    QCOMPARE(QString::fromUtf8(DocxBuilder::readEntry(out, "word/document.xml")),
             QString::fromUtf8(DocxBuilder::documentXml(translated + untouched)));
}
void TestDocxPackage::savePermissions() {
    const QString source = path("source.docx");
    QVERIFY(DocxBuilder::write(source, DocxBuilder::paragraph("text")));
    WordDocument document;
    QString error;
    QVERIFY2(succeeded(document.open(source), &error), qPrintable(error));

    // A new file gets the permissions any new file gets here, not a temporary file's 0600.
    QFile probe(path("probe"));
    // The probe is created like any other file under the current umask, so the test need not
    // assume a particular mode.
    QVERIFY(probe.open(QIODevice::WriteOnly));
    QVERIFY2(succeeded(document.save(path("new.docx")), &error), qPrintable(error));
    QCOMPARE(QFile::permissions(path("new.docx")), probe.permissions());

    // Saving over a file keeps the mode that file had. 0640 is used because a new file would
    // rarely get it by default.
    const QString existing = path("existing.docx");
    QVERIFY(writeFile(existing, "old"));
    const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(existing, mode));
    QVERIFY2(succeeded(document.save(existing), &error), qPrintable(error));
    // Qt reports the current user's rights in the bits of 0x0700 besides the owner's, so they are
    // masked out before comparing.
    QCOMPARE(QFile::permissions(existing) & ~QFile::Permissions(0x0700),
             mode); // user bits mirror owner or other
    QCOMPARE(DocxBuilder::readEntry(existing, "word/document.xml"),
             DocxBuilder::documentXml(DocxBuilder::paragraph("text")));
}
void TestDocxPackage::saveFailures_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("sourceChange"); // "", "modify" or "delete"
    QTest::addColumn<QString>("expected");

    QTest::newRow("folder does not exist") << "missing/out.docx"
                                           << ""
                                           << "目标文件夹不存在";
    // The parent path exists but is a file, so a mere check for existence would not be enough.
    QTest::newRow("parent is a file") << "existing.docx/out.docx"
                                      << ""
                                      << "目标文件夹不存在";
    QTest::newRow("target is a folder") << "folder"
                                        << ""
                                        << "目标路径是文件夹";
}
void TestDocxPackage::saveFailures() {
    QFETCH(QString, target);
    QFETCH(QString, sourceChange);
    QFETCH(QString, expected);

    const QString source = path("source.docx");
    QVERIFY(DocxBuilder::write(source, DocxBuilder::paragraph("text")));
    QVERIFY(writeFile(path("existing.docx"), "keep me"));
    QVERIFY(QDir(m_dir->path()).mkdir("folder"));
    WordDocument document;
    QString error;
    QVERIFY2(succeeded(document.open(source), &error), qPrintable(error));
    if (sourceChange == QLatin1String("modify"))
        QVERIFY(DocxBuilder::write(source, DocxBuilder::paragraph("changed")));
    else if (sourceChange == QLatin1String("delete"))
        QVERIFY(QFile::remove(source));
    // Taken after the preparations and before the save, so a temporary file left by the failed
    // save would make the two listings differ.
    const QStringList filesBefore = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden);

    QVERIFY(!succeeded(document.save(path(target)), &error));
    QVERIFY2(error.startsWith(expected), qPrintable(error));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden), filesBefore);
    QCOMPARE(readFile(path("existing.docx")), QByteArray("keep me"));
}
void TestDocxPackage::sourceMayChangeAfterOpening_data() {
    QTest::addColumn<QString>("sourceChange");
    QTest::newRow("changed by a word processor") << "modify";
    QTest::newRow("deleted") << "delete";
}
// The package is held in memory from the opening, so what happens to the file during a
// long translation cannot spoil the copy.
void TestDocxPackage::sourceMayChangeAfterOpening() {
    QFETCH(QString, sourceChange);
    const QString source = path("moving.docx");
    QVERIFY(DocxBuilder::write(source, DocxBuilder::paragraph("text")));
    // Read before the source changes. The comparison at the end shows that the parts copied
    // unchanged also come from the package as it was opened, not just the main part.
    const QByteArray styles = DocxBuilder::readEntry(source, "word/styles.xml");
    WordDocument document;
    QString error;
    QVERIFY2(succeeded(document.open(source), &error), qPrintable(error));
    if (sourceChange == QLatin1String("modify"))
        QVERIFY(DocxBuilder::write(source, DocxBuilder::paragraph("changed")));
    else
        QVERIFY(QFile::remove(source));

    document.bodyParagraphs().first().appendTranslation("T");
    QVERIFY2(succeeded(document.save(path("moved-out.docx")), &error), qPrintable(error));
    WordDocument saved;
    QVERIFY2(succeeded(saved.open(path("moved-out.docx")), &error), qPrintable(error));
    QCOMPARE(saved.bodyParagraphs().first().text(), QStringLiteral("text\nT"));
    QCOMPARE(DocxBuilder::readEntry(path("moved-out.docx"), "word/styles.xml"), styles);
}
void TestDocxPackage::saveIntoReadOnlyFolder() {
    // Permission bits do not hold root back, so the save would succeed and the test would fail for
    // no reason.
    if (geteuid() == 0)
        QSKIP("root writes into read-only folders");
    WordDocument document;
    QCOMPARE(openBody(&document, DocxBuilder::paragraph("text")), QString());
    const QString folder = path("locked");
    QVERIFY(QDir(m_dir->path()).mkdir("locked"));
    QVERIFY(writeFile(folder + "/out.docx", "keep me"));
    // Reading and entering stay allowed, creating a file does not: the save can see the older copy
    // but cannot put a new one beside it.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));

    QString error;
    const bool saved = succeeded(document.save(folder + "/out.docx"), &error);
    // Given back before the checks, since a failing QVERIFY leaves the function at once and the
    // temporary folder could then not be removed.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!saved);
    // The folder's path stands between the two phrases and differs from run to run, so they are
    // looked for separately.
    QVERIFY2(error.startsWith(QStringLiteral("目标文件夹 ")) &&
                 error.contains(QStringLiteral("不可写")),
             qPrintable(error));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"out.docx"});
    QCOMPARE(readFile(folder + "/out.docx"), QByteArray("keep me"));
}

void TestDocxPackage::stopBeforeTheSave() {
    const std::atomic_bool stop{true};
    // Starts with a text so that the check below shows it being cleared: a stop the user asked for
    // fails the save but gives no reason.
    QString error = QStringLiteral("untouched");
    WordDocument document;
    QCOMPARE(openBody(&document, DocxBuilder::paragraph("text")), QString());
    QVERIFY(!succeeded(document.save(path("out.docx"), &stop), &error));
    QCOMPARE(error, QString());
    // The document came from memory, so the folder was empty before and must still be.
    QCOMPARE(entriesOf(m_dir->path()), QStringList{});
}
// The stop comes while libzip writes the copy: the file being written is discarded. (On
// Linux QSaveFile writes an unnamed file, so the write is watched through the bytes written.)
void TestDocxPackage::stopWhileWriting() {
    // The watcher needs the count of bytes this process has written; a negative count means the
    // system does not provide it.
    if (bytesWritten() < 0)
        QSKIP("needs /proc/self/io to see the save writing");
    QVERIFY(writeFile(path("keep.docx"), "an older copy"));
    // Incompressible pictures, so that writing them takes a while.
    QByteArray picture(32 * 1024 * 1024, Qt::Uninitialized);
    // The array is uninitialized and filled as 32-bit words: 32 MiB in words of 4 bytes are
    // 8388608 values, which leaves no byte unset. The fixed seed gives the same picture on every
    // run.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(picture.data()),
                                  picture.size() / int(sizeof(quint32)));
    WordDocument document;
    QCOMPARE(openBody(&document, DocxBuilder::paragraph("text"),
                      {{QStringLiteral("word/media/image1.png"), picture}}),
             QString());
    picture.clear();

    // On a busy machine the whole save may go by before the watcher looks: such a try saves a
    // whole copy and shows nothing, so a few tries, each with the older copy in place.
    bool stoppedWhileWriting = false;
    // Ends at the first save that was really stopped, after five tries at the latest.
    for (int attempt = 0; attempt < 5 && !stoppedWhileWriting; ++attempt) {
        QVERIFY(writeFile(path("keep.docx"), "an older copy"));
        std::atomic_bool stop{false};
        std::atomic_bool done{false};
        // Counted after the older copy is written, so those bytes are not taken for the save's.
        const qint64 before = bytesWritten();
        // Stops once the first MiB of the copy has been written.
        std::thread watcher([&] {
            // done is the way out when the save ends before 1 MiB was written: without it the
            // watcher would spin on and join() would not return.
            while (!done && bytesWritten() - before < 1024 * 1024)
                std::this_thread::yield();
            stop = true;
        });
        QString error;
        const bool saved = succeeded(document.save(path("keep.docx"), &stop), &error);
        done = true;
        watcher.join();
        // The save was complete before the stop took effect, so this try says nothing about
        // stopping.
        if (saved)
            continue;
        stoppedWhileWriting = true;
        // A stopped save gives no reason, leaves no second file and has not touched the older
        // copy.
        QCOMPARE(error, QString());
        QCOMPARE(entriesOf(m_dir->path()), QStringList{"keep.docx"});
        QCOMPARE(readFile(path("keep.docx")), QByteArray("an older copy"));
    }
    QVERIFY2(stoppedWhileWriting, "every save finished before the stop reached it");
}

// Several parts replaced in one save, each written in pieces of odd sizes across the
// deflater's pieces; every other entry is copied as it was. An entry that is not there
// fails the save and leaves nothing.
void TestDocxPackage::saveReplacesThePartsGiven() {
    const QString source = path("source.docx");
    QVERIFY(DocxBuilder::write(source, DocxBuilder::paragraph("text"),
                               {{"word/header1.xml", "<w:hdr/>"},
                                {"word/media/image1.png", DocxBuilder::randomBytes(5000, 3)}}));
    DocxPackage package;
    QString error;
    QVERIFY2(succeeded(package.openFile(source), &error), qPrintable(error));
    // One long run that deflates to very little; the header below is base64 of random bytes and
    // stays large. So one part gives the compressor much input for little output, the other plenty
    // of both.
    const QByteArray mainPart = QByteArray("<main>") + QByteArray(300 * 1024, 'm') + "</main>";
    const QByteArray header = DocxBuilder::randomBytes(200 * 1024, 9).toBase64();
    // The content is captured by value, so the writer does not depend on the array it was made
    // from.
    const auto writing = [](const QByteArray& content) {
        return [content](PartSink& out) {
            // Piece sizes run 1, 4, 13, 40, 121 and so on, wrapping below 70002, so they line up
            // with no buffer size; the last piece is cut to what is left. at moves by the old n
            // before n changes.
            for (int at = 0, n = 1; at < content.size(); at += n, n = n * 3 % 70001 + 1)
                if (!out.write(content.constData() + at, size_t(qMin(n, content.size() - at))))
                    return false;
            return true;
        };
    };
    const QString out = path("out.docx");
    QVERIFY2(succeeded(package.save(out, {{"word/document.xml", writing(mainPart)},
                                          {"word/header1.xml", writing(header)}}),
                       &error),
             qPrintable(error));
    QCOMPARE(DocxBuilder::readEntry(out, "word/document.xml"), mainPart);
    QCOMPARE(DocxBuilder::readEntry(out, "word/header1.xml"), header);
    const QVector<DocxBuilder::Entry> before = DocxBuilder::entries(source);
    const QVector<DocxBuilder::Entry> after = DocxBuilder::entries(out);
    QCOMPARE(after.size(), before.size());
    for (int i = 0; i < before.size(); ++i) {
        QCOMPARE(after.at(i).name, before.at(i).name);
        if (!before.at(i).name.startsWith("word/document") &&
            !before.at(i).name.startsWith("word/header"))
            QCOMPARE(after.at(i).rawData, before.at(i).rawData);
    }
    // Replaced parts are deflated at zlib's default level, whatever method they had: what
    // other tools write, in a fraction of level 9's time.
    QByteArray prose; // where levels 6 and 9 differ
    // A small generator whose unsigned overflow wraps, so the text is the same on every run. It
    // begins "0 the 381 document ": 0 is divisible by 7, while 12345 leaves 381 modulo 997 and 4
    // modulo 7.
    for (quint32 i = 0; prose.size() < 200 * 1024; i = i * 1103515245u + 12345u)
        prose += QByteArray::number(i % 997) + (i % 7 == 0 ? " the " : " document ");
    // Checks the sample itself: if both levels gave the same bytes, the comparison below could not
    // tell them apart.
    QVERIFY(rawDeflate(prose, 6) != rawDeflate(prose, 9));
    const QString prosed = path("prose.docx");
    // The same open package is saved a second time, so a save must not use up what it copies from.
    QVERIFY2(succeeded(package.save(prosed, {{"word/document.xml", writing(prose)}}), &error),
             qPrintable(error));
    for (const DocxBuilder::Entry& e : DocxBuilder::entries(prosed))
        if (e.name == QLatin1String("word/document.xml")) {
            QCOMPARE(e.method, quint16(ZIP_CM_DEFLATE));
            // Equal bytes also mean that the odd pieces the writer hands over leave no trace in
            // the compressed stream.
            QCOMPARE(e.rawData, rawDeflate(prose, 6));
        }

    // The name is not an entry of the package. A replacement must match one; it is not added as a
    // new part.
    QVERIFY(!succeeded(package.save(path("none.docx"), {{"word/nope.xml", writing("x")}}), &error));
    QCOMPARE(error, QStringLiteral("无法写入：找不到正文部分 word/nope.xml"));
    QCOMPARE(entriesOf(m_dir->path()), QStringList({"out.docx", "prose.docx", "source.docx"}));
}

// A comment may hold what other readers take for a second package: the copy has none.
void TestDocxPackage::saveDropsTheArchiveComment() {
    QByteArray package = DocxBuilder::build(DocxBuilder::paragraph("text"));
    // Searched before the comment is appended, because the comment contains the same signature and
    // would be found instead.
    const int end = package.lastIndexOf("PK\x05\x06");
    QVERIFY(end > 0);
    const QByteArray comment = "PK\x05\x06 a comment that looks like an end record";
    // The end record is 22 bytes long, and its last two, at offset 20, give the length of the
    // comment that follows. Set to the comment's size, they keep the archive valid.
    ZipPatch::write(&package, end + 20, 2, quint32(comment.size()));
    package += comment;
    WordDocument document;
    QString error;
    QVERIFY2(succeeded(document.openData(package), &error), qPrintable(error));
    QVERIFY2(succeeded(document.save(path("out.docx")), &error), qPrintable(error));
    const QByteArray copy = readFile(path("out.docx"));
    QVERIFY(!copy.contains("a comment that looks"));
    // With the comment gone, the last signature in the copy is its real end record, and the length
    // there must be zero.
    QCOMPARE(ZipPatch::read(copy, copy.lastIndexOf("PK\x05\x06") + 20, 2), quint32(0));
    QCOMPARE(DocxBuilder::paragraphTexts(path("out.docx")), QStringList{"text"});
}

// On a full disk the save says so, and leaves nothing behind. The disk is a small tmpfs
// mounted in a child process of this test, in a namespace of its own.
void TestDocxPackage::saveOnAFullDisk() {
    // Parent and child run this same function; the variable is set for the child alone and tells
    // them apart.
    const QByteArray childFolder = qgetenv("TEST_FULL_DISK_FOLDER");
    if (!childFolder.isEmpty()) { // the child: save onto the small disk, report the outcome
        WordDocument document;
        QString error;
        QVERIFY2(
            succeeded(document.open(QFile::decodeName(qgetenv("TEST_FULL_DISK_SOURCE"))), &error),
            qPrintable(error));
        const QString folder = QFile::decodeName(childFolder);
        const bool saved = succeeded(document.save(folder + "/out.docx"), &error);
        // The report lies in the parent's folder, not on the full disk, where it might not fit.
        // Its first line is the outcome, its second the names left on the small disk.
        QVERIFY(writeFile(QFile::decodeName(qgetenv("TEST_FULL_DISK_REPORT")),
                          (saved ? QStringLiteral("saved") : error).toUtf8() + '\n' +
                              entriesOf(folder).join(',').toUtf8()));
        return;
    }
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty())
        QSKIP("needs unshare to mount a small disk");
    const QString source = path("source.docx");
    // 1 MiB of random bytes hardly compresses, and the disk holds 256 KiB, so the copy cannot fit.
    QVERIFY(DocxBuilder::write(source, DocxBuilder::paragraph("text"),
                               {{"word/media/image1.png", DocxBuilder::randomBytes(1 << 20, 5)}}));
    QVERIFY(QDir(m_dir->path()).mkdir("small"));
    const QString report = path("report.txt");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TEST_FULL_DISK_FOLDER", path("small"));
    environment.insert("TEST_FULL_DISK_SOURCE", source);
    environment.insert("TEST_FULL_DISK_REPORT", report);
    child.setProcessEnvironment(environment);
    // As root (CI) the mount works directly; otherwise in a user namespace of our own.
    const QString mount =
        QStringLiteral("mount -t tmpfs -o size=256k tmpfs \"$1\" && exec \"$2\" saveOnAFullDisk");
    // -U with -r makes the user root in a new user namespace and -m gives a mount namespace of its
    // own, so the mount is gone when the child ends. After the script, "sh" fills $0, the folder
    // is $1 and this executable $2; the function name makes Qt Test run that one test.
    child.start(unshare, {"-Urm", "sh", "-c", mount, "sh", path("small"),
                          QCoreApplication::applicationFilePath()});
    QVERIFY(child.waitForFinished(60000));
    // If the mount fails, && keeps the child test from starting and no report appears, so the test
    // is skipped instead of failing on systems that forbid such mounts.
    if (!QFile::exists(report))
        QSKIP(qPrintable("cannot mount a small disk here: " + child.readAllStandardError()));
    QCOMPARE(child.exitCode(), 0);
    // An empty listing still leaves an empty second element after the line break, which is what
    // the last check expects.
    const QList<QByteArray> lines = readFile(report).split('\n');
    QCOMPARE(QString::fromUtf8(lines.value(0)), QStringLiteral("无法写入：磁盘已满"));
    QCOMPARE(lines.value(1), QByteArray()); // nothing left on the disk
}

// Creates a QCoreApplication, which applicationFilePath() above relies on, and needs no display.
QTEST_GUILESS_MAIN(TestDocxPackage)
#include "test_docxpackage.moc"
