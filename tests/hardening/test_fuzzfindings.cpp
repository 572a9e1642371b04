#include "fuzz/DocxRoundTrip.h"
#include "fuzz/ReplyCheck.h"
#include "support/DocxBuilder.h"
#include "support/FailureSentence.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {
// One row per file of a committed seed corpus.
void addSeeds(const char* folder) {
    const QDir corpus(QString::fromUtf8(folder));
    const QStringList seeds = corpus.entryList(QDir::Files, QDir::Name);
    QVERIFY(!seeds.isEmpty());
    for (const QString& seed : seeds) {
        QFile file(corpus.filePath(seed));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable(QStringLiteral("seed ") + seed)) << file.readAll();
    }
}
} // namespace

// The checks of the fuzz targets, over their seed corpora and over the inputs they found.
class TestFuzzFindings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void reply_data();
    void reply();

private:
    QTemporaryDir dir;
};

void TestFuzzFindings::roundTrip_data() {
    QTest::addColumn<QByteArray>("package");

    // A carriage return given as a reference was saved as the character itself, which
    // the next reading turned into a line feed.
    const QString cr = DocxBuilder::paragraph(QStringLiteral("a")).replace(">a<", ">a&#13;b<");
    QTest::newRow("carriage return in text") << DocxBuilder::build(cr + cr + cr);

    // With the main part in the second half of the package, libzip freed memory it did
    // not own while the copy was saved.
    QByteArray picture(8192, Qt::Uninitialized);
    QRandomGenerator noise(3);
    for (char& c : picture)
        c = char(noise.bounded(256)); // does not deflate, so it stays large
    QTest::newRow("main part behind a picture") << DocxBuilder::zip(
        {{QStringLiteral("word/media/image1.png"), picture},
         {QStringLiteral("word/document.xml"), DocxBuilder::documentXml(cr + cr + cr)}});

    // A local header asking for a later version than its central header is valid (zip64
    // writers do it) and opened, but the save checked the package again as libzip does,
    // refused it and failed.
    QByteArray laterVersion = DocxBuilder::build(DocxBuilder::paragraph(QStringLiteral("v")));
    laterVersion[4] = char(45);
    QTest::newRow("local header needs a later version") << laterVersion;

    // A text box inside a tab was a unit of the whole document, and the single-language
    // write-back of its anchor freed it before it was written.
    QTest::newRow("text box inside a tab") << DocxBuilder::build(
        DocxBuilder::paragraph(QStringLiteral("first")) +
        QStringLiteral("<w:p><w:r><w:tab><w:txbxContent>%1</w:txbxContent></w:tab><w:t>anchor"
                       "</w:t></w:r></w:p>")
            .arg(DocxBuilder::paragraph(QStringLiteral("boxed"))));

    // A run's element of a name Word does not have, holding a text box (a mangled w:drawing):
    // the walk reads the box, the bilingual line of its anchor copied it, so the copy had its
    // text twice, or once where the box had been written back.
    const QString box = QStringLiteral("<w:txbxContent>%1</w:txbxContent>")
                            .arg(DocxBuilder::paragraph(QStringLiteral("in box")));
    QTest::newRow("text box inside an unknown element") << DocxBuilder::build(
        QStringLiteral("<w:p><w:r><w:t>before</w:t></w:r><w:r><w:drawsin>%1</w:drawsin></w:r>"
                       "</w:p>")
            .arg(box) +
        DocxBuilder::paragraph(QStringLiteral("after")));
    QTest::newRow("text box in an unknown drawing, then a box in VML") << DocxBuilder::build(
        QStringLiteral("<w:p><w:r><w:t>before</w:t></w:r><w:r><w:drawsin><wp:inline><a:graphic>"
                       "<a:graphicData><wps:wsp><wps:txbx>%1</wps:txbx></wps:wsp>"
                       "</a:graphicData></a:graphic></wp:inline></w:drawsin></w:r><w:r>"
                       "<mc:AlternateContent><mc:Choice Requires=\"wps\"><w:t>choice</w:t>"
                       "</mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent>"
                       "%2</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback>"
                       "</mc:AlternateContent></w:r></w:p>")
            .arg(box, DocxBuilder::paragraph(QStringLiteral("vml"))) +
        DocxBuilder::paragraph(QStringLiteral("cell")));

    addSeeds(FUZZ_CORPUS "/fuzz_docx");
}

void TestFuzzFindings::roundTrip() {
    QFETCH(QByteArray, package);
    WordDocument document;
    QString error;
    QVERIFY2(succeeded(document.openData(package), &error), qPrintable(error));
    QVERIFY(!document.bodyParagraphs().isEmpty());
    for (const bool wholeDocument : {false, true}) {
        const QString failure = DocxRoundTrip::failure(
            package, dir.filePath(QStringLiteral("out.docx")), wholeDocument);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
}

void TestFuzzFindings::reply_data() {
    QTest::addColumn<QByteArray>("body");
    // A key that comes twice, the first time with an object, which Qt's parser leaks
    // (see tests/lsan.supp).
    QTest::newRow("duplicate key")
        << QByteArray(R"({"error_code":0,"error_msg":{"e":0},"error_msg":"i"})");
    addSeeds(FUZZ_CORPUS "/fuzz_reply");
}

void TestFuzzFindings::reply() {
    QFETCH(QByteArray, body);
    const QString failure = ReplyCheck::failure(body);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

QTEST_GUILESS_MAIN(TestFuzzFindings)
#include "test_fuzzfindings.moc"
