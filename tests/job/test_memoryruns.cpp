// Resuming: whole jobs against the stand-in, one after another on the same document, counting
// what reaches the stand-in. A run that was stopped, killed or left with failures leaves its
// translations in the journal; the next run sends only the rest and saves the same copy as an
// uninterrupted run.

#include "job/TranslationJournal.h"
#include "job/WorkThread.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/ServiceSandbox.h"
#include "support/SystemProbe.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Fault = StandInService::Fault;
using Parts = QMap<QString, QByteArray>;
Q_DECLARE_METATYPE(Fault)

using SystemProbe::modeOf;
using SystemProbe::readFile;

namespace {

const QString appid = QStringLiteral("20240001000077");
const QString secret = QStringLiteral("resume-secret-key");

// Six texts to send once stripped, one of them twice, and an empty paragraph between.
const QStringList document = {"Alpha", "  ", "Beta", "Gam\nma", "Beta", "Delta", "Zeta"};
const QStringList sentTexts = {"Alpha", "Beta", "Gamma", "Beta", "Delta", "Zeta"};

QString bodyOf(const QStringList& texts) {
    QString xml;
    for (const QString& t : texts)
        xml += DocxBuilder::paragraph(t);
    return xml;
}

// Every part of a saved package, uncompressed.
Parts partsOf(const QString& docxPath) {
    Parts parts;
    for (const DocxBuilder::Entry& e : DocxBuilder::entries(docxPath))
        parts.insert(e.name, DocxBuilder::readEntry(docxPath, e.name));
    return parts;
}

QStringList sentSince(const StandInService& service) {
    QStringList q;
    for (const StandInService::Record& r : service.requests())
        q << r.q;
    return q;
}

} // namespace

class TestResume : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void secondRunSendsOnlyWhatIsMissing_data();
    void secondRunSendsOnlyWhatIsMissing();
    void batchesAndProgressMessagesStayAsTheyWere();
    void reusedParagraphsGetNoPause();
    void killedRunLosesAtMostTheTextInFlight();
    void secondProcessKeepsOffAJournalInUse();
    void damagedJournalIsNotFatal_data();
    void damagedJournalIsNotFatal();
    void unwritableCacheCostsOneLogLine_data();
    void unwritableCacheCostsOneLogLine();
    void journalIsPrivateAndHoldsNoCredential();
    void unusedJournalsAreRemoved();
    void runThatKeptNothingLeavesNoJournal();

private:
    struct Run {
        QStringList messages;
        QStringList sent;
    };
    // One job to its end; stops it once stopAfter texts came back (0: never).
    Run runJob(const QString& input, int mode, int dst = 1, int stopAfter = 0);
    QString writeInput(const QString& name, const QStringList& paragraphs);
    QStringList journalFiles() const;
    QProcess* startChild(const QString& input, int pauseMs);

    ServiceSandbox sandbox{appid, secret};
    StandInService& service = sandbox.service;
    WorkThread job;
};

void TestResume::initTestCase() {
    QVERIFY(sandbox.setUp());
    QVERIFY(QDir().mkpath(QStringLiteral("inputs")));
    QVERIFY(TranslationJournal::defaultFolder().startsWith(sandbox.cacheDir.path()));
    job.setPause(1ms);
}

void TestResume::init() {
    service.setFault(Fault::None);
    service.clearRequests();
    QVERIFY(sandbox.forgetJournals());
}

QString TestResume::writeInput(const QString& name, const QStringList& paragraphs) {
    const QString path = sandbox.workDir.filePath(QStringLiteral("inputs/") + name);
    return DocxBuilder::write(path, bodyOf(paragraphs)) ? path : QString();
}

TestResume::Run TestResume::runJob(const QString& input, int mode, int dst, int stopAfter) {
    service.clearRequests();
    job.appid = appid;
    job.secretkey = secret;
    job.modelindex = mode;
    job.dstindex = dst;
    job.fpath = input;
    Run run;
    auto onMessage =
        connect(&job, &WorkThread::trigger, this, [&run](const QString& m) { run.messages << m; });
    auto onProgress = connect(
        &job, &WorkThread::progress, this,
        [&](int done, int, qint64) {
            if (stopAfter > 0 && done == stopAfter)
                job.requestStop();
        },
        Qt::DirectConnection);
    QSignalSpy finished(&job, &QThread::finished);
    job.start();
    if (!finished.wait(30000))
        run.messages << QStringLiteral("<timed out>");
    QCoreApplication::processEvents(); // deliver the queued messages
    disconnect(onMessage);
    disconnect(onProgress);
    // Every run against the plain-http stand-in begins with the same notice.
    run.messages.removeOne(ServiceSettings::unencryptedNotice(service.baseUrl()));
    run.sent = sentSince(service);
    return run;
}

QStringList TestResume::journalFiles() const {
    return QDir(TranslationJournal::defaultFolder())
        .entryList({QStringLiteral("*.journal")}, QDir::Files);
}

void TestResume::secondRunSendsOnlyWhatIsMissing_data() {
    QTest::addColumn<int>("firstMode");
    QTest::addColumn<int>("stopAfter");         // 0: the first run goes to its end
    QTest::addColumn<QVector<Fault>>("faults"); // of the first run, one per text
    QTest::addColumn<int>("secondMode");
    QTest::addColumn<int>("secondDst");
    QTest::addColumn<bool>("changed"); // the document differs by one byte
    QTest::addColumn<QStringList>("expectedSent");

    const QVector<Fault> none;
    QTest::newRow("stopped after 2 of 6, same mode")
        << 1 << 2 << none << 1 << 1 << false << QStringList{"Gamma", "Delta", "Zeta"};
    QTest::newRow("stopped in bilingual, resumed in single-language")
        << 1 << 3 << none << 0 << 1 << false << QStringList{"Delta", "Zeta"};
    QTest::newRow("stopped in single-language, resumed in bilingual")
        << 0 << 1 << none << 1 << 1 << false
        << QStringList{"Beta", "Gamma", "Beta", "Delta", "Zeta"};
    QTest::newRow("failures, then only the failed texts")
        << 1 << 0 << QVector<Fault>{Fault::None, Fault::None,    Fault::AccessLimit,
                                    Fault::None, Fault::NotJson, Fault::None}
        << 1 << 1 << false << QStringList{"Gamma", "Delta"};
    QTest::newRow("clean run, then everything again")
        << 1 << 0 << none << 1 << 1 << false << sentTexts;
    QTest::newRow("one byte changed")
        << 1 << 2 << none << 1 << 1 << true
        << QStringList{"Alpha", "Beta", "Gamma", "Beta", "Delta", "Zetb"};
    QTest::newRow("another target language") << 1 << 2 << none << 1 << 2 << false << sentTexts;
}

void TestResume::secondRunSendsOnlyWhatIsMissing() {
    QFETCH(int, firstMode);
    QFETCH(int, stopAfter);
    QFETCH(QVector<Fault>, faults);
    QFETCH(int, secondMode);
    QFETCH(int, secondDst);
    QFETCH(bool, changed);
    QFETCH(QStringList, expectedSent);

    const QString input = writeInput(QStringLiteral("report.docx"), document);
    service.queueFaults(faults);
    const Run first = runJob(input, firstMode, 1, stopAfter);
    QCOMPARE(first.messages.contains(QStringLiteral("ok")), stopAfter == 0);
    QCOMPARE(journalFiles().size(), stopAfter > 0 || !faults.isEmpty() ? 1 : 0);

    if (changed) {
        QStringList edited = document;
        edited.last() = QStringLiteral("Zetb");
        QVERIFY(!writeInput(QStringLiteral("report.docx"), edited).isEmpty());
    }
    const Run second = runJob(input, secondMode, secondDst);
    QCOMPARE(second.sent, expectedSent);
    QCOMPARE(second.messages.last(), QStringLiteral("ok"));
    const int reused = sentTexts.size() - expectedSent.size();
    if (reused > 0) {
        // One line at the start says what is taken over and what is sent.
        const QString line = second.messages.first();
        QVERIFY2(line.contains(QString::number(reused)) &&
                     line.contains(QString::number(expectedSent.size())),
                 qPrintable(line));
        QCOMPARE(second.messages.size(), 2);
    } else {
        QCOMPARE(second.messages, QStringList{"ok"});
    }
    // A clean run leaves nothing behind to resume; the first run's journal stays when the
    // second was of another document or language.
    const bool firstKept = stopAfter > 0 || !faults.isEmpty();
    QCOMPARE(journalFiles().size(), firstKept && (changed || secondDst != 1) ? 1 : 0);

    // The copy is the one an uninterrupted run in that mode saves.
    const Parts resumed = partsOf(job.savedPath());
    QVERIFY(!resumed.isEmpty());
    const Run reference = runJob(input, secondMode, secondDst);
    QCOMPARE(reference.sent.size(), sentTexts.size());
    QCOMPARE(resumed, partsOf(job.savedPath()));
}

void TestResume::batchesAndProgressMessagesStayAsTheyWere() {
    // Three batches of one paragraph each; the first is taken from the journal.
    const QString big1(3000, 'a'), big2(3000, 'b'), big3(3000, 'c');
    const QString input = writeInput(QStringLiteral("three.docx"), {big1, big2, big3});
    QCOMPARE(runJob(input, 0, 1, 1).sent.size(), 1);

    QList<int> requestsAtMessage;
    auto c = connect(
        &job, &WorkThread::trigger, this,
        [&](const QString& m) {
            if (m != ServiceSettings::unencryptedNotice(service.baseUrl()))
                requestsAtMessage << service.requests().size();
        },
        Qt::DirectConnection);
    const Run second = runJob(input, 0);
    disconnect(c);
    QCOMPARE(second.messages.mid(1),
             (QStringList{"-----正在翻译第1段-----", "-----正在翻译第2段-----", "ok"}));
    QCOMPARE(requestsAtMessage, (QList<int>{0, 0, 0, 2}));
    QCOMPARE(second.sent, (QStringList{big2, big3}));
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()),
             (QStringList{"[en] " + big1, "[en] " + big2, "[en] " + big3}));
}

void TestResume::reusedParagraphsGetNoPause() {
    const QString input = writeInput(QStringLiteral("pause.docx"), document);
    QCOMPARE(runJob(input, 1, 1, 5).sent.size(), 5);

    // Five reused texts with a 10-second pause each would take close to a minute.
    job.setPause(10s);
    const auto began = std::chrono::steady_clock::now();
    const Run second = runJob(input, 1);
    const auto took = std::chrono::steady_clock::now() - began;
    job.setPause(1ms);
    QCOMPARE(second.sent, QStringList{"Zeta"});
    QCOMPARE(second.messages.last(), QStringLiteral("ok"));
    QVERIFY(took < 30s); // the one request and its pause
}

QProcess* TestResume::startChild(const QString& input, int pauseMs) {
    auto* child = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), sandbox.configDir.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), sandbox.cacheDir.path());
    child->setProcessEnvironment(env);
    child->setWorkingDirectory(sandbox.workDir.path());
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->setStandardOutputFile(QProcess::nullDevice());
    child->start(QStringLiteral(JOURNAL_CHILD), {input, QStringLiteral("1"), QStringLiteral("1"),
                                                 QString::number(pauseMs), appid, secret});
    return child;
}

void TestResume::killedRunLosesAtMostTheTextInFlight() {
    // Distinct texts, so that the count of requests is the count of paragraphs.
    const QStringList texts = {"One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight"};
    const QString input = writeInput(QStringLiteral("killed.docx"), texts);
    QProcess* child = startChild(input, 150);
    QVERIFY(child->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(service.requests().size() >= 3, 20000);
    child->kill(); // SIGKILL: no destructor, no flush, no unlock
    QVERIFY(child->waitForFinished());
    const int k = service.requests().size();
    QVERIFY(k < texts.size());

    const Run second = runJob(input, 1);
    QVERIFY2(second.sent.size() <= texts.size() - k + 1, qPrintable(second.sent.join(',')));
    QCOMPARE(second.sent, texts.mid(texts.size() - second.sent.size()));
    QCOMPARE(second.messages.last(), QStringLiteral("ok"));
    QStringList expected;
    for (const QString& t : texts)
        expected << t + QStringLiteral("\n[en] ") + t;
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()), expected);
}

void TestResume::secondProcessKeepsOffAJournalInUse() {
    const QString input = writeInput(QStringLiteral("busy.docx"), document);
    QProcess* child = startChild(input, 60000); // sits in its first pause, holding the journal
    QVERIFY(child->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(service.requests().size() == 1, 20000);
    QCOMPARE(journalFiles().size(), 1);
    const QString journal = QDir(TranslationJournal::defaultFolder()).filePath(journalFiles()[0]);
    QTRY_VERIFY_WITH_TIMEOUT(readFile(journal).contains("[en] Alpha"), 20000);
    const QByteArray before = readFile(journal);

    const Run second = runJob(input, 1);
    QCOMPARE(second.sent, sentTexts); // nothing shared with the run in progress
    QCOMPARE(second.messages.size(), 2);
    QCOMPARE(second.messages.last(), QStringLiteral("ok"));
    QCOMPARE(readFile(journal), before); // neither written nor deleted
    child->kill();
    QVERIFY(child->waitForFinished());

    // The killed holder's lock is recognised as abandoned: its one entry is taken over.
    const Run third = runJob(input, 1);
    QCOMPARE(third.sent, sentTexts.mid(1));
}

void TestResume::damagedJournalIsNotFatal_data() {
    QTest::addColumn<bool>("garbage"); // the whole file, else only the end torn off
    QTest::addColumn<int>("expectedSent");
    QTest::newRow("torn last entry") << false << 3; // Gamma again; Alpha and Beta reused
    QTest::newRow("garbage") << true << 6;
}

void TestResume::damagedJournalIsNotFatal() {
    QFETCH(bool, garbage);
    QFETCH(int, expectedSent);
    const QString input = writeInput(QStringLiteral("damaged.docx"), document);
    QCOMPARE(runJob(input, 1, 1, 3).sent.size(), 3);
    QCOMPARE(journalFiles().size(), 1);
    const QString path = QDir(TranslationJournal::defaultFolder()).filePath(journalFiles()[0]);
    QByteArray bytes = readFile(path);
    if (garbage)
        bytes = QByteArray(bytes.size(), '\x5a');
    else
        bytes.chop(3);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();

    const Run second = runJob(input, 1);
    QCOMPARE(second.sent.size(), expectedSent);
    QCOMPARE(second.messages.size(), 2); // one line about the journal, then "ok"
    QCOMPARE(second.messages.last(), QStringLiteral("ok"));
    QVERIFY(!DocxBuilder::paragraphTexts(job.savedPath()).join('\n').contains("error"));
}

void TestResume::unwritableCacheCostsOneLogLine_data() {
    QTest::addColumn<bool>("readOnly"); // a read-only folder, else a file in its place
    QTest::newRow("a file where the cache folder goes") << false;
    QTest::newRow("a read-only cache folder") << true;
}

void TestResume::unwritableCacheCostsOneLogLine() {
    QFETCH(bool, readOnly);
    if (readOnly && ::geteuid() == 0)
        QSKIP("permissions do not hold back root");
    const QString cache = sandbox.cacheDir.path();
    if (readOnly) {
        QVERIFY(QFile::setPermissions(cache, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    } else {
        QVERIFY(QDir(cache).removeRecursively());
        QFile blocker(cache);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const QString input = writeInput(QStringLiteral("nocache.docx"), document);
    const Run run = runJob(input, 1);
    if (readOnly)
        QFile::setPermissions(cache, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner);
    else
        QFile::remove(cache);
    QVERIFY(sandbox.forgetJournals());

    QCOMPARE(run.sent, sentTexts);
    QCOMPARE(run.messages.size(), 2);
    QCOMPARE(run.messages.last(), QStringLiteral("ok"));
}

void TestResume::journalIsPrivateAndHoldsNoCredential() {
    const QString input = writeInput(QStringLiteral("private.docx"), document);
    QCOMPARE(runJob(input, 1, 1, 2).sent.size(), 2);
    const QString folder = TranslationJournal::defaultFolder();
    QCOMPARE(modeOf(folder), mode_t(0700));
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    QVERIFY(!files.isEmpty());
    for (const QString& name : files) {
        const QString path = QDir(folder).filePath(name);
        QCOMPARE(modeOf(path), mode_t(0600));
        const QByteArray bytes = readFile(path);
        QVERIFY(!bytes.contains(appid.toUtf8()));
        QVERIFY(!bytes.contains(secret.toUtf8()));
    }
    const QByteArray journal = readFile(QDir(folder).filePath(journalFiles().value(0)));
    QVERIFY(journal.contains("Alpha"));
    QVERIFY(journal.contains("[en] Beta"));
}

void TestResume::unusedJournalsAreRemoved() {
    const QString input = writeInput(QStringLiteral("old.docx"), document);
    QCOMPARE(runJob(input, 1, 1, 2).sent.size(), 2);
    const QString recent = writeInput(QStringLiteral("recent.docx"), {"Recent"});
    service.setFault(Fault::AccessLimit);
    QCOMPARE(runJob(recent, 1).sent.size(), 1);
    const QStringList both = journalFiles();
    QCOMPARE(both.size(), 2);
    // The first one was last used 31 days ago.
    const QDir folder(TranslationJournal::defaultFolder());
    const QString old = folder.filePath(both[0]);
    const QString young = folder.filePath(both[1]);
    {
        QFile f(old);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addDays(-31),
                              QFileDevice::FileModificationTime));
    }
    {
        WorkThread startingUp;
        startingUp.removeUnusedJournals();
    } // waits for the removal
    QVERIFY(!QFile::exists(old));
    QVERIFY(QFile::exists(young));
}

void TestResume::runThatKeptNothingLeavesNoJournal() {
    // Refused before the first request: its paragraph is longer than a job takes.
    const QString tooLong(int(WorkThread::maxParagraphBytes) + 1, QLatin1Char('x'));
    const QString input = writeInput(QStringLiteral("refused.docx"), {"short", tooLong});
    const Run run = runJob(input, 1);
    QVERIFY(!run.messages.contains(QStringLiteral("ok")));
    QVERIFY(run.sent.isEmpty());
    QCOMPARE(journalFiles(), QStringList());
}

QTEST_GUILESS_MAIN(TestResume)
#include "test_resume.moc"
