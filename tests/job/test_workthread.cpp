#include "docx/WordDocument.h"
#include "job/WorkThread.h"
#include "memory/TranslationMemory.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/JobLines.h"
#include "support/JobRun.h"
#include "support/RateTries.h"
#include "support/ServiceSandbox.h"
#include "support/SystemProbe.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

using namespace std::chrono_literals;
using Fault = StandInService::Fault;
Q_DECLARE_METATYPE(ServiceTier)
Q_DECLARE_METATYPE(std::chrono::milliseconds)

using SystemProbe::bytesWritten;

namespace {
// The sandbox, the job and the signature worked out in paragraphPathSendsAsItAlwaysDid() all use
// this pair, so the signature checks hold only while they agree.
const QString appid = QStringLiteral("20240001000002");
const QString secret = QStringLiteral("job-secret");

// Joins the texts into body XML in list order, so the paragraph at index i of a saved copy can be
// compared with text i.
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
    void unguardedCopyIsSaidBeforeTheFirstRequest();
    void longParagraphsComeBackWhole_data();
    void longParagraphsComeBackWhole();
    void momentaryFailureIsSentAgain_data();
    void momentaryFailureIsSentAgain();
    void accountFailureSendsNothingMore();
    void paragraphPathSendsAsItAlwaysDid();
    void eachTierSavesTheParagraphPathsCopy_data();
    void eachTierSavesTheParagraphPathsCopy();
    void mismatchedReplyFallsBackToOneTextAQuery();
    void tierChosenTooHighStillFinishes();
    void stopWhileTheFirstQueryIsSlowKeepsTheAnswered();
    void accountFailureKeepsWhatWasAnsweredMeanwhile();
    void copyWithNothingTranslatedReplacesNoFile();
    void refusalsThatGoOnEndTheRunsSending_data();
    void refusalsThatGoOnEndTheRunsSending();

private:
    // Runs the job to its end and returns its messages.
    QStringList runJob(const QString& input, int mode = 1, int dst = 1,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Returns the full path of the new document, or an empty string if it could not be written.
    QString writeInput(const QString& name, const QString& bodyXml);

    // Has to be declared before the two references, because members are initialised in declaration
    // order and the references bind to parts of it. Being declared before the job, it also
    // outlives it, as destruction runs in reverse.
    ServiceSandbox sandbox{appid, secret};
    QTemporaryDir& workDir = sandbox.workDir;
    StandInService& service = sandbox.service;
    // One object is used for run after run, so the tests also show that a stopped, refused or
    // failed run leaves it fit for the next.
    WorkThread job;
};

void TestWorkThread::initTestCase() {
    QVERIFY(sandbox.setUp());
    // This path is relative, while writeInput() looks under workDir. The two meet only when
    // workDir is the current folder, so this comes after setUp().
    QVERIFY(QDir().mkpath(QStringLiteral("inputs")));
    // The pause between requests would otherwise set the speed of the tests. Tests that depend on
    // it set a longer one and return to 1 ms.
    job.setPause(1ms);
    // A fault here stands for a text that fails; sending again is tested on its own.
    job.setRetryWaits({});
}

void TestWorkThread::init() {
    service.setFault(Fault::None);
    service.clearRequests();
    QVERIFY(sandbox.forgetMemory()); // each test starts from nothing
}

// Needs the inputs folder made in initTestCase(). The saved copy goes to the working folder
// itself, as "translated-" plus the name, so source and copy don't collide.
QString TestWorkThread::writeInput(const QString& name, const QString& bodyXml) {
    const QString path = workDir.filePath(QStringLiteral("inputs/") + name);
    if (!DocxBuilder::write(path, bodyXml))
        return {};
    return path;
}

// Sets the account, mode, target language and path afresh for each run. The tier, pause and retry
// waits stay as the caller left them, which is how a test varies them.
QStringList TestWorkThread::runJob(const QString& input, int mode, int dst,
                                   std::chrono::milliseconds timeout) {
    job.appid = appid;
    job.secretkey = secret;
    job.modelindex = mode;
    job.dstindex = dst;
    job.fpath = input;
    // removeOne() takes out just the first match, so a notice that came twice would stay in the
    // list and fail the tests that compare all messages.
    QStringList messages = runToEnd(job, timeout);
    // Every run against the plain-http stand-in begins with the same notice.
    messages.removeOne(ServiceSettings::unencryptedNotice(service.baseUrl()));
    // What a run sends is told before it; the plan tests look at that line.
    return withoutPlanLine(messages);
}

void TestWorkThread::translatesInBothModes_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("bilingual") << 1
                               << QStringList{"First\n[en] First", "",
                                              "Two\nlines\n[en] Two\n[en] lines"};
    QTest::newRow("single-language") << 0 << QStringList{"[en] First", "", "[en] Two\n[en] lines"};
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
    QCOMPARE(DocxBuilder::paragraphTexts(input), (QStringList{"First", "", "Two\nlines"}));

    const auto sent = service.requests();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0].q, QStringLiteral("First"));
    // The paragraph's lines are the query's: one result each, back in their lines.
    QCOMPARE(sent[1].q, QStringLiteral("Two\nlines"));
    QVERIFY(sent[1].signatureValid);
}

// The window may ask for a stop the moment it has started the thread, before run() begins;
// the next start is a fresh run all the same.
void TestWorkThread::stopRightAfterStartIsKept() {
    const QString input = writeInput(QStringLiteral("early-stop.docx"), paragraphs({"a", "b"}));
    job.appid = appid;
    job.secretkey = secret;
    job.fpath = input;
    // With a pause this long, a stop that got lost would leave the run going well past the start,
    // and the checks below would notice it.
    job.setPause(10s);
    job.start();
    job.requestStop();
    QVERIFY(waitForEnd(job, 60s));
    // Put back before the checks, because a failed QCOMPARE or QVERIFY leaves the function at once
    // and the job is shared.
    job.setPause(1ms);
    QCOMPARE(service.requests().size(), 0);
    QVERIFY(!QFile::exists(QStringLiteral("translated-early-stop.docx")));

    // The same job object runs again with no reset, which shows that the earlier stop request does
    // not carry over.
    QCOMPARE(runJob(input).last(), QStringLiteral("ok"));
    QVERIFY(QFile::exists(QStringLiteral("translated-early-stop.docx")));
}

// The number in a progress line counts batches. Two of these paragraphs make 6,000 bytes and don't
// fit one batch, so adding the second flushes the first, and adding the third flushes the second.
// The last batch goes out at the end without a line of its own.
void TestWorkThread::progressComesBeforeEachFullBatch() {
    // 3,000 bytes each, within the 1,000 characters of one query.
    const QString big1(1000, QChar(0x4E00)), big2(1000, QChar(0x4E8C)), big3(1000, QChar(0x4E09));
    const QString input = writeInput(QStringLiteral("three.docx"), paragraphs({big1, big2, big3}));

    QList<int> requestsAtMessage; // at each progress line and at "ok"
    // The direct connection runs the lambda at the moment of the signal, in the thread that emits
    // it. A queued call would arrive later and count requests sent since then.
    auto c = connect(
        &job, &WorkThread::trigger, this,
        [&](const QString& m) {
            if (JobLines::kindOf(m) == JobLines::Kind::Progress ||
                JobLines::kindOf(m) == JobLines::Kind::Ok)
                requestsAtMessage << service.requests().size();
        },
        Qt::DirectConnection);
    const QStringList messages = runJob(input, 0);
    // The lambda holds references to locals of this test while the job lives on, so a connection
    // left in place would write to a dead list during later runs.
    disconnect(c);
    QCOMPARE(JobLines::progress(messages),
             (QStringList{"-----正在翻译第1段-----", "-----正在翻译第2段-----"}));
    QCOMPARE(JobLines::outcome(messages), QStringList{"ok"});
    // No request before the first line, one before the second, and all three by "ok".
    QCOMPARE(requestsAtMessage, (QList<int>{0, 1, 3}));
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()),
             (QStringList{"[en] " + big1, "[en] " + big2, "[en] " + big3}));
}

void TestWorkThread::oversizedFirstParagraphFlushesAnEmptyBatch() {
    const QString huge(4950, QLatin1Char('h')); // over the batch limit on its own
    const QString input = writeInput(QStringLiteral("huge.docx"), paragraphs({huge, "tail"}));
    const QStringList messages = runJob(input, 0, 0);
    QCOMPARE(JobLines::progress(messages),
             (QStringList{"-----正在翻译第1段-----", "-----正在翻译第2段-----"}));
    QCOMPARE(JobLines::outcome(messages), QStringList{"ok"});
    // Batches are as before; the paragraph itself travels in pieces within one query's limit.
    const auto sent = service.requests();
    // 4,950 characters need at least five pieces of up to 1,000, and "tail" makes the sixth
    // request.
    QCOMPARE(sent.size(), 6);
    QString pieces;
    for (int i = 0; i < 5; ++i) {
        QVERIFY(sent[i].q.size() <= 1000);
        pieces += sent[i].q;
    }
    QCOMPARE(pieces, huge);
    // Target index 0, passed to runJob() above, is Chinese. The default of 1 gives "en".
    QCOMPARE(sent[0].to, QStringLiteral("zh"));
    QCOMPARE(sent[5].q, QStringLiteral("tail"));
}

// An ideographic space and a line break count as blank too, not just ASCII spaces. The copy is
// still saved, and even in bilingual mode its blank paragraphs gain no second half.
void TestWorkThread::emptyDocumentIsSavedWithoutRequests() {
    const QString input = writeInput(QStringLiteral("empty.docx"),
                                     paragraphs({"", " ", QString::fromUtf8("\u3000\n")}));
    QCOMPARE(JobLines::outcome(runJob(input)), QStringList{"ok"});
    QVERIFY(service.requests().isEmpty());
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()), DocxBuilder::paragraphTexts(input));
}

void TestWorkThread::failedTextsAreCountedBeforeCompletion() {
    // Queued faults are used up one a request, in order: "a" is refused with 54003, "b" goes
    // through and "c" gets a reply that can't be parsed. With no retry waits set, a first failure
    // is final.
    service.queueFaults({Fault::AccessLimit, Fault::None, Fault::NotJson});
    const QString input = writeInput(QStringLiteral("faults.docx"), paragraphs({"a", "b", "c"}));
    const QStringList messages = runJob(input, 0);
    // Failed texts do not fail the run: it still saves the copy, with a placeholder where each
    // translation is missing, and ends with "ok".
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
    // The file is named in one message only, so the error is not told twice on its way up.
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
    // The inner folder is there to show that the obstacle was left alone.
    QVERIFY(QFileInfo(QStringLiteral("translated-blocked.docx/inside")).isDir());
    // A failed save must not leave a temporary file behind in the user's folder.
    QCOMPARE(QDir(workDir.path()).entryList({QStringLiteral("*.tmp*")}, QDir::Files),
             QStringList{});

    QVERIFY(QDir(QStringLiteral("translated-blocked.docx")).removeRecursively());
    // The second half puts an ordinary file at the copy's name. Its content is no document, so
    // reading paragraphs from that path afterwards proves that it was replaced.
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
    // The signal comes from the job's thread, so the lambda runs in this thread, while runJob()
    // below waits for the end and handles events.
    auto c = connect(&job, &WorkThread::progress, this, [&](int done) {
        if (done == 1) {
            stopped = std::chrono::steady_clock::now();
            job.requestStop();
        }
    });
    const QStringList messages = runJob(input);
    disconnect(c);
    job.setPause(1ms);
    // An unset time would mean that the first text never came back, and the time difference
    // checked next would then say nothing.
    QVERIFY(stopped != std::chrono::steady_clock::time_point());
    // Five seconds is well short of the ten-second pause, so a stop that only took effect once the
    // pause was over would fail here.
    QVERIFY(std::chrono::steady_clock::now() - stopped < 5s);
    QVERIFY(!messages.contains(QStringLiteral("ok")));
    QCOMPARE(service.requests().size(), 1);
    QVERIFY(!QFile::exists(QStringLiteral("translated-stop.docx")));
}

// The limit is inclusive: a paragraph of exactly maxParagraphBytes is sent and one byte more is
// refused. The Chinese row is far shorter in characters, but 350,000 times 3 is 1,050,000 bytes,
// just over the 1,048,576 of 1 MiB.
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
    // The rows share one file name, so the copy saved by the first row would otherwise fail the
    // check that a refused run leaves none.
    QFile::remove(QStringLiteral("translated-long.docx"));
    // A paragraph of 1 MiB goes in over a thousand pieces: slow under the sanitizers.
    const QStringList messages = runJob(input, 0, 1, std::chrono::minutes(5));
    if (refused) {
        QVERIFY2(
            JobLines::ending(messages).endsWith(QStringLiteral("第 2 段文字过长（超过 1 MiB）")),
            qPrintable(messages.join('\n')));
        // Even the first paragraph, which is short, must not start a batch: the whole document is
        // checked before the sending begins.
        QCOMPARE(JobLines::progress(messages), QStringList{});
        QVERIFY(service.requests().isEmpty());
        QVERIFY(!QFile::exists(QStringLiteral("translated-long.docx")));
    } else {
        // Sent in pieces of 1,000 characters, and translated.
        QCOMPARE(messages.last(), QStringLiteral("ok"));
        QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()).constFirst(),
                 QStringLiteral("[en] first"));
    }
}

// The fault text does double duty: it selects the set-up branch in the test and, except for the
// long name, becomes part of the file name, so the rows don't meet each other's files.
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

    // The source name has 240 + 5 = 245 bytes and fits the usual limit of 255 for a file name.
    // "translated-" adds 11, which makes 256, so only the copy's name is too long.
    const QString name =
        fault == QLatin1String("long name")
            ? QString(240, QLatin1Char('n')) + QStringLiteral(".docx")
            : QStringLiteral("refused-%1.docx").arg(QString(fault).replace(' ', '-'));
    const QString copy = workDir.filePath(QStringLiteral("translated-") + name);
    QString input = workDir.filePath(QStringLiteral("inputs/") + name);
    if (fault == QLatin1String("folder")) {
        // The inner folder keeps the obstacle from being empty, so it can't be removed with a
        // plain rmdir.
        QVERIFY(QDir().mkpath(copy + QStringLiteral("/inside")));
    } else if (fault == QLatin1String("read-only copy")) {
        QVERIFY(DocxBuilder::write(copy, paragraphs({"older"})));
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ReadGroup));
    } else if (fault == QLatin1String("symlink")) {
        QVERIFY(DocxBuilder::write(copy, paragraphs({"original"})));
        // The chosen file is now a link that leads to the copy's path, so writing the copy would
        // overwrite the source text.
        QVERIFY(QFile::link(copy, input));
    } else if (fault == QLatin1String("hard link")) {
        QVERIFY(DocxBuilder::write(copy, paragraphs({"original"})));
        // QFile::link() makes symbolic links on this platform, so the system call is used. Both
        // names then belong to one file and neither is a link to the other, so comparing resolved
        // paths would not reveal it.
        QCOMPARE(::link(QFile::encodeName(copy).constData(), QFile::encodeName(input).constData()),
                 0);
    } else if (fault == QLatin1String("copy link")) {
        QVERIFY(DocxBuilder::write(workDir.filePath(QStringLiteral("users-own.docx")),
                                   paragraphs({"the user's own"})));
        // Here the link is at the copy's name and leads to a document that has nothing to do with
        // the run.
        QVERIFY(QFile::link(workDir.filePath(QStringLiteral("users-own.docx")), copy));
    } else if (fault == QLatin1String("read-only folder") && geteuid() == 0) {
        // Permission bits don't hold root back, so under root this case can't be set up.
        QSKIP("root writes into read-only folders");
    }
    // In the two link rows the source already exists at this point. Writing it again could go
    // through the link and change the very file under test.
    if (!QFileInfo::exists(input))
        QVERIFY(DocxBuilder::write(input, paragraphs({"original"})));
    const QStringList before = DocxBuilder::paragraphTexts(input);
    const QByteArray copyBefore = SystemProbe::readFile(copy);
    // Done last, since nothing can be created in the folder afterwards. The execute bit stays, or
    // the files inside could not be reached at all.
    if (fault == QLatin1String("read-only folder"))
        QVERIFY(QFile::setPermissions(workDir.path(), QFile::ReadOwner | QFile::ExeOwner));

    const QStringList messages = runJob(input);
    // Comes before the checks, because a failed one leaves the function and later tests would find
    // a folder they can't write to.
    QFile::setPermissions(workDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(JobLines::ending(messages).startsWith(QStringLiteral("无法保存译文 ")) &&
                 JobLines::ending(messages).contains(expected),
             qPrintable(messages.join('\n')));
    QCOMPARE(messages.filter(QStringLiteral("无法保存译文 ")).size(), 1);
    QVERIFY(service.requests().isEmpty());
    QCOMPARE(DocxBuilder::paragraphTexts(input), before);
    // isFile() follows links, so in the "copy link" row this compares the user's own document. A
    // folder, or no copy at all, is passed over.
    if (QFileInfo(copy).isFile()) // what is at the copy's name, through any link
        QCOMPARE(SystemProbe::readFile(copy), copyBefore);
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
}

void TestWorkThread::longChineseNameIsSaved() {
    // 76 characters of 3 bytes each make 228 bytes, 233 with ".docx" and 244 with "translated-",
    // within the usual 255. Only 11 bytes are left, so a save that used a much longer temporary
    // name would fail.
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

    // The watcher has to see the copy's first MiB before the save ends; on a busy machine the
    // whole save may go by first, and then that try shows nothing but a whole copy. A few
    // tries, each saved whole or stopped with nothing left behind.
    const QString copy = QStringLiteral("translated-pictures.docx");
    bool stoppedInTheSave = false;
    for (int attempt = 0; attempt < 5 && !stoppedInTheSave; ++attempt) {
        QFile::remove(copy);
        service.clearRequests();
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
        // Sent once at most: later tries take it from the memory.
        QVERIFY(service.requests().size() <= 1);
        if (JobLines::ending(messages) == QLatin1String("ok")) {
            QVERIFY(QFile::exists(copy));
            continue;
        }
        stoppedInTheSave = true;
        QCOMPARE(JobLines::ending(messages), QStringLiteral("翻译已停止，没有保存译文。"));
        QVERIFY(!QFile::exists(copy));
        QCOMPARE(
            QDir(workDir.path())
                .entryList({QStringLiteral("translated-pictures*")}, QDir::Files | QDir::Hidden),
            QStringList{});
    }
    QVERIFY2(stoppedInTheSave, "every save finished before the stop reached it");
}

// Two windows translating the same document into the same folder: while the first run will
// write the copy, the second is refused before its first request; once the first has ended,
// the copy is free again.
void TestWorkThread::secondRunOfTheSameCopyIsRefused() {
    const QString input = writeInput(QStringLiteral("shared.docx"), paragraphs({"a", "b"}));
    const QString copy = workDir.filePath(QStringLiteral("translated-shared.docx"));
    // A second job object in the same process plays the other window.
    WorkThread first;
    first.appid = appid;
    first.secretkey = secret;
    first.fpath = input;
    first.setPause(60s); // sits in the pause after its first request
    first.start();
    // Once the first request has arrived, that run is past its checks and holds the copy. Starting
    // the second run sooner would leave open which of the two is refused.
    QTRY_COMPARE_WITH_TIMEOUT(service.requests().size(), 1, 20000);

    const QStringList messages = runJob(input);
    QCOMPARE(JobLines::ending(messages),
             QStringLiteral("另一个窗口正在翻译并将保存到 %1，请等它完成后再试。")
                 .arg(QDir::toNativeSeparators(copy)));
    QCOMPARE(service.requests().size(), 1); // the first run's only
    QVERIFY(!QFile::exists(copy));

    first.requestStop();
    // The stop has to break the 60-second pause for this to pass in 20. The job must also have
    // ended before it goes out of scope, as a running QThread may not be destroyed.
    QVERIFY(waitForEnd(first, 20s));
    QCOMPARE(JobLines::outcome(runJob(input)), QStringList{"ok"});
    QCOMPARE(DocxBuilder::paragraphTexts(copy), (QStringList{"a\n[en] a", "b\n[en] b"}));
}

// Nowhere to keep the lock of the copy: the run goes on, as it did, but the log says first
// that a second window could write the same copy.
void TestWorkThread::unguardedCopyIsSaidBeforeTheFirstRequest() {
    const QString input = writeInput(QStringLiteral("unguarded.docx"), paragraphs({"a"}));
    const QString copy = workDir.filePath(QStringLiteral("translated-unguarded.docx"));
    // An ordinary file, used below as if it were a folder: nothing can be created beneath it.
    const QString notAFolder = workDir.filePath(QStringLiteral("plain-file"));
    {
        QFile file(notAFolder);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
    }
    const QString line = QStringLiteral("无法为译文 %1 加锁（没有仅本人可用的文件夹存放锁文件），"
                                        "另一个窗口可能同时保存到同一文件。")
                             .arg(QDir::toNativeSeparators(copy));
    int requestsAtLine = -1;
    // Direct, so that the requests are counted at the moment the line is logged and not when this
    // thread gets round to it.
    const QMetaObject::Connection watch = connect(
        &job, &WorkThread::trigger, this,
        [&](const QString& m) {
            if (m == line)
                requestsAtLine = service.requests().size();
        },
        Qt::DirectConnection);
    QStringList messages;
    {
        const QList<QByteArray> names = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "TMPDIR"};
        QList<QByteArray> saved;
        for (const QByteArray& name : names) {
            // qgetenv() returns a null array for a variable that is not set and an empty one for a
            // variable set to nothing. The loop that restores them relies on that difference.
            saved << qgetenv(name.constData());
            qputenv(name.constData(), QFile::encodeName(notAFolder));
        }
        messages = runJob(input);
        // The environment belongs to the whole process, so it is restored before any check can
        // leave the function.
        for (int i = 0; i < names.size(); ++i) {
            if (saved[i].isNull())
                qunsetenv(names[i].constData());
            else
                qputenv(names[i].constData(), saved[i]);
        }
    }
    disconnect(watch);
    QCOMPARE(messages.count(line), 1);
    // The starting value of -1 would mean that the line never came, so 0 proves both that it was
    // logged and that nothing had been sent by then.
    QCOMPARE(requestsAtLine, 0);
    QCOMPARE(messages.last(), QStringLiteral("ok"));
    QCOMPARE(DocxBuilder::paragraphTexts(copy), QStringList{"a\n[en] a"});
}

// The English row is 187 times 48 characters less the last space, 8,975 in all, and the Chinese
// row 250 times 10. The first has spaces where it can be cut and the second has none.
void TestWorkThread::longParagraphsComeBackWhole_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("9,000 characters of English")
        << QStringLiteral("Each of these sentences has exactly forty-five. ")
               .repeated(187)
               .trimmed();
    QTest::newRow("2,500 Chinese characters")
        << QStringLiteral("我们今天去公园散步。").repeated(250);
}

// Over the 1,000 characters the free tier takes: in pieces, and back as one paragraph.
void TestWorkThread::longParagraphsComeBackWhole() {
    QFETCH(QString, text);
    // The first limit is the number of characters a query may have, the second the request rate,
    // and 0 switches a limit off. A piece over 1,000 characters would now be refused, not just
    // noticed afterwards.
    service.setLimits(1000, 0); // refuses what the free tier refuses
    const QString input = writeInput(QStringLiteral("long-paragraph.docx"), paragraphs({text}));
    QSignalSpy progress(&job, &WorkThread::progress);
    const QStringList messages = runJob(input, 0);
    service.setLimits(0, 0);
    QCOMPARE(messages.last(), QStringLiteral("ok"));
    QVERIFY2(messages.filter(QStringLiteral("失败")).isEmpty(), qPrintable(messages.join('\n')));
    const auto sent = service.requests();
    // Even the shorter text, with 2,500 characters, can't go in fewer than three pieces.
    QVERIFY(sent.size() > 2);
    QStringList translated;
    for (const StandInService::Record& r : sent) {
        QVERIFY(r.q.size() <= 1000);
        translated << QStringLiteral("[en] ") + r.q;
    }
    // The expected paragraph is built from the pieces that were really sent, so the test does not
    // fix where the cuts fall. It does fix how they are joined: with a space for English and with
    // nothing for Chinese.
    const QString joined = text.contains(' ') ? translated.join(' ') : translated.join(QString());
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()), QStringList{joined});
    // One paragraph for the progress bar, whatever its pieces.
    QCOMPARE(progress.last().at(1).toInt(), 1);
    QCOMPARE(progress.last().at(0).toInt(), 1);
}

void TestWorkThread::momentaryFailureIsSentAgain_data() {
    QTest::addColumn<QString>("code");
    QTest::newRow("54003") << QStringLiteral("54003");
    QTest::newRow("52001") << QStringLiteral("52001");
}

void TestWorkThread::momentaryFailureIsSentAgain() {
    QFETCH(QString, code);
    service.setErrorCode(code);
    // The first request succeeds, the second fails and the queue is then empty, so the sequence is
    // "a", "b", "b" again, "c": four requests.
    service.queueFaults({Fault::None, Fault::ServiceError});
    job.setRetryWaits({1ms, 1ms, 1ms});
    const QString input = writeInput(QStringLiteral("busy.docx"), paragraphs({"a", "b", "c"}));
    const QStringList messages = runJob(input, 0);
    job.setRetryWaits({});
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()),
             (QStringList{"[en] a", "[en] b", "[en] c"}));
    QCOMPARE(service.requests().size(), 4);
    // A text that succeeds on a later try is not counted as failed, but the log mentions it once.
    QCOMPARE(messages,
             (QStringList{QStringLiteral("有 1 段在服务繁忙时重试后才翻译成功。"), "ok"}));
}

// The balance runs out at paragraph 3 of 12, each a batch of its own: nothing more is sent, the
// rest takes the placeholder, the copy is saved, and the log says once why and what to do.
void TestWorkThread::accountFailureSendsNothingMore() {
    QStringList texts;
    // Each paragraph uses a character of its own, so no two texts are equal and none can be
    // answered with the translation of another.
    for (int i = 0; i < 12; ++i)
        texts << QString(1000, QChar(0x4E00 + i)); // 3,000 bytes: one batch each
    service.setErrorCode(QStringLiteral("54004"));
    service.queueFaults({Fault::None, Fault::None, Fault::ServiceError});
    // Retry waits are set on purpose: this error must end the sending even when sending again is
    // allowed.
    job.setRetryWaits({1ms, 1ms, 1ms});
    const QString input = writeInput(QStringLiteral("balance.docx"), paragraphs(texts));
    const QStringList messages = runJob(input, 0);
    job.setRetryWaits({});
    service.setFault(Fault::None);

    // Two successes and the refusal. The refused text is not sent again, and the nine paragraphs
    // after it are never tried.
    QCOMPARE(service.requests().size(), 3);
    QStringList expected{"[en] " + texts[0], "[en] " + texts[1]};
    // Paragraphs 3 to 12 take the placeholder, the ten that the summary line below reports.
    for (int i = 2; i < 12; ++i)
        expected << QStringLiteral("error");
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()), expected);
    QCOMPARE(messages.last(), QStringLiteral("ok"));
    const QStringList ended = messages.filter(QStringLiteral("翻译服务返回错误码 54004"));
    QCOMPARE(ended.size(), 1);
    QVERIFY2(ended[0].contains(QStringLiteral("请在控制台充值")) &&
                 ended[0].contains(QStringLiteral("只会发送这些段落")),
             qPrintable(ended[0]));
    QVERIFY(messages.contains(
        QStringLiteral("注意：有 10 段翻译失败，译文处写入了 \"error\"。原因：")));
    // Told as it happened, in the batch of paragraph 3, before the lines of those it spared.
    QVERIFY(messages.indexOf(ended[0]) >
            messages.indexOf(QStringLiteral("-----正在翻译第3段-----")));
    QVERIFY(messages.indexOf(ended[0]) <
            messages.indexOf(QStringLiteral("-----正在翻译第4段-----")));

    // Once the account works, a run sends only those paragraphs.
    service.clearRequests();
    QCOMPARE(runJob(input, 0).last(), QStringLiteral("ok"));
    // The two paragraphs translated in the first run come from memory, which is kept between runs
    // within a test, and 12 - 2 leaves 10. The "error" placeholders were evidently not remembered
    // as translations.
    QCOMPARE(service.requests().size(), 10);
}

namespace {
// Short and long paragraphs, a repeat, a line break, one over any tier's characters.
QStringList tierDocument() {
    QStringList texts;
    for (int i = 0; i < 30; ++i)
        texts << QStringLiteral("Paragraph number %1 of the report.").arg(i);
    // The first text repeats the one for i = 3. The last has 210 times 10 characters, 2,100 or
    // 6,300 bytes, and so exceeds the 6,000 bytes that the tier test allows a query, whatever the
    // tier.
    texts << QStringLiteral("Paragraph number 3 of the report.") << QStringLiteral("two\nlines")
          << QStringLiteral("  ") << QStringLiteral("我们今天去公园散步。").repeated(210);
    return texts;
}
} // namespace

// The default tier is the one-request-a-paragraph path, request for request: a GET with the
// six fields in their order and encoding, signed over the raw text, one per paragraph, each
// after the pause, and no message but "ok".
void TestWorkThread::paragraphPathSendsAsItAlwaysDid() {
    QCOMPARE(WorkThread().tier, ServiceTier::Paragraph);
    const QStringList texts{"First", "a&b=c + 100% #1", QString::fromUtf8("第二\n行"), "x~y"};
    const QString input = writeInput(QStringLiteral("paragraph-path.docx"), paragraphs(texts));
    job.setPause(50ms);
    const QStringList messages = runJob(input, 1);
    job.setPause(1ms);
    QCOMPARE(messages, QStringList{"ok"});
    const QStringList sentTexts{"First", "a&b=c + 100% #1", QString::fromUtf8("第二\n行"), "x~y"};
    const auto sent = service.requests();
    QCOMPARE(sent.size(), sentTexts.size());
    for (int i = 0; i < sent.size(); ++i) {
        QCOMPARE(sent[i].method, QByteArray("GET"));
        const quint32 salt = sent[i].salt.toUInt();
        QVERIFY(salt >= 32768 && salt <= 65536);
        const QByteArray sign =
            QCryptographicHash::hash((appid + sentTexts[i] + sent[i].salt + secret).toUtf8(),
                                     QCryptographicHash::Md5)
                .toHex();
        QCOMPARE(sent[i].rawQuery,
                 "appid=" + appid.toUtf8() + "&q=" + sentTexts[i].toUtf8().toPercentEncoding() +
                     "&from=auto&to=en&salt=" + sent[i].salt.toUtf8() + "&sign=" + sign);
        if (i > 0)
            QVERIFY(sent[i].received - sent[i - 1].received >= 50ms);
    }
}

void TestWorkThread::eachTierSavesTheParagraphPathsCopy_data() {
    QTest::addColumn<ServiceTier>("tier");
    QTest::addColumn<int>("maxChars");
    QTest::newRow("standard") << ServiceTier::Standard << 1000;
    QTest::newRow("advanced") << ServiceTier::Advanced << 6000;
    QTest::newRow("premium") << ServiceTier::Premium << 6000;
}

void TestWorkThread::eachTierSavesTheParagraphPathsCopy() {
    QFETCH(ServiceTier, tier);
    QFETCH(int, maxChars);
    const QString input = writeInput(QStringLiteral("tiers.docx"), paragraphs(tierDocument()));
    const QStringList reference = runJob(input, 1);
    QCOMPARE(reference.last(), QStringLiteral("ok"));
    const QStringList expected = DocxBuilder::paragraphTexts(job.savedPath());
    const int paragraphRequests = service.requests().size();

    // Strictly at the tier's rate, as the service counts it: nothing is refused.
    QStringList messages;
    job.tier = tier;
    const int refusals = fewestRateRefusals([&] {
        if (!sandbox.forgetMemory())
            return -1;
        service.clearRequests();
        service.setLimits(maxChars, ServiceTiers::queriesPerSecond(tier));
        messages = runJob(input, 1);
        return service.rateRefusals();
    });
    job.tier = ServiceTier::Paragraph;
    service.setLimits(0, 0);
    QCOMPARE(refusals, 0);
    QCOMPARE(messages, reference); // the progress lines per batch, and nothing else
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()), expected);
    const auto sent = service.requests();
    QVERIFY2(sent.size() < paragraphRequests / 3, qPrintable(QString::number(sent.size())));
    for (const StandInService::Record& r : sent) {
        QVERIFY(r.q.size() <= maxChars);
        QVERIFY(r.q.toUtf8().size() <= 6000);
        QCOMPARE(r.method, QByteArray(r.rawQuery.size() > 4096 ? "POST" : "GET"));
    }
}

// A reply that lacks a line's result is not trusted: its texts go again, one a query.
void TestWorkThread::mismatchedReplyFallsBackToOneTextAQuery() {
    const QString input =
        writeInput(QStringLiteral("mismatch.docx"), paragraphs({"one", "two", "three"}));
    // Only the first reply loses its last line, so the three single queries that follow are
    // answered in full.
    service.queueFaults({Fault::DropLastLine});
    job.tier = ServiceTier::Premium;
    const QStringList messages = runJob(input, 0);
    job.tier = ServiceTier::Paragraph;
    // The fallback stays out of the log, because no text was lost.
    QCOMPARE(messages, QStringList{"ok"});
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()),
             (QStringList{"[en] one", "[en] two", "[en] three"}));
    QStringList sent;
    for (const StandInService::Record& r : service.requests())
        sent << r.q;
    // The three texts first travel as lines of one query. With a line missing it is unclear which
    // result belongs to which text, so even the two that were answered are sent again.
    QCOMPARE(sent, (QStringList{"one\ntwo\nthree", "one", "two", "three"}));
}

// The account is on the standard tier, the user chose advanced: 54003s slow the run down
// until it fits, every paragraph is translated, and the log says so once.
void TestWorkThread::tierChosenTooHighStillFinishes() {
    QStringList texts;
    for (int i = 0; i < 8; ++i)
        texts << QString(900, QChar(0x4E00 + i)); // one standard query each
    const QString input = writeInput(QStringLiteral("too-high.docx"), paragraphs(texts));
    // No limit on characters, but a request rate of 1, which the job exceeds as long as it keeps
    // to the pace of the tier it was given.
    service.setLimits(0, 1);
    job.tier = ServiceTier::Advanced;
    job.setRetryWaits({1ms, 1ms, 1ms});
    const QStringList messages = runJob(input, 0, 1);
    job.tier = ServiceTier::Paragraph;
    job.setRetryWaits({});
    service.setLimits(0, 0);
    QCOMPARE(messages.last(), QStringLiteral("ok"));
    // The refusals may repeat while the run slows down, but the user reads about the code once.
    QCOMPARE(messages.filter(QStringLiteral("54003")).size(), 1);
    // None of the texts may use up its retries and be given up on the way.
    QVERIFY(messages.filter(QStringLiteral("失败")).isEmpty());
    QStringList expected;
    for (const QString& t : texts)
        expected << "[en] " + t;
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()), expected);
}

namespace {
// Texts of 900 characters, six to a query of 6,000.
QStringList sixAQuery(int queries) {
    QStringList texts;
    for (int i = 0; i < queries * 6; ++i)
        texts << QStringLiteral("Text %1 ").arg(i, 3).repeated(100).trimmed();
    return texts;
}

// Another connection to the job's memory, as another window has.
bool memoryHas(TranslationMemory& memory, const QUrl& service, const QString& text) {
    return (memory.isOpen() || memory.open()) &&
           memory.find({ServiceSettings::memoryAddress(service), QStringLiteral("en"), text})
               .has_value();
}

bool memoryHas(const QUrl& service, const QString& text) {
    TranslationMemory memory;
    return memoryHas(memory, service, text);
}
} // namespace

// The first query is slow, the others come back: the user stops. What came back is in the
// memory, so the next run pays only for the first query's texts.
void TestWorkThread::stopWhileTheFirstQueryIsSlowKeepsTheAnswered() {
    const QStringList texts = sixAQuery(3);
    const QString input = writeInput(QStringLiteral("slow-first.docx"), paragraphs(texts));
    service.setDelay(5000);
    service.queueFaults({Fault::Delay});
    job.tier = ServiceTier::Premium;
    job.appid = appid;
    job.secretkey = secret;
    job.modelindex = 0;
    job.dstindex = 1;
    job.fpath = input;
    QStringList messages;
    QObject receiver;
    connect(&job, &WorkThread::trigger, &receiver,
            [&messages](const QString& m) { messages << m; });
    job.start();
    TranslationMemory watching;
    QVERIFY(QTest::qWaitFor([&] { return memoryHas(watching, service.baseUrl(), texts.last()); },
                            20000));
    watching.close();
    job.requestStop();
    QVERIFY(waitForEnd(job, 30s));
    QCoreApplication::processEvents();
    QCOMPARE(messages.last(), QStringLiteral("翻译已停止，没有保存译文。"));
    for (int i = 6; i < texts.size(); ++i)
        QVERIFY2(memoryHas(service.baseUrl(), texts[i]), qPrintable(QString::number(i)));
    QVERIFY(!memoryHas(service.baseUrl(), texts[0]));

    service.clearRequests();
    QCOMPARE(runJob(input, 0).last(), QStringLiteral("ok"));
    job.tier = ServiceTier::Paragraph;
    const auto sent = service.requests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].q, QStringList(texts.mid(0, 6)).join(QLatin1Char('\n')));
    QStringList expected;
    for (const QString& t : texts)
        expected << "[en] " + t;
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()), expected);
}

// The balance runs out at the second query while the first is still on its way: the first's
// answer, paid for, is written into the copy and kept; only the rest says "error", and the
// log counts what was really sent.
void TestWorkThread::accountFailureKeepsWhatWasAnsweredMeanwhile() {
    const QStringList texts = sixAQuery(3);
    const QString input = writeInput(QStringLiteral("balance-late.docx"), paragraphs(texts));
    service.setDelay(500);
    service.setErrorCode(QStringLiteral("54004"));
    service.queueFaults({Fault::Delay, Fault::ServiceError});
    job.tier = ServiceTier::Advanced;
    const QStringList messages = runJob(input, 0);
    job.tier = ServiceTier::Paragraph;
    // The third query is not sent after the refusal came; one already on its way (a slow
    // machine) is answered, and kept like the first.
    const int sent = int(service.requests().size());
    QVERIFY2(sent == 2 || sent == 3, qPrintable(QString::number(sent)));
    QStringList expected;
    for (int i = 0; i < texts.size(); ++i)
        expected << (i < 6 || (sent == 3 && i >= 12) ? "[en] " + texts[i]
                                                     : QStringLiteral("error"));
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()), expected);
    QCOMPARE(messages.last(), QStringLiteral("ok"));
    QCOMPARE(messages.filter(QStringLiteral("翻译服务返回错误码 54004")).size(), 1);
    QVERIFY(
        messages.contains(QStringLiteral("注意：有 %1 段翻译失败，译文处写入了 \"error\"。原因：")
                              .arg(sent == 2 ? 12 : 6)));
    if (sent == 2)
        QCOMPARE(messages.filter(QStringLiteral("账户无法翻译，未发送：6 段")).size(), 1);
    for (int i = 0; i < 6; ++i)
        QVERIFY(memoryHas(service.baseUrl(), texts[i]));
}

// Every paragraph failed: the copy already there, from a run that went well, stays.
void TestWorkThread::copyWithNothingTranslatedReplacesNoFile() {
    const QString input = writeInput(QStringLiteral("kept-copy.docx"), paragraphs({"a", "b"}));
    QCOMPARE(runJob(input, 0).last(), QStringLiteral("ok"));
    const QStringList good = DocxBuilder::paragraphTexts(job.savedPath());
    QVERIFY(sandbox.forgetMemory());
    service.setErrorCode(QStringLiteral("54004"));
    service.setFault(Fault::ServiceError);
    const QStringList messages = runJob(input, 0);
    service.setFault(Fault::None);
    QVERIFY(!messages.contains(QStringLiteral("ok")));
    QVERIFY2(messages.last().contains(QStringLiteral("没有替换已有的译文")),
             qPrintable(messages.last()));
    QCOMPARE(
        DocxBuilder::paragraphTexts(workDir.filePath(QStringLiteral("translated-kept-copy.docx"))),
        good);
}

// A service that answers 54003 to everything, however slowly asked: the run does not wait for
// ever, it stops sending as for an account that cannot translate, and says why.
void TestWorkThread::refusalsThatGoOnEndTheRunsSending_data() {
    QTest::addColumn<ServiceTier>("tier");
    QTest::addColumn<std::chrono::milliseconds>("limit");
    QTest::addColumn<QString>("unsent");
    QTest::newRow("premium") << ServiceTier::Premium << std::chrono::milliseconds(300)
                             << QStringLiteral("账户无法翻译，未发送：3 段");
    // The first refusal fails its text (no retries here); the next, after the limit, ends it.
    QTest::newRow("paragraph path") << ServiceTier::Paragraph << std::chrono::milliseconds(1)
                                    << QStringLiteral("账户无法翻译，未发送：2 段");
}

void TestWorkThread::refusalsThatGoOnEndTheRunsSending() {
    QFETCH(ServiceTier, tier);
    QFETCH(std::chrono::milliseconds, limit);
    QFETCH(QString, unsent);
    const QString input = writeInput(QStringLiteral("refused-%1.docx").arg(int(tier)),
                                     paragraphs({"one", "two", "three"}));
    service.setFault(Fault::AccessLimit);
    job.tier = tier;
    job.setRefusalLimit(limit);
    const QStringList messages = runJob(input, 0);
    job.setRefusalLimit(3min);
    job.tier = ServiceTier::Paragraph;
    service.setFault(Fault::None);
    QCOMPARE(messages.last(), QStringLiteral("ok"));
    QCOMPARE(messages.filter(QStringLiteral("几分钟来一直返回 54003")).size(), 1);
    QCOMPARE(messages.filter(unsent).size(), 1);
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()),
             (QStringList{"error", "error", "error"}));
}

// Runs without a GUI, so no display is needed, but with a QCoreApplication, whose event handling
// delivers the queued signals. The include after it brings in the generated meta-object code,
// which is needed here because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestWorkThread)
#include "test_workthread.moc"
