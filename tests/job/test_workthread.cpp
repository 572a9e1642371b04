#include "docx/WordDocument.h"
#include "job/WorkThread.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/JobLines.h"
#include "support/JobRun.h"
#include "support/ServiceSandbox.h"
#include "support/SystemProbe.h"

#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;
using Fault = StandInService::Fault;

using SystemProbe::bytesWritten;

namespace {
const QString appid = QStringLiteral("20240001000002");
const QString secret = QStringLiteral("job-secret");

QString paragraphs(const QStringList& texts) {
    QString xml;
    for (const QString& t : texts)
        xml += DocxBuilder::paragraph(t);
    return xml;
}
} // namespace

class TestWorkThread : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void translatesInBothModes_data();
    void translatesInBothModes();
    void stopRightAfterStartIsKept();
    void progressComesBeforeEachFullBatch();
    void oversizedFirstParagraphFlushesAnEmptyBatch();
    void emptyDocumentIsSavedWithoutRequests();
    void failedTextsAreCountedBeforeCompletion();
    void unreadableDocumentEndsWithoutOk();
    void failedSaveLeavesExistingFileAndNextRunWorks();
    void stopEndsARunPromptly();
    void paragraphOverOneMiBIsRefused_data();
    void paragraphOverOneMiBIsRefused();
    void unsavableCopyIsRefusedBeforeAnyRequest_data();
    void unsavableCopyIsRefusedBeforeAnyRequest();
    void longChineseNameIsSaved();
    void stopDuringTheSaveLeavesNothing();
    void secondRunOfTheSameCopyIsRefused();

private:
    // Runs the job to its end and returns its messages.
    QStringList runJob(const QString& input, int mode = 1, int dst = 1);
    QString writeInput(const QString& name, const QString& bodyXml);

    ServiceSandbox sandbox{appid, secret};
    QTemporaryDir& workDir = sandbox.workDir;
    StandInService& service = sandbox.service;
    WorkThread job;
};

void TestWorkThread::initTestCase() {
    QVERIFY(sandbox.setUp());
    QVERIFY(QDir().mkpath(QStringLiteral("inputs")));
    job.setPause(1ms);
}

void TestWorkThread::init() {
    service.setFault(Fault::None);
    service.clearRequests();
    QVERIFY(sandbox.forgetMemory()); // each test starts from nothing
}

QString TestWorkThread::writeInput(const QString& name, const QString& bodyXml) {
    const QString path = workDir.filePath(QStringLiteral("inputs/") + name);
    if (!DocxBuilder::write(path, bodyXml))
        return {};
    return path;
}

QStringList TestWorkThread::runJob(const QString& input, int mode, int dst) {
    job.appid = appid;
    job.secretkey = secret;
    job.modelindex = mode;
    job.dstindex = dst;
    job.fpath = input;
    QStringList messages = runToEnd(job);
    // Every run against the plain-http stand-in begins with the same notice.
    messages.removeOne(ServiceSettings::unencryptedNotice(service.baseUrl()));
    return messages;
}

void TestWorkThread::translatesInBothModes_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("bilingual") << 1
                               << QStringList{"First\n[en] First", "  ",
                                              "Two\nlines\n[en] Two lines"};
    QTest::newRow("single-language") << 0 << QStringList{"[en] First", "  ", "[en] Two lines"};
}

void TestWorkThread::translatesInBothModes() {
    QFETCH(int, mode);
    QFETCH(QStringList, expected);
    const QString input =
        writeInput(QStringLiteral("modes.docx"), paragraphs({"First", "  ", "Two\nlines"}));
    const QStringList messages = runJob(input, mode);
    QCOMPARE(JobLines::outcome(messages), QStringList{"ok"});
    QCOMPARE(job.savedPath(), workDir.filePath(QStringLiteral("translated-modes.docx")));
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()), expected);
    QCOMPARE(DocxBuilder::paragraphTexts(input), (QStringList{"First", "  ", "Two\nlines"}));

    const auto sent = service.requests();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0].q, QStringLiteral("First"));
    QCOMPARE(sent[1].q, QStringLiteral("Two lines"));
    QVERIFY(sent[1].signatureValid);
}

// The window may ask for a stop the moment it has started the thread, before run() begins;
// the next start is a fresh run all the same.
void TestWorkThread::stopRightAfterStartIsKept() {
    const QString input = writeInput(QStringLiteral("early-stop.docx"), paragraphs({"a", "b"}));
    job.appid = appid;
    job.secretkey = secret;
    job.fpath = input;
    job.setPause(10s);
    job.start();
    job.requestStop();
    QVERIFY(waitForEnd(job, 60s));
    job.setPause(1ms);
    QCOMPARE(service.requests().size(), 0);
    QVERIFY(!QFile::exists(QStringLiteral("translated-early-stop.docx")));

    QCOMPARE(runJob(input).last(), QStringLiteral("ok"));
    QVERIFY(QFile::exists(QStringLiteral("translated-early-stop.docx")));
}

void TestWorkThread::progressComesBeforeEachFullBatch() {
    const QString big1(3000, 'a'), big2(3000, 'b'), big3(3000, 'c');
    const QString input = writeInput(QStringLiteral("three.docx"), paragraphs({big1, big2, big3}));

    QList<int> requestsAtMessage; // at each progress line and at "ok"
    auto c = connect(
        &job, &WorkThread::trigger, this,
        [&](const QString& m) {
            if (JobLines::kindOf(m) == JobLines::Kind::Progress ||
                JobLines::kindOf(m) == JobLines::Kind::Ok)
                requestsAtMessage << service.requests().size();
        },
        Qt::DirectConnection);
    const QStringList messages = runJob(input, 0);
    disconnect(c);
    QCOMPARE(JobLines::progress(messages),
             (QStringList{"-----正在翻译第1段-----", "-----正在翻译第2段-----"}));
    QCOMPARE(JobLines::outcome(messages), QStringList{"ok"});
    QCOMPARE(requestsAtMessage, (QList<int>{0, 1, 3}));
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()),
             (QStringList{"[en] " + big1, "[en] " + big2, "[en] " + big3}));
}

void TestWorkThread::oversizedFirstParagraphFlushesAnEmptyBatch() {
    const QString huge(4950, QLatin1Char('h')); // over the limit on its own, sent whole
    const QString input = writeInput(QStringLiteral("huge.docx"), paragraphs({huge, "tail"}));
    const QStringList messages = runJob(input, 0, 0);
    QCOMPARE(JobLines::progress(messages),
             (QStringList{"-----正在翻译第1段-----", "-----正在翻译第2段-----"}));
    QCOMPARE(JobLines::outcome(messages), QStringList{"ok"});
    const auto sent = service.requests();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0].q, huge);
    QCOMPARE(sent[0].to, QStringLiteral("zh"));
}

void TestWorkThread::emptyDocumentIsSavedWithoutRequests() {
    const QString input = writeInput(QStringLiteral("empty.docx"),
                                     paragraphs({"", " ", QString::fromUtf8("\u3000\n")}));
    QCOMPARE(JobLines::outcome(runJob(input)), QStringList{"ok"});
    QVERIFY(service.requests().isEmpty());
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()), DocxBuilder::paragraphTexts(input));
}

void TestWorkThread::failedTextsAreCountedBeforeCompletion() {
    service.queueFaults({Fault::AccessLimit, Fault::None, Fault::NotJson});
    const QString input = writeInput(QStringLiteral("faults.docx"), paragraphs({"a", "b", "c"}));
    const QStringList messages = runJob(input, 0);
    QCOMPARE(JobLines::ending(messages), QStringLiteral("ok"));
    const QString report = JobLines::failures(messages).join('\n');
    QVERIFY2(report.contains(QStringLiteral("2 段翻译失败")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("54003")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("网络")), qPrintable(report));
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()),
             (QStringList{"error", "[en] b", "error"}));
}

void TestWorkThread::unreadableDocumentEndsWithoutOk() {
    const QString input = workDir.filePath(QStringLiteral("inputs/garbage.docx"));
    QFile f(input);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("this is not a zip archive");
    f.close();
    const QStringList messages = runJob(input);
    QVERIFY(JobLines::ending(messages).contains(QStringLiteral("garbage.docx")));
    QCOMPARE(messages.filter(QStringLiteral("garbage.docx")).size(), 1);
    QVERIFY(!QFile::exists(QStringLiteral("translated-garbage.docx")));
    QVERIFY(service.requests().isEmpty());
}

void TestWorkThread::failedSaveLeavesExistingFileAndNextRunWorks() {
    const QString input = writeInput(QStringLiteral("blocked.docx"), paragraphs({"a"}));
    // A folder in the way of the copy: the save must fail and leave it alone.
    QVERIFY(QDir().mkpath(QStringLiteral("translated-blocked.docx/inside")));
    QStringList messages = runJob(input);
    QVERIFY(JobLines::ending(messages).contains(QStringLiteral("translated-blocked.docx")));
    QCOMPARE(messages.filter(QStringLiteral("translated-blocked.docx")).size(), 1);
    QVERIFY(QFileInfo(QStringLiteral("translated-blocked.docx/inside")).isDir());
    QCOMPARE(QDir(workDir.path()).entryList({QStringLiteral("*.tmp*")}, QDir::Files),
             QStringList{});

    QVERIFY(QDir(QStringLiteral("translated-blocked.docx")).removeRecursively());
    QFile old(QStringLiteral("translated-blocked.docx"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older copy");
    old.close();
    messages = runJob(input);
    QCOMPARE(JobLines::outcome(messages), QStringList{"ok"});
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()), QStringList{"a\n[en] a"});
}

void TestWorkThread::stopEndsARunPromptly() {
    const QString input = writeInput(QStringLiteral("stop.docx"), paragraphs({"a", "b", "c"}));
    job.setPause(10s);
    // Queued: the stop comes once the first text is back, while the job sits in its pause.
    std::chrono::steady_clock::time_point stopped;
    auto c = connect(&job, &WorkThread::progress, this, [&](int done) {
        if (done == 1) {
            stopped = std::chrono::steady_clock::now();
            job.requestStop();
        }
    });
    const QStringList messages = runJob(input);
    disconnect(c);
    job.setPause(1ms);
    QVERIFY(stopped != std::chrono::steady_clock::time_point());
    QVERIFY(std::chrono::steady_clock::now() - stopped < 5s);
    QVERIFY(!messages.contains(QStringLiteral("ok")));
    QCOMPARE(service.requests().size(), 1);
    QVERIFY(!QFile::exists(QStringLiteral("translated-stop.docx")));
}

void TestWorkThread::paragraphOverOneMiBIsRefused_data() {
    QTest::addColumn<QString>("text"); // of the second paragraph
    QTest::addColumn<bool>("refused");
    QTest::newRow("1 MiB of ASCII") << QString(int(WorkThread::maxParagraphBytes), 'a') << false;
    QTest::newRow("one byte more") << QString(int(WorkThread::maxParagraphBytes) + 1, 'a') << true;
    // A Chinese character is 3 bytes: the limit is on UTF-8 bytes, not characters.
    QTest::newRow("350,000 Chinese characters") << QString(350000, QChar(0x4E2D)) << true;
}

// What it takes to send a paragraph grows with it; one longer than any request can be is
// refused before anything is sent.
void TestWorkThread::paragraphOverOneMiBIsRefused() {
    QFETCH(QString, text);
    QFETCH(bool, refused);
    const QString input =
        writeInput(QStringLiteral("long.docx"), paragraphs({"first", text, "last"}));
    QFile::remove(QStringLiteral("translated-long.docx"));
    const QStringList messages = runJob(input, 0);
    if (refused) {
        QVERIFY2(
            JobLines::ending(messages).endsWith(QStringLiteral("第 2 段文字过长（超过 1 MiB）")),
            qPrintable(messages.join('\n')));
        QCOMPARE(JobLines::progress(messages), QStringList{});
        QVERIFY(service.requests().isEmpty());
        QVERIFY(!QFile::exists(QStringLiteral("translated-long.docx")));
    } else {
        // Sent whole (the stand-in, like the service, cannot take it: it comes back "error").
        QCOMPARE(messages.last(), QStringLiteral("ok"));
        QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()).constFirst(),
                 QStringLiteral("[en] first"));
    }
}

void TestWorkThread::unsavableCopyIsRefusedBeforeAnyRequest_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected"); // in the one log line
    QTest::newRow("folder at the copy's name") << "folder"
                                               << "目标路径是文件夹";
    QTest::newRow("write-protected older copy") << "read-only copy"
                                                << "是只读（写保护）文件";
    QTest::newRow("name too long") << "long name"
                                   << "文件名过长";
    QTest::newRow("chosen file is a symbolic link to the copy") << "symlink"
                                                                << "是同一个文件，保存会覆盖原文";
    QTest::newRow("chosen file is a hard link to the copy") << "hard link"
                                                            << "是同一个文件，保存会覆盖原文";
    QTest::newRow("read-only working folder") << "read-only folder"
                                              << "不可写";
    QTest::newRow("copy's name is a symbolic link to a user's file")
        << "copy link"
        << "是一个符号链接，不会写入它指向的文件";
}

void TestWorkThread::unsavableCopyIsRefusedBeforeAnyRequest() {
    QFETCH(QString, fault);
    QFETCH(QString, expected);

    const QString name =
        fault == QLatin1String("long name")
            ? QString(240, QLatin1Char('n')) + QStringLiteral(".docx")
            : QStringLiteral("refused-%1.docx").arg(QString(fault).replace(' ', '-'));
    const QString copy = workDir.filePath(QStringLiteral("translated-") + name);
    QString input = workDir.filePath(QStringLiteral("inputs/") + name);
    if (fault == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(copy + QStringLiteral("/inside")));
    } else if (fault == QLatin1String("read-only copy")) {
        QVERIFY(DocxBuilder::write(copy, paragraphs({"older"})));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ReadGroup));
    } else if (fault == QLatin1String("symlink")) {
        QVERIFY(DocxBuilder::write(copy, paragraphs({"original"})));
        QVERIFY(QFile::link(copy, input));
    } else if (fault == QLatin1String("hard link")) {
        QVERIFY(DocxBuilder::write(copy, paragraphs({"original"})));
        QCOMPARE(::link(QFile::encodeName(copy).constData(), QFile::encodeName(input).constData()),
                 0);
    } else if (fault == QLatin1String("copy link")) {
        QVERIFY(DocxBuilder::write(workDir.filePath(QStringLiteral("users-own.docx")),
                                   paragraphs({"the user's own"})));
        QVERIFY(QFile::link(workDir.filePath(QStringLiteral("users-own.docx")), copy));
    } else if (fault == QLatin1String("read-only folder") && geteuid() == 0) {
        QSKIP("root writes into read-only folders");
    }
    if (!QFileInfo::exists(input))
        QVERIFY(DocxBuilder::write(input, paragraphs({"original"})));
    const QStringList before = DocxBuilder::paragraphTexts(input);
    const QByteArray copyBefore = SystemProbe::readFile(copy);
    if (fault == QLatin1String("read-only folder"))
        QVERIFY(QFile::setPermissions(workDir.path(), QFile::ReadOwner | QFile::ExeOwner));

    const QStringList messages = runJob(input);
    QFile::setPermissions(workDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(JobLines::ending(messages).startsWith(QStringLiteral("无法保存译文 ")) &&
                 JobLines::ending(messages).contains(expected),
             qPrintable(messages.join('\n')));
    QCOMPARE(messages.filter(QStringLiteral("无法保存译文 ")).size(), 1);
    QVERIFY(service.requests().isEmpty());
    QCOMPARE(DocxBuilder::paragraphTexts(input), before);
    if (QFileInfo(copy).isFile()) // what is at the copy's name, through any link
        QCOMPARE(SystemProbe::readFile(copy), copyBefore);
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
}

void TestWorkThread::longChineseNameIsSaved() {
    QString name;
    for (int i = 0; i < 76; ++i)
        name += QChar(0x6587 + i);
    name += QStringLiteral(".docx");
    const QString input = writeInput(name, paragraphs({"a"}));
    QCOMPARE(JobLines::outcome(runJob(input)), QStringList{"ok"});
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()), QStringList{"a\n[en] a"});
}

// The window's close question stops the job; a stop that comes while the copy is being
// written discards it.
void TestWorkThread::stopDuringTheSaveLeavesNothing() {
    if (bytesWritten() < 0)
        QSKIP("needs /proc/self/io to see the save writing");
    QByteArray picture(32 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(picture.data()),
                                  picture.size() / int(sizeof(quint32)));
    const QString input = workDir.filePath(QStringLiteral("inputs/pictures.docx"));
    QVERIFY(DocxBuilder::write(input, paragraphs({"a"}),
                               {{QStringLiteral("word/media/image1.png"), picture}}));
    picture.clear();

    std::atomic_bool done{false};
    const qint64 before = bytesWritten();
    // The requests write a few hundred bytes; the copy writes 32 MiB.
    std::thread watcher([&] {
        while (!done && bytesWritten() - before < 1024 * 1024)
            std::this_thread::yield();
        job.requestStop();
    });
    const QStringList messages = runJob(input);
    done = true;
    watcher.join();

    QCOMPARE(JobLines::ending(messages), QStringLiteral("翻译已停止，没有保存译文。"));
    QCOMPARE(service.requests().size(), 1);
    QVERIFY(!QFile::exists(QStringLiteral("translated-pictures.docx")));
    QCOMPARE(QDir(workDir.path())
                 .entryList({QStringLiteral("translated-pictures*")}, QDir::Files | QDir::Hidden),
             QStringList{});
}

// Two windows translating the same document into the same folder: while the first run will
// write the copy, the second is refused before its first request; once the first has ended,
// the copy is free again.
void TestWorkThread::secondRunOfTheSameCopyIsRefused() {
    const QString input = writeInput(QStringLiteral("shared.docx"), paragraphs({"a", "b"}));
    const QString copy = workDir.filePath(QStringLiteral("translated-shared.docx"));
    WorkThread first;
    first.appid = appid;
    first.secretkey = secret;
    first.fpath = input;
    first.setPause(60s); // sits in the pause after its first request
    first.start();
    QTRY_COMPARE_WITH_TIMEOUT(service.requests().size(), 1, 20000);

    const QStringList messages = runJob(input);
    QCOMPARE(JobLines::ending(messages),
             QStringLiteral("另一个窗口正在翻译并将保存到 %1，请等它完成后再试。")
                 .arg(QDir::toNativeSeparators(copy)));
    QCOMPARE(service.requests().size(), 1); // the first run's only
    QVERIFY(!QFile::exists(copy));

    first.requestStop();
    QVERIFY(waitForEnd(first, 20s));
    QCOMPARE(JobLines::outcome(runJob(input)), QStringList{"ok"});
    QCOMPARE(DocxBuilder::paragraphTexts(copy), (QStringList{"a\n[en] a", "b\n[en] b"}));
}

QTEST_GUILESS_MAIN(TestWorkThread)
#include "test_workthread.moc"
