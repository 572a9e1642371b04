// The translation memory in whole jobs against the stand-in, one after another, counting what
// reaches the stand-in. What an earlier run received (stopped, killed, with failures, or
// clean) is not sent again for the same service and target, whatever the document, mode or
// folder; everything else is sent as without a memory, and the copy is the one a run without
// memory saves.

#include "job/FailureText.h"
#include "job/TmxReport.h"
#include "job/WorkThread.h"
#include "memory/MemorySchema.h"
#include "memory/MemoryUpkeep.h"
#include "memory/TmxExchange.h"
#include "memory/TranslationMemory.h"
#include "service/SentText.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/JobLines.h"
#include "support/JobRun.h"
#include "support/ServiceSandbox.h"
#include "support/SystemProbe.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Fault = StandInService::Fault;
using Parts = QMap<QString, QByteArray>;
// QTest stores each data cell by its meta type, so the two types used as columns are declared
// here; QVector<Fault> relies on the declaration of Fault.
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(ServiceTier)

using SystemProbe::modeOf;
using SystemProbe::readFile;

namespace {

const QString appid = QStringLiteral("20240001000077");
const QString secret = QStringLiteral("memory-secret-key");

// Six texts to send once stripped, one of them twice, and an empty paragraph between.
const QStringList document = {"Alpha", "  ", "Beta", "Gam\nma", "Beta", "Delta", "Zeta"};
// What a run sends when the memory contributes nothing, in document order. The blank paragraph is
// left out, and Beta appears twice because a text repeated within one run is sent each time.
const QStringList sentTexts = {"Alpha", "Beta", "Gam\nma", "Beta", "Delta", "Zeta"};

QString bodyOf(const QStringList& texts) {
    QString xml;
    for (const QString& t : texts)
        xml += DocxBuilder::paragraph(t);
    return xml;
}

// Every part of a saved package, uncompressed.
Parts partsOf(const QString& docxPath) {
    // Keyed by entry name and read uncompressed, so comparing two packages ignores the order of
    // their entries and how they were compressed.
    Parts parts;
    for (const DocxBuilder::Entry& e : DocxBuilder::entries(docxPath))
        parts.insert(e.name, DocxBuilder::readEntry(docxPath, e.name));
    return parts;
}

QStringList sentTo(const StandInService& service) {
    QStringList q;
    for (const StandInService::Record& r : service.requests())
        q << r.q;
    return q;
}

// Goes to the persistent settings and so outlives the call and the test that made it; init()
// switches the memory on again before the next one.
void setMemoryEnabled(bool enabled) {
    QSettings(ServiceSettings::organization, ServiceSettings::application)
        .setValue(QStringLiteral("memory/enabled"), enabled);
}

QString memoryFile() {
    return QDir(TranslationMemory::defaultFolder()).filePath(TranslationMemory::fileName());
}

// True only if the file opened and took every byte. Old contents are cut off first, so the damage
// test can write its altered bytes over the memory in place.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Little-endian whatever the byte order of the machine: 1 becomes 01 00 00 00.
void appendU32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// A journal of the previous version with one entry, written from its documented layout.
QByteArray oldJournalOf(const QString& text, const QString& code, const QString& translation) {
    // The payload is built first because its length and the first eight bytes of its MD5 stand
    // before it in the file. Inside it the text has a four-byte length, the code a one-byte
    // length, and the translation runs to the end. For "Alpha", "en" and "[en] Alpha (earlier)"
    // that is 4 + 5 + 1 + 2 + 20 = 32 bytes.
    QByteArray out = QByteArrayLiteral("DOCXTRJ\n");
    appendU32(out, 1);
    out += QByteArray(32, '\x22');
    QByteArray payload;
    appendU32(payload, quint32(text.toUtf8().size()));
    payload += text.toUtf8();
    // The length is counted in characters while the code is written as UTF-8, so the two agree for
    // ASCII codes such as "en"; the cast to one byte keeps the code short as well.
    payload += char(code.size());
    payload += code.toUtf8();
    payload += translation.toUtf8();
    appendU32(out, quint32(payload.size()));
    out += QCryptographicHash::hash(payload, QCryptographicHash::Md5).left(8);
    return out + payload;
}

} // namespace

class TestMemoryRuns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void whatTheMemoryHoldsIsNotSentAgain_data();
    void whatTheMemoryHoldsIsNotSentAgain();
    void batchesAndProgressMessagesStayAsTheyWere();
    void textsFromTheMemoryGetNoPause();
    void killedRunLosesAtMostTheTextInFlight();
    void twoInstancesBothReadAndWrite();
    void damagedMemoryIsMovedAsideAndTheRunGoesOn_data();
    void damagedMemoryIsMovedAsideAndTheRunGoesOn();
    void untrustedMemoryCostsOneLogLine_data();
    void untrustedMemoryCostsOneLogLine();
    void fullDiskStopsStoringWithOneLine_data();
    void fullDiskStopsStoringWithOneLine();
    void memoryIsPrivateAndHoldsNoCredentialOrFailure();
    void startUpRemovesEntriesUnusedForAYear();
    void startUpImportsTheOldJournalsOnce_data();
    void startUpImportsTheOldJournalsOnce();
    void theSourceLanguageTheServiceNamedIsKept_data();
    void theSourceLanguageTheServiceNamedIsKept();
    void aDocumentAllInAnImportedTmxSendsNothing();

private:
    struct Run {
        QStringList messages;
        QStringList sent;
        // A set, so a total that stays the same through the run collapses to one element;
        // comparing with {n} therefore also proves that it never changed on the way.
        QSet<int> totals;           // of the progress reports: the paragraphs to send
        // Read at the first progress report, while the job is active. It stays false if no report
        // comes.
        bool keptDuringRun = false; // what the close question is told in the run
    };
    // One job to its end; stops it once stopAfter texts came back (0: never).
    Run runJob(const QString& input, int mode, int dst = 1, int stopAfter = 0);
    QString writeInput(const QString& name, const QStringList& paragraphs);
    // The process is a child object of the test. Callers kill it and wait for it themselves, since
    // it may be sitting in a long pause or a held reply.
    QProcess* startChild(const QString& input, int pauseMs);

    // Must stay ahead of service, which is a reference into it: members are initialised in the
    // order they are declared.
    ServiceSandbox sandbox{appid, secret};
    StandInService& service = sandbox.service;
    StandInService otherService{appid, secret};
    StandInService* current = &service;
    // One object for all runs, so pause, retry waits and tier carry over from one run to the next.
    WorkThread job;
};

// Runs once before all tests. What is set on the job here, a pause of one millisecond and no waits
// for sending again, is the state every test expects to find and to leave behind.
void TestMemoryRuns::initTestCase() {
    QVERIFY(sandbox.setUp());
    QVERIFY(otherService.start());
    QVERIFY(QDir().mkpath(QStringLiteral("inputs")));
    // The tests overwrite, replace and give away files in this folder, so nothing may run unless
    // it lies inside the sandbox and not in the user's own data.
    QVERIFY(TranslationMemory::defaultFolder().startsWith(sandbox.dataDir.path()));
    job.setPause(1ms);
    // A fault here stands for a text that fails; sending again is tested on its own.
    job.setRetryWaits({});
}

void TestMemoryRuns::init() {
    service.reset();
    current = &service;
    ServiceSandbox::useService(service.baseUrl());
    setMemoryEnabled(true);
    QVERIFY(sandbox.forgetMemory());
}

// The name may hold a subfolder, which is created first. Returns an empty path if the document
// could not be written.
QString TestMemoryRuns::writeInput(const QString& name, const QStringList& paragraphs) {
    const QString path = sandbox.workDir.filePath(QStringLiteral("inputs/") + name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return DocxBuilder::write(path, bodyOf(paragraphs)) ? path : QString();
}

TestMemoryRuns::Run TestMemoryRuns::runJob(const QString& input, int mode, int dst, int stopAfter) {
    // Clearing first makes run.sent the requests of this run alone.
    current->clearRequests();
    job.appid = appid;
    job.secretkey = secret;
    job.modelindex = mode;
    job.dstindex = dst;
    job.fpath = input;
    Run run;
    // The direct connection runs the lambda in the thread that emits, inside the emission itself.
    // So requestStop() takes effect before the job can go on to the next text, and a stop after 2
    // means exactly two texts sent. A queued call would arrive too late for that.
    auto onProgress = connect(
        &job, &WorkThread::progress, this,
        [&](int done, int total, qint64) {
            // totals is still empty only at the first report, so the question is put once, in the
            // middle of the run.
            if (run.totals.isEmpty())
                run.keptDuringRun = job.keepsTranslations();
            run.totals << total;
            if (stopAfter > 0 && done == stopAfter)
                job.requestStop();
        },
        Qt::DirectConnection);
    run.messages = runToEnd(job);
    // The lambda refers to this call's local run, and the job lives on. Left connected, it would
    // write into a dead object during the next run.
    disconnect(onProgress);
    // Every run against the plain-http stand-in begins with the same notice.
    run.messages.removeOne(ServiceSettings::unencryptedNotice(current->baseUrl()));
    run.sent = sentTo(*current);
    return run;
}

// A row describes two runs: the first fills the memory, the second must send just expectedSent.
// Mode 1 is the bilingual copy and mode 0 the single-language one; target 1 is the one stored
// under "en".
void TestMemoryRuns::whatTheMemoryHoldsIsNotSentAgain_data() {
    QTest::addColumn<int>("firstMode");
    QTest::addColumn<int>("stopAfter");         // 0: the first run goes to its end
    QTest::addColumn<QVector<Fault>>("faults"); // of the first run, one per text
    QTest::addColumn<QStringList>("secondDocument");
    QTest::addColumn<int>("secondMode");
    QTest::addColumn<int>("secondDst");
    // "same", "same spelled otherwise", "other", or "same, another working folder"
    QTest::addColumn<QString>("secondService");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QStringList>("expectedSent");

    const QVector<Fault> none;
    const QString same = QStringLiteral("same");
    // The first run stores Alpha and Beta. In the second both Beta paragraphs are answered from
    // the memory, so 6 - 3 = 3 texts remain.
    QTest::newRow("stopped after 2 of 6, same mode")
        << 1 << 2 << none << document << 1 << 1 << same << true
        << QStringList{"Gam\nma", "Delta", "Zeta"};
    QTest::newRow("stopped in bilingual, resumed in single-language")
        << 1 << 3 << none << document << 0 << 1 << same << true << QStringList{"Delta", "Zeta"};
    // Only Alpha is stored. What comes from the memory is settled before sending starts, so the
    // first Beta of the second run does not spare the second one, and five texts go out.
    QTest::newRow("a repeat within the run is sent again")
        << 0 << 1 << none << document << 1 << 1 << same << true
        << QStringList{"Beta", "Gam\nma", "Beta", "Delta", "Zeta"};
    // Faults are taken by request: the third hits "Gam\nma" and the fifth Delta. Failures are not
    // stored, so exactly these two go out again.
    QTest::newRow("failures, then only the failed texts")
        << 1 << 0 << QVector<Fault>{Fault::None, Fault::None,    Fault::AccessLimit,
                                    Fault::None, Fault::NotJson, Fault::None}
        << document << 1 << 1 << same << true << QStringList{"Gam\nma", "Delta"};
    QTest::newRow("clean run, then the other mode: nothing sent")
        << 1 << 0 << none << document << 0 << 1 << same << true << QStringList{};
    // Paragraphs are matched by their text and not by their position, so inserting Eta does not
    // shift the ones after it out of the memory.
    QTest::newRow("an edited copy: only the changed paragraphs")
        << 1 << 0 << none
        << QStringList{"Alpha", "Beta", "Gamma, revised", "Beta", "Delta", "Eta", "Zeta"} << 1 << 1
        << same << true << QStringList{"Gamma, revised", "Eta"};
    QTest::newRow("another document sharing texts")
        << 1 << 0 << none << QStringList{"Title", "Delta", "Alpha", "Closing"} << 1 << 1 << same
        << true << QStringList{"Title", "Closing"};
    QTest::newRow("the same document, the copy saved in another folder")
        << 1 << 0 << none << document << 1 << 1 << "same, another working folder" << true
        << QStringList{};
    // Translations are stored per target language, so a full set for target 1 is of no use to
    // target 2 and all six texts are sent.
    QTest::newRow("another target language")
        << 1 << 0 << none << document << 1 << 2 << same << true << sentTexts;
    QTest::newRow("the same service spelled otherwise")
        << 1 << 0 << none << document << 1 << 1 << "same spelled otherwise" << true
        << QStringList{};
    QTest::newRow("another service address")
        << 1 << 0 << none << document << 1 << 1 << "other" << true << sentTexts;
    QTest::newRow("turned off") << 1 << 0 << none << document << 1 << 1 << same << false
                                << sentTexts;
}

void TestMemoryRuns::whatTheMemoryHoldsIsNotSentAgain() {
    QFETCH(int, firstMode);
    QFETCH(int, stopAfter);
    QFETCH(QVector<Fault>, faults);
    QFETCH(QStringList, secondDocument);
    QFETCH(int, secondMode);
    QFETCH(int, secondDst);
    QFETCH(QString, secondService);
    QFETCH(bool, enabled);
    QFETCH(QStringList, expectedSent);

    setMemoryEnabled(enabled);
    const QString input = writeInput(QStringLiteral("report.docx"), document);
    service.queueFaults(faults);
    const Run first = runJob(input, firstMode, 1, stopAfter);
    // Failed texts do not keep a job from ending in "ok"; only the stop does. That is why the row
    // with faults expects it too.
    QCOMPARE(first.messages.contains(QStringLiteral("ok")), stopAfter == 0);
    QCOMPARE(first.keptDuringRun, enabled);
    QCOMPARE(QFileInfo::exists(memoryFile()), enabled); // turned off, nothing is opened

    // The second document sits in another folder.
    const QString secondInput =
        secondDocument == document
            ? input
            : writeInput(QStringLiteral("elsewhere/revised.docx"), secondDocument);
    if (secondService == QLatin1String("other")) {
        current = &otherService;
        ServiceSandbox::useService(otherService.baseUrl());
    } else if (secondService == QLatin1String("same, another working folder")) {
        QVERIFY(QDir().mkpath(sandbox.workDir.filePath(QStringLiteral("other-work"))));
        // The copy is saved in the working folder while the input path stays as it was, so this
        // moves the copy only. The memory must not depend on either.
        QVERIFY(QDir::setCurrent(sandbox.workDir.filePath(QStringLiteral("other-work"))));
    } else if (secondService == QLatin1String("same spelled otherwise")) {
        ServiceSandbox::useService(
            QUrl(QStringLiteral("HTTP://127.0.0.1:%1").arg(service.baseUrl().port())));
    }
    const Run second = runJob(secondInput, secondMode, secondDst);
    // Before the checks, since a failing QCOMPARE returns at once and would leave the following
    // tests in the wrong folder.
    QVERIFY(QDir::setCurrent(sandbox.workDir.path()));
    QCOMPARE(second.sent, expectedSent);
    QCOMPARE(second.totals, QSet<int>{int(expectedSent.size())}); // the progress bar's count
    QCOMPARE(JobLines::outcome(second.messages), QStringList{"ok"});
    QStringList cleaned;
    // The same rule the job applies before sending: each paragraph is cleaned and dropped if
    // nothing is left. The result is what a run without memory sends, and the difference to
    // expectedSent is what the memory must supply.
    for (const QString& p : secondDocument)
        if (const QString t = SentText::of(p); !t.isEmpty())
            cleaned << t;
    const int fromMemory = cleaned.size() - expectedSent.size();
    // One line at the start says what is sent and what comes from the memory, also when the
    // memory has nothing.
    qint64 characters = 0;
    for (const QString& t : expectedSent)
        characters += t.size();
    // Worked for the first row: "Gam\nma", Delta and Zeta are 3 paragraphs with 6 + 5 + 4 = 15
    // characters, 6 - 3 = 3 come from the memory, and at two seconds a paragraph the estimate is 6
    // seconds.
    QCOMPARE(
        JobLines::plan(second.messages),
        QStringList{
            QStringLiteral("本次需翻译 %1 段，共 %2 个字符；翻译记忆中已有 %3 段的译文，直接取用。"
                           "按所选服务版本预计用时约 %4 秒。")
                .arg(expectedSent.size())
                .arg(characters)
                .arg(fromMemory)
                .arg(2 * expectedSent.size())});
    QCOMPARE(JobLines::memory(second.messages), QStringList{});

    // The copy is the one a run without memory saves.
    const Parts copy = partsOf(job.savedPath());
    QVERIFY(!copy.isEmpty());
    // With the memory off the same document, mode and target are run again at the same service.
    // All cleaned texts must be sent this time, and the package must come out equal part by part.
    setMemoryEnabled(false);
    const Run reference = runJob(secondInput, secondMode, secondDst);
    QCOMPARE(reference.sent, cleaned);
    QCOMPARE(copy, partsOf(job.savedPath()));
}

void TestMemoryRuns::batchesAndProgressMessagesStayAsTheyWere() {
    // Three batches of one paragraph each; the first comes from the memory.
    // 3,000 bytes each, within the 1,000 characters of one query.
    const QString big1(1000, QChar(0x4E00)), big2(1000, QChar(0x4E8C)), big3(1000, QChar(0x4E09));
    const QString input = writeInput(QStringLiteral("three.docx"), {big1, big2, big3});
    // Stopped after one text, so only big1 is in the memory for the run below.
    QCOMPARE(runJob(input, 0, 1, 1).sent.size(), 1);

    // Filled through a direct connection, so each number is the count at the moment the message
    // was emitted and not when an event loop got round to it.
    QList<int> requestsAtMessage; // at the line before sending, each progress line and "ok"
    auto c = connect(
        &job, &WorkThread::trigger, this,
        [&](const QString& m) {
            // Messages that JobLines sorts under Other are left out, which keeps the expected list
            // down to the plan line, the two progress lines and the outcome.
            if (JobLines::kindOf(m) != JobLines::Kind::Other)
                requestsAtMessage << service.requests().size();
        },
        Qt::DirectConnection);
    const Run second = runJob(input, 0);
    disconnect(c);
    QCOMPARE(JobLines::plan(second.messages).size(), 1);
    QCOMPARE(JobLines::progress(second.messages),
             (QStringList{"-----正在翻译第1段-----", "-----正在翻译第2段-----"}));
    QCOMPARE(JobLines::outcome(second.messages), QStringList{"ok"});
    QCOMPARE(requestsAtMessage, (QList<int>{0, 0, 0, 2}));
    QCOMPARE(second.sent, (QStringList{big2, big3}));
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()),
             (QStringList{"[en] " + big1, "[en] " + big2, "[en] " + big3}));
}

void TestMemoryRuns::textsFromTheMemoryGetNoPause() {
    const QString input = writeInput(QStringLiteral("pause.docx"), document);
    // Stopping after the fifth text leaves everything but Zeta in the memory. The five requests
    // are four distinct texts, as Beta was sent twice.
    QCOMPARE(runJob(input, 1, 1, 5).sent.size(), 5);

    // Five remembered texts with a 10-second pause each would take close to a minute.
    job.setPause(10s);
    const auto began = std::chrono::steady_clock::now();
    const Run second = runJob(input, 1);
    const auto took = std::chrono::steady_clock::now() - began;
    // Put back before the checks, because the job is shared and a failing check returns: every
    // later run would then wait ten seconds after each text.
    job.setPause(1ms);
    QCOMPARE(second.sent, QStringList{"Zeta"});
    QCOMPARE(second.messages.last(), QStringLiteral("ok"));
    // One pause of 10 seconds fits well below the limit, while pauses for the five remembered
    // texts would add 50. The steady clock keeps changes of the system time out of the
    // measurement.
    QVERIFY(took < 30s); // the one request and its pause
}

// Runs a job in a process of its own. The three XDG folders lead it to the same settings and the
// same memory as this process, which is what lets the two share translations, and the same working
// folder receives its copy.
QProcess* TestMemoryRuns::startChild(const QString& input, int pauseMs) {
    auto* child = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), sandbox.configDir.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), sandbox.cacheDir.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), sandbox.dataDir.path());
    child->setProcessEnvironment(env);
    child->setWorkingDirectory(sandbox.workDir.path());
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Only the error channel is passed on to the test's own output; standard output is dropped.
    child->setStandardOutputFile(QProcess::nullDevice());
    child->start(QStringLiteral(JOB_CHILD), {input, QStringLiteral("1"), QStringLiteral("1"),
                                             QString::number(pauseMs), appid, secret});
    return child;
}

void TestMemoryRuns::killedRunLosesAtMostTheTextInFlight() {
    // Distinct texts, so that the count of requests is the count of paragraphs; no pause, so
    // that the kill most likely falls into a commit: it comes as the tenth answer has gone
    // out, while the child takes it in. The stand-in holds every answer after the twentieth,
    // so however fast the child goes, the kill falls before the end.
    QStringList texts;
    for (int i = 1; i <= 40; ++i)
        texts << QStringLiteral("Text number %1").arg(i);
    const QString input = writeInput(QStringLiteral("killed.docx"), texts);
    // Shared with the observer, which may outlive this function when a check fails.
    const auto tenthAnswered = std::make_shared<QSemaphore>();
    // The counter belongs to the lambda and is atomic, since answers may be counted outside the
    // test's thread. The semaphore is released once, at the tenth answer.
    service.setAnswerObserver([tenthAnswered, answered = std::make_shared<std::atomic_int>(0)] {
        if (++*answered == 10)
            tenthAnswered->release();
    });
    service.holdRepliesAfter(20);
    QProcess* child = startChild(input, 0);
    QVERIFY(child->waitForStarted());
    // The result is only kept here and checked further down. Returning now would leave the child
    // running, the replies held and the observer in place for the tests that follow.
    const bool tenth = tenthAnswered->tryAcquire(1, 20000);
    child->kill(); // SIGKILL: no destructor, no flush, no unlock
    QVERIFY(child->waitForFinished());
    service.releaseReplies();
    // A request the child sent just before it died may still be on its way in: count it too,
    // and keep it out of the next run's requests.
    QTRY_COMPARE_WITH_TIMEOUT(service.openConnections(), 0, 20000);
    service.setAnswerObserver(nullptr);
    QVERIFY(tenth);
    const int k = service.requests().size();
    // Ten answers had gone out, so at least ten requests came in. At most 20 are answered, and the
    // child waits for each answer before it sends the next text, so one more request can be held:
    // 21.
    QVERIFY2(k >= 10 && k <= 21, qPrintable(QString::number(k)));

    // Of k requests all but the last must have been stored. With k = 10 at least nine texts are
    // reused and at most 40 - 10 + 1 = 31 are sent.
    const Run second = runJob(input, 1);
    // Everything the killed run received is reused but the one in flight, nothing torn.
    QVERIFY2(second.sent.size() <= texts.size() - k + 1, qPrintable(second.sent.join(',')));
    // What is sent again must be the unbroken end of the document. A gap would mean that an
    // earlier translation was lost while a later one was kept.
    QCOMPARE(second.sent, texts.mid(texts.size() - second.sent.size()));
    QCOMPARE(JobLines::ending(second.messages), QStringLiteral("ok"));
    QStringList expected;
    for (const QString& t : texts)
        expected << t + QStringLiteral("\n[en] ") + t;
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()), expected);
}

void TestMemoryRuns::twoInstancesBothReadAndWrite() {
    const QString input = writeInput(QStringLiteral("busy.docx"), document);
    // With a pause of a minute the child sends Alpha, stores it and then stays idle with the
    // memory open, so the steps below need no exact timing.
    QProcess* child = startChild(input, 60000); // sits in its first pause, memory open
    QVERIFY(child->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(service.requests().size() == 1, 20000);
    const QString address = ServiceSettings::memoryAddress(service.baseUrl());
    // The request is recorded before its translation is stored, so the memory is polled. Each
    // attempt opens it anew and closes it on return, and an open() that does not succeed yet
    // merely counts as another round.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            TranslationMemory memory;
            return memory.open() && memory.find({address, "en", "Alpha"}).has_value();
        }(),
        20000);

    // This window takes what the other one stored and stores while the other has it open.
    const QString other = writeInput(QStringLiteral("other.docx"), {"Alpha", "Omega"});
    const Run second = runJob(other, 1);
    QCOMPARE(second.sent, QStringList{"Omega"});
    QCOMPARE(JobLines::plan(second.messages),
             QStringList{QStringLiteral(
                 "本次需翻译 1 段，共 5 个字符；翻译记忆中已有 1 段的译文，直接取用。"
                 "按所选服务版本预计用时约 2 秒。")});
    QCOMPARE(JobLines::outcome(second.messages), QStringList{"ok"});
    child->kill();
    QVERIFY(child->waitForFinished());

    // Mode 0 sends nothing for the same document, which shows that Omega was stored although the
    // other process had the memory open.
    const Run third = runJob(other, 0);
    QCOMPARE(third.sent, QStringList());
}

void TestMemoryRuns::damagedMemoryIsMovedAsideAndTheRunGoesOn_data() {
    QTest::addColumn<bool>("garbage"); // the whole file, else the pages after the first
    QTest::newRow("not a database") << true;
    QTest::newRow("corrupt pages") << false;
}

void TestMemoryRuns::damagedMemoryIsMovedAsideAndTheRunGoesOn() {
    QFETCH(bool, garbage);
    const QString input = writeInput(QStringLiteral("damaged.docx"), document);
    QCOMPARE(runJob(input, 1, 1, 3).sent.size(), 3);
    QByteArray bytes = readFile(memoryFile());
    // Makes sure that there is something behind the first 4096 bytes; otherwise the second row
    // would damage nothing.
    QVERIFY(bytes.size() > 4096);
    // The value changes with the position: 0x5a at 0, 0x57 at 1. From 0 this destroys the header
    // that marks an SQLite file; from 4096 the header stays intact and only what follows is
    // unreadable.
    for (int i = garbage ? 0 : 4096; i < bytes.size(); ++i)
        bytes[i] = char(0x5a ^ (i * 13));
    QVERIFY(writeFile(memoryFile(), bytes));

    const Run second = runJob(input, 1);
    // Even the three texts stored before are sent again: nothing is taken from a damaged memory.
    QCOMPARE(second.sent, sentTexts);
    const QStringList memoryLines = JobLines::memory(second.messages);
    // One line for the whole run, not one for each text that could not be looked up or stored.
    QCOMPARE(memoryLines.size(), 1);
    QVERIFY2(memoryLines[0].contains(QStringLiteral("已损坏")), qPrintable(memoryLines[0]));
    QCOMPARE(JobLines::plan(second.messages).size(), 1);
    QCOMPARE(JobLines::outcome(second.messages), QStringList{"ok"});
    QVERIFY(!DocxBuilder::paragraphTexts(job.savedPath()).join('\n').contains("error"));
    // The fresh memory kept this run's translations.
    QCOMPARE(runJob(input, 0).sent, QStringList());
}

void TestMemoryRuns::untrustedMemoryCostsOneLogLine_data() {
    QTest::addColumn<QString>("plant");
    QTest::newRow("a link at the file") << "link";
    QTest::newRow("a FIFO at the file") << "fifo";
    QTest::newRow("someone else's folder") << "foreign";
    QTest::newRow("a file where the data folder goes") << "blocked";
}

void TestMemoryRuns::untrustedMemoryCostsOneLogLine() {
    QFETCH(QString, plant);
    // Only root may give a folder away, so without that right the row is skipped and not counted
    // as a failure.
    if (plant == QLatin1String("foreign") && ::geteuid() != 0)
        QSKIP("giving a folder to another user takes root");
    const QString folder = TranslationMemory::defaultFolder();
    const QString elsewhere = sandbox.workDir.filePath(QStringLiteral("elsewhere.txt"));
    QVERIFY(writeFile(elsewhere, "untouched"));
    // symlink() and mkfifo() take the file name as bytes in the system's encoding, not as a
    // QString.
    const QByteArray file = QFile::encodeName(memoryFile());
    // Here only the parent is created and an ordinary file takes the folder's own name, so the
    // folder cannot be made. The other rows need the folder to exist before something is planted
    // in it.
    if (plant == QLatin1String("blocked")) {
        QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
        QVERIFY(writeFile(folder, "x"));
    } else {
        QVERIFY(QDir().mkpath(folder));
    }
    // The link points to a file with known contents. Had the job opened the memory through it, the
    // comparison at the end would find them changed.
    if (plant == QLatin1String("link"))
        QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(), file.constData()), 0);
    else if (plant == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(file.constData(), 0600), 0);
    else if (plant == QLatin1String("foreign"))
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);

    const QString input = writeInput(QStringLiteral("untrusted.docx"), document);
    const Run run = runJob(input, 1); // a FIFO must not block it
    QCOMPARE(run.sent, sentTexts);
    const QStringList memoryLines = JobLines::memory(run.messages);
    QCOMPARE(memoryLines.size(), 1);
    QVERIFY2(memoryLines[0].startsWith(QStringLiteral("无法使用翻译记忆")),
             qPrintable(memoryLines[0]));
    QCOMPARE(JobLines::plan(run.messages).size(), 1);
    QCOMPARE(JobLines::outcome(run.messages), QStringList{"ok"});
    QCOMPARE(readFile(elsewhere), QByteArray("untouched"));
    // With no usable memory nothing is kept, so closing the window in the middle of a run would
    // lose the translations, and the question must not say otherwise.
    QVERIFY(!run.keptDuringRun); // the close question promises nothing
    // A later test needs a real folder at this path, so the planted file has to go.
    if (plant == QLatin1String("blocked"))
        QVERIFY(QFile::remove(folder));
}

void TestMemoryRuns::fullDiskStopsStoringWithOneLine_data() {
    QTest::addColumn<int>("fillAfter"); // 0: full before the run starts
    QTest::newRow("full before the run") << 0;
    QTest::newRow("full after two texts") << 2;
}

void TestMemoryRuns::fullDiskStopsStoringWithOneLine() {
    QFETCH(int, fillAfter);
    // A small file system of the child's own, mounted at the data folder.
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    // The test needs a file system that it can fill up without touching the real one, so it is
    // skipped where the tool is not installed.
    if (unshare.isEmpty())
        QSKIP("no unshare here");
    const QString mountPoint = sandbox.dataDir.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkpath(mountPoint));
    const QString input = writeInput(QStringLiteral("full.docx"), document);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), sandbox.configDir.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), sandbox.cacheDir.path());
    // Settings and cache stay where they are; only the data folder, and with it the memory, goes
    // to the small file system.
    env.insert(QStringLiteral("XDG_DATA_HOME"), mountPoint);
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(sandbox.workDir.path());
    // After "sh -c script" the arguments count from $0: the mount point, the child program,
    // fillAfter, the input, appid and secret. For 0 the shell fills the disk itself, with cat
    // writing until it fails; any other number is handed on to the child as its last argument.
    // exec puts the child in the shell's place, so its exit code is the one seen here.
    const QString script =
        QStringLiteral("mount -t tmpfs -o size=256k tmpfs \"$0\" || exit 77\n"
                       "if [ \"$2\" = 0 ]; then cat /dev/zero > \"$0/filler\" 2>/dev/null; fi\n"
                       "exec \"$1\" \"$3\" 1 1 1 \"$4\" \"$5\" \"$2\"\n");
    // The options give the child a user and a mount namespace of its own, with the caller mapped
    // to root. So the mount needs no real root, is not seen outside, and goes away with the
    // process.
    child.start(unshare, {QStringLiteral("-Urm"), QStringLiteral("sh"), QStringLiteral("-c"),
                          script, mountPoint, QStringLiteral(JOB_CHILD), QString::number(fillAfter),
                          input, appid, secret});
    QVERIFY(child.waitForFinished(60000));
    const QStringList lines = QString::fromUtf8(child.readAllStandardError())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (child.exitCode() != 0)
        QSKIP(qPrintable("no private tmpfs here: " + lines.join(' ')));
    QCOMPARE(lines.last(), QStringLiteral("ok"));
    // The full disk costs no translation: all six texts are still sent and answered.
    QCOMPARE(sentTo(service), sentTexts);
    QStringList full;
    for (const QString& line : lines)
        if (line.contains(QStringLiteral("磁盘已满")))
            full << line;
    // The first failed write ends storing for the run, so the message comes once and not again for
    // each following text.
    QCOMPARE(full.size(), 1);
    QVERIFY2(full[0].contains(QStringLiteral("翻译记忆")), qPrintable(full[0]));
    // The copy goes to the working folder, outside the small file system, and must be complete
    // although the memory could not grow.
    const QString copy = sandbox.workDir.filePath(QStringLiteral("translated-full.docx"));
    QVERIFY(!DocxBuilder::paragraphTexts(copy).join('\n').contains("error"));
}

void TestMemoryRuns::memoryIsPrivateAndHoldsNoCredentialOrFailure() {
    const QString input = writeInput(QStringLiteral("private.docx"), document);
    // The fault meets the second request, which is the first Beta; the repeat later in the
    // document succeeds.
    service.queueFaults({Fault::None, Fault::AccessLimit});
    QCOMPARE(runJob(input, 1).sent, sentTexts);
    const QString folder = TranslationMemory::defaultFolder();
    QCOMPARE(modeOf(folder), mode_t(0700));
    // All files in the folder are checked, hidden ones included, so whatever the database puts
    // beside its main file is held to the same rule.
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    QVERIFY(files.contains(TranslationMemory::fileName()));
    for (const QString& name : files) {
        const QString path = QDir(folder).filePath(name);
        QCOMPARE(modeOf(path), mode_t(0600));
        // Searched as raw bytes and not through the database, so a credential would be found in
        // any column or in leftover space too.
        const QByteArray bytes = readFile(path);
        QVERIFY(!bytes.contains(appid.toUtf8()));
        QVERIFY(!bytes.contains(secret.toUtf8()));
    }
    TranslationMemory memory;
    QVERIFY(memory.open());
    const QString address = ServiceSettings::memoryAddress(service.baseUrl());
    QCOMPARE(memory.find({address, "en", "Alpha"}), std::optional<QString>("[en] Alpha"));
    // The second text failed once and succeeded as the repeat: only the success is kept.
    QCOMPARE(memory.find({address, "en", "Beta"}), std::optional<QString>("[en] Beta"));
    // Index 2 is the first Beta, as the blank paragraph counts as index 1. The bilingual copy
    // shows the source with the error below it, though the memory holds a good translation by
    // then.
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()).value(2), QStringLiteral("Beta\nerror"));
}

void TestMemoryRuns::startUpRemovesEntriesUnusedForAYear() {
    const QString input = writeInput(QStringLiteral("old.docx"), {"Old", "Young"});
    QCOMPARE(runJob(input, 1).sent.size(), 2);
    {
        // The block ends before removeDatabase(), since Qt expects no QSqlDatabase or query to be
        // using a connection when it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "raw");
        db.setDatabaseName(memoryFile());
        QVERIFY(db.open());
        // Sets the last use of Old back by 366 days, one more than a year, while Young keeps the
        // time of the run just made.
        QVERIFY(QSqlQuery(db).exec(
            QStringLiteral("UPDATE %1 SET %2 = %3 WHERE %4 = 'Old'")
                .arg(MemorySchema::table, MemorySchema::Column::used,
                     QString::number(QDateTime::currentSecsSinceEpoch() - 366 * 24 * 3600),
                     MemorySchema::Column::text)));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    MemoryUpkeep startingUp;
    // Upkeep works in its own thread; waiting for it makes sure the removal is over before the
    // memory is opened again.
    startingUp.start();
    QVERIFY(startingUp.wait());
    // Old was removed and is sent again. Young is still answered, so only the time of last use
    // decides.
    QCOMPARE(runJob(input, 1).sent, QStringList{"Old"});
}

void TestMemoryRuns::startUpImportsTheOldJournalsOnce_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("publicService");
    QTest::newRow("memory on, the public service: imported under its address") << true << true;
    QTest::newRow("memory on, another service: left in place, said once") << true << false;
    QTest::newRow("memory off: removed, nothing kept") << false << true;
}

void TestMemoryRuns::startUpImportsTheOldJournalsOnce() {
    QFETCH(bool, enabled);
    QFETCH(bool, publicService);
    setMemoryEnabled(enabled);
    if (publicService)
        ServiceSandbox::useService(QUrl()); // unset: the public address
    const QString journals =
        sandbox.cacheDir.filePath(QStringLiteral("Velquen/docx-translator/journals"));
    QVERIFY(QDir().mkpath(journals));
    // Only the owner gets access to the folder, as the memory's own folder also has it.
    QVERIFY(QFile::setPermissions(journals, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner));
    QVERIFY(writeFile(QDir(journals).filePath(QStringLiteral("0123abcd.journal")),
                      oldJournalOf("Alpha", "en", "[en] Alpha (earlier)")));
    QVERIFY(writeFile(QDir(journals).filePath(QStringLiteral("4567cdef.journal")),
                      oldJournalOf("Omega", "en", "[en] Omega (earlier)")));
    QStringList notices;
    // Two starts in a row, to tell what happens once from what happens on every start.
    for (int start = 0; start < 2; ++start) {
        MemoryUpkeep startingUp;
        // Queued from the upkeep's thread, as the window receives it.
        connect(&startingUp, &MemoryUpkeep::notice, this,
                [&notices](const MemoryUpkeep::Notice& notice) {
                    notices << FailureText::of(notice.failure);
                });
        startingUp.start();
        QVERIFY(startingUp.wait());
        // No event loop runs here, so the queued notices are delivered by hand. Without this the
        // list would still be empty at the check.
        QCoreApplication::sendPostedEvents(this);
        // One line for all the journals, on each start that leaves them.
        QCOMPARE(notices.size(), enabled && !publicService ? start + 1 : 0);
    }
    QCOMPARE(QFileInfo::exists(journals), enabled && !publicService);
    QCOMPARE(QFileInfo::exists(memoryFile()), enabled);
    // The notice has to tell the user where the journals lie and which service is set.
    if (!notices.isEmpty()) {
        QVERIFY2(notices[0].contains(QDir::toNativeSeparators(journals)), qPrintable(notices[0]));
        QVERIFY2(notices[0].contains(service.baseUrl().toString()), qPrintable(notices[0]));
    }
    if (enabled) {
        TranslationMemory memory;
        QVERIFY(memory.open());
        const QString publicAddress =
            ServiceSettings::memoryAddress(ServiceSettings::publicBaseUrl());
        // With another service set the lookup must come back empty: journals left in place must
        // not already be stored under the public address.
        QCOMPARE(memory.find({publicAddress, "en", "Alpha"}),
                 publicService ? std::optional<QString>("[en] Alpha (earlier)") : std::nullopt);
    }

    // A run against the stand-in never takes them.
    ServiceSandbox::useService(service.baseUrl());
    const QString input = writeInput(QStringLiteral("imported.docx"), {"Alpha", "Beta"});
    const Run run = runJob(input, 0);
    QCOMPARE(run.sent, (QStringList{"Alpha", "Beta"}));
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()).value(0), QStringLiteral("[en] Alpha"));
}

void TestMemoryRuns::theSourceLanguageTheServiceNamedIsKept_data() {
    QTest::addColumn<ServiceTier>("tier");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("languages"); // as the stand-in detects them
    QTest::newRow("a paragraph a request")
        << ServiceTier::Paragraph << QStringList{"Alpha", "中文段落", "Привет"}
        << QStringList{"en", "zh", "ru"};
    // One query holds several paragraphs, and its reply names one language for them all.
    QTest::newRow("packed queries")
        << ServiceTier::Advanced << QStringList{"Привет", "Мир"} << QStringList{"ru", "ru"};
}

void TestMemoryRuns::theSourceLanguageTheServiceNamedIsKept() {
    QFETCH(ServiceTier, tier);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, languages);
    const QString input = writeInput(QStringLiteral("languages.docx"), texts);
    // The tier stays on the shared job, so it is put back right after the run and ahead of any
    // check that could return.
    job.tier = tier;
    const Run run = runJob(input, 1);
    job.tier = ServiceTier::Paragraph;
    // Only asks that something was sent, as the number of requests depends on how the tier packs
    // the paragraphs.
    QVERIFY(!run.sent.isEmpty());
    TranslationMemory memory;
    QVERIFY(memory.open());
    QHash<QString, QString> kept;
    QVERIFY(memory.forEach(ServiceSettings::memoryAddress(service.baseUrl()), "en",
                           [&](const TranslationMemory::Entry& e) {
                               kept.insert(e.key.text, e.language);
                               return true;
                           }));
    // One entry per paragraph, also for packed queries: a single reply is stored as separate
    // texts, each with the language it named.
    QCOMPARE(kept.size(), texts.size());
    for (int i = 0; i < texts.size(); ++i)
        QCOMPARE(kept.value(texts[i]), languages[i]);
}

void TestMemoryRuns::aDocumentAllInAnImportedTmxSendsNothing() {
    // A CAT tool's memory from German: its sources under the sent-text rule are the
    // document's paragraphs as sent ("Gam\nma" is sent as "Gam ma").
    QByteArray tmx =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tmx version=\"1.4\">"
        "<header creationtool=\"t\" creationtoolversion=\"1\" segtype=\"sentence\" "
        "o-tmf=\"t\" adminlang=\"en\" srclang=\"de-DE\" datatype=\"plaintext\"/><body>";
    // Five units cover six paragraphs, since Beta needs only one. Each source begins with a space
    // that the document's text lacks, so it matches only after cleaning, and the "en-GB"
    // translations have to serve the target "en".
    for (const char* text : {"Alpha", "Beta", "Gam\nma", "Delta", "Zeta"})
        tmx += QStringLiteral("<tu><tuv xml:lang=\"de-DE\"><seg> %1</seg></tuv>"
                              "<tuv xml:lang=\"en-GB\"><seg>[tmx] %1</seg></tuv></tu>")
                   .arg(QString::fromUtf8(text))
                   .toUtf8();
    tmx += "</body></tmx>";
    const QString tmxPath = sandbox.workDir.filePath(QStringLiteral("inputs/memory.tmx"));
    QVERIFY(writeFile(tmxPath, tmx));
    {
        TranslationMemory memory;
        const TmxExchange::Imported imported = TmxExchange::importFile(
            memory, ServiceSettings::memoryAddress(service.baseUrl()), tmxPath, false);
        QVERIFY2(imported.ok, qPrintable(TmxReport::reason(imported.why)));
        // Every unit must count as new, which holds because init() emptied the memory.
        QCOMPARE(imported.added, 5);
    }
    const Run run = runJob(writeInput(QStringLiteral("imported.docx"), document), 0);
    QCOMPARE(run.sent, QStringList());
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()),
             (QStringList{"[tmx] Alpha", "", "[tmx] Beta", "[tmx] Gam\nma", "[tmx] Beta",
                          "[tmx] Delta", "[tmx] Zeta"}));
}

// Gives the tests a QCoreApplication, so they run without a display.
QTEST_GUILESS_MAIN(TestMemoryRuns)
#include "test_memoryruns.moc"
