// Small packages that inflate into huge trees, through a whole job run in a child process
// whose address space is capped: each must end with a line in the log and a living
// program. And a stop requested while a large document is being opened.
#include "docx/WordDocument.h"
#include "docx/XmlParseBudget.h"
#include "hardening/HostileZip.h"
#include "job/WorkThread.h"
#include "support/DocxBuilder.h"
#include "support/FailureSentence.h"
#include "support/JobLines.h"
#include "support/JobRun.h"
#include "support/ServiceSandbox.h"
#include "support/SystemProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

using namespace std::chrono_literals;

using SystemProbe::peakResidentKib;

namespace {

// What no document may make the program exceed.
constexpr rlim_t kAddressSpaceCap = rlim_t(1536) * 1024 * 1024;
const char* const kJobChild = "--child-job";
const char* const kDocumentChild = "--child-document";
const QString stoppedLine = QStringLiteral("翻译已停止，没有保存译文。");

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

void printLine(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

bool capAddressSpace() {
    const rlimit limit{kAddressSpaceCap, kAddressSpaceCap};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// The child: runs the job on path, the service being a closed port, and prints every
// message of the job and at last its peak memory.
int runJob(int argc, char** argv) {
    if (!capAddressSpace())
        return 3;
    QCoreApplication app(argc, argv);
    QTemporaryDir config;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    ServiceSandbox::useService(QUrl(QStringLiteral("http://127.0.0.1:9")));
    WorkThread job;
    job.setPause(0ms);
    job.appid = QStringLiteral("20240001000009");
    job.secretkey = QStringLiteral("limits");
    job.fpath = QString::fromLocal8Bit(argv[2]);
    QObject::connect(
        &job, &WorkThread::trigger, &app,
        [](const QString& message) { printLine(QStringLiteral("message: ") + message); },
        Qt::DirectConnection);
    job.start();
    job.wait();
    printLine(QStringLiteral("peak-rss-kib: %1").arg(peakResidentKib()));
    return 0;
}

// The child for a real document: what the job does to it, without the service.
int runDocument(int argc, char** argv) {
    if (!capAddressSpace())
        return 3;
    QCoreApplication app(argc, argv);
    WordDocument document;
    QString error;
    if (!succeeded(document.open(QString::fromLocal8Bit(argv[2])), &error)) {
        printLine(QStringLiteral("message: ") + error);
        return 0;
    }
    int count = 0;
    for (Paragraph p : document.paragraphs()) {
        const QString text = p.text().trimmed();
        if (!text.isEmpty())
            p.appendTranslation(QStringLiteral("[en] ") + text);
        ++count;
    }
    if (succeeded(document.save(QStringLiteral("translated-real.docx")), &error))
        printLine(QStringLiteral("message: saved %1 paragraphs").arg(count));
    else
        printLine(QStringLiteral("message: ") + error);
    printLine(QStringLiteral("peak-rss-kib: %1").arg(peakResidentKib()));
    return 0;
}

QByteArray mainPartOf(const QByteArray& unit, quint32 chunks) {
    return HostileZip::repeatedPart("word/document.xml", DocxBuilder::documentHead(), unit, chunks,
                                    DocxBuilder::documentTail());
}

// A document whose opening takes long enough to be stopped in any of its steps: tens of
// MiB to inflate and millions of elements to parse.
QByteArray slowToOpen() {
    return mainPartOf("<w:p/>", 40);
}

QByteArray realDocument(int paragraphs) {
    QString body;
    for (int i = 0; i < paragraphs; ++i)
        body += QStringLiteral(R"(<w:p><w:pPr><w:jc w:val="both"/></w:pPr>)"
                               R"(<w:r><w:rPr><w:b/></w:rPr><w:t>Paragraph %1 </w:t></w:r>)"
                               R"(<w:r><w:t xml:space="preserve">of a long report, with )"
                               R"(some ordinary English text in it.</w:t></w:r></w:p>)")
                    .arg(i);
    return DocxBuilder::build(body);
}

} // namespace

class TestOpeningLimits : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void underAddressSpaceCap_data();
    void underAddressSpaceCap();

    void stopWhileOpening_data();
    void stopWhileOpening();

private:
    QTemporaryDir m_dir;
};

void TestOpeningLimits::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir::setCurrent(m_dir.path())); // where a job would save its copy
}

void TestOpeningLimits::underAddressSpaceCap_data() {
    QTest::addColumn<QByteArray>("package");
    QTest::addColumn<QString>("child");
    QTest::addColumn<QString>("expected"); // a message of the child

    const QString tooComplex = QStringLiteral("正文元素过多");
    const QByteArray relationshipsHead =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    const QByteArray typesHead =
        R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)";
    const quint32 mostChunks = 255;

    QTest::newRow("255 MiB of empty paragraphs")
        << mainPartOf("<w:p/>", mostChunks) << kJobChild << tooComplex;
    QTest::newRow("255 MiB of attributes")
        << mainPartOf(R"(<w:p a="" b="" c=""/>)", mostChunks) << kJobChild << tooComplex;
    // Twice the nodes the markup shows: the parser itself must stop.
    QTest::newRow("text between empty paragraphs")
        << mainPartOf("<w:p/>x", 40) << kJobChild << tooComplex;
    QTest::newRow("255 MiB of tiny relationships")
        << HostileZip::repeatedPart("_rels/.rels", relationshipsHead, "<a/>", mostChunks,
                                    "</Relationships>")
        << kJobChild << QStringLiteral("文档结构部分 _rels/.rels 过大（超过 4 MiB）");
    QTest::newRow("255 MiB of tiny content types")
        << HostileZip::repeatedPart("[Content_Types].xml", typesHead, "<a/>", mostChunks,
                                    "</Types>")
        << kJobChild << QStringLiteral("文档结构部分 [Content_Types].xml 过大（超过 4 MiB）");
    QTest::newRow("3 GiB of spaces") << HostileZip::bomb(quint32(3072) * HostileZip::chunkSize)
                                     << kJobChild << QStringLiteral("正文过大（超过 256 MiB）");
    // Just under the limit of the tree: it opens, and the job saves it.
    const quint32 largest = quint32(WordDocument::maxTreeBytes / XmlParseBudget::nodeBytes /
                                    HostileZip::unitsPerChunk("<w:p/>")) -
                            1;
    QTest::newRow("largest tree allowed") << mainPartOf("<w:p/>", largest) << kJobChild << "ok";
    QTest::newRow("one paragraph of 250 MiB")
        << HostileZip::repeatedPart("word/document.xml",
                                    DocxBuilder::documentHead() +
                                        DocxBuilder::paragraph("a").toUtf8() + "<w:p><w:r><w:t>",
                                    "a", 250, "</w:t></w:r></w:p>" + DocxBuilder::documentTail())
        << kJobChild << QStringLiteral("第 2 段文字过长（超过 1 MiB）");
    QTest::newRow("a paragraph of 1 MiB, the longest allowed")
        << HostileZip::repeatedPart("word/document.xml",
                                    DocxBuilder::documentHead() + "<w:p><w:r><w:t>", "a", 1,
                                    "</w:t></w:r></w:p>" + DocxBuilder::documentTail())
        << kJobChild << "ok";
    QTest::newRow("100,000 real paragraphs")
        << realDocument(100000) << kDocumentChild << "saved 100000 paragraphs";
}

void TestOpeningLimits::underAddressSpaceCap() {
    if (kAddressSanitizer)
        QSKIP("AddressSanitizer reserves terabytes of address space");
    QFETCH(QByteArray, package);
    QFETCH(QString, child);
    QFETCH(QString, expected);
    QVERIFY(!package.isEmpty());

    QTemporaryDir work;
    const QString input = work.filePath(QStringLiteral("input.docx"));
    QFile file(input);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(package) == package.size());
    file.close();

    QProcess process;
    process.setWorkingDirectory(work.path());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), {child, input});
    QVERIFY(process.waitForFinished(240000));
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             qPrintable(output.right(2000)));
    QStringList messages;
    for (const QString& line : output.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("message: ")))
            messages << line.mid(9);
    QVERIFY2(!messages.isEmpty(), qPrintable(output.right(2000)));
    QVERIFY2(messages.last().contains(expected), qPrintable(messages.join(QLatin1Char('\n'))));
    if (expected != QLatin1String("ok") && child == QLatin1String(kJobChild))
        QCOMPARE(QDir(work.path()).entryList({QStringLiteral("translated-*")}), QStringList());
    const int peak = output.indexOf(QLatin1String("peak-rss-kib: "));
    qInfo("%s, %s: %s", qPrintable(output.mid(peak).trimmed()), QTest::currentDataTag(),
          qPrintable(messages.last().mid(messages.last().indexOf(QStringLiteral("："), 8) + 1)));
}

void TestOpeningLimits::stopWhileOpening_data() {
    QTest::addColumn<int>("delayMsecs");
    // From reading the file to late in the parse.
    for (const int delay : {1, 10, 30, 100, 250, 500, 700})
        QTest::newRow(qPrintable(QStringLiteral("after %1 ms").arg(delay))) << delay;
}

void TestOpeningLimits::stopWhileOpening() {
    QFETCH(int, delayMsecs);
    static const QByteArray package = slowToOpen();
    QVERIFY(!package.isEmpty());
    const QString input = m_dir.filePath(QStringLiteral("slow.docx"));
    QFile file(input);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(package) == package.size());
    file.close();

    WorkThread job;
    job.fpath = input;
    QStringList messages;
    connect(&job, &WorkThread::trigger, this, [&messages](const QString& m) { messages << m; });
    // A run forgets a stop requested before it started, so the stop is repeated until
    // the run ends.
    QTimer stopper;
    connect(&stopper, &QTimer::timeout, &job, &WorkThread::requestStop);
    job.start();
    QThread::msleep(ulong(delayMsecs));
    job.requestStop();
    stopper.start(20);
    QVERIFY(waitForEnd(job, std::chrono::minutes(2))); // ends as soon as the run does
    QCoreApplication::processEvents();
    // Opening this document takes seconds; stopped anywhere in it, the run ends at once,
    // says so and writes nothing.
    QCOMPARE(JobLines::ending(messages), stoppedLine);
    QCOMPARE(messages.count(stoppedLine), 1);
    QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("translated-*")}), QStringList());
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kJobChild) == 0)
        return runJob(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], kDocumentChild) == 0)
        return runDocument(argc, argv);
    QCoreApplication app(argc, argv);
    TestOpeningLimits test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_openinglimits.moc"
