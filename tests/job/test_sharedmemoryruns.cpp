// Whole jobs against the stand-in and a team's real PostgreSQL server: what one home paid for
// another home does not send again; a server away at the start or gone during a run costs one
// line and nothing else, and what was stored meanwhile goes up at the next run that reaches
// it; two processes storing the same texts at once; the password in no file and no log; the
// server's entries keyed by the text as sent (a glossary applied) and the term base's address.

#include "job/GlossaryReader.h"
#include "job/WorkThread.h"
#include "memory/SharedMemoryAddress.h"
#include "memory/SharedMemoryOutbox.h"
#include "memory/TranslationMemory.h"
#include "service/ServiceSettings.h"
#include "service/ServiceTier.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/JobLines.h"
#include "support/JobRun.h"
#include "support/PostgresServer.h"
#include "support/ServiceSandbox.h"
#include "support/StdoutCapture.h"
#include "ui/SecretStore.h"

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <qt5keychain/keychain.h>

using namespace std::chrono_literals;

namespace {

const QString appid = QStringLiteral("20240001000078");
const QString secret = QStringLiteral("shared-memory-secret-key");
// Also the text passwordReachesNoFileAndNoLog searches for, so it must be one that no other
// setting, file or message would contain by chance.
const QString password = QStringLiteral("team-pw-7f3a9c");

// Counts from 1 and makes each text different: numbered("Away text", 3) ends with "Away text 3".
// The tests that compare the number of texts with the number of stored entries depend on there
// being no repeats.
QStringList numbered(const QString& stem, int count) {
    QStringList texts;
    for (int i = 1; i <= count; ++i)
        texts << QStringLiteral("%1 %2").arg(stem).arg(i);
    return texts;
}

// One paragraph per text, in the order given. Repeats stay, since some tests need the same text
// twice in a document.
QString bodyOf(const QStringList& texts) {
    QString xml;
    for (const QString& t : texts)
        xml += DocxBuilder::paragraph(t);
    return xml;
}

// An empty address leaves the run without a server, as the end of the first test uses it. The
// setting outlives a test and init does not touch it, so each test has to name its own server
// before it runs a job.
void useServer(const QString& address) {
    QSettings(ServiceSettings::organization, ServiceSettings::application)
        .setValue(QLatin1String(SharedMemoryAddress::setting), address);
}

// Writing to the store is asynchronous: the spy is set up before the write so that the signal
// cannot be missed, and the wait ends after ten seconds at most. Returns false for an address that
// does not parse or when no signal came in time. The key is taken from the address, so the
// password belongs to that address.
bool storePassword(const QString& address, const QString& value) {
    const auto a = SharedMemoryAddress::parse(address);
    if (!a)
        return false;
    SecretStore store(ServiceSandbox::storeService(), a->credentialKey());
    QSignalSpy written(&store, &SecretStore::written);
    store.write(value);
    return written.wait(10000);
}

// Makes sure no password is there, so an entry that never existed counts as success just like one
// that was removed.
bool forgetPassword(const QString& address) {
    const auto a = SharedMemoryAddress::parse(address);
    if (!a)
        return false;
    QKeychain::DeletePasswordJob job(ServiceSandbox::storeService());
    job.setKey(a->credentialKey());
    // Keychain jobs delete themselves when finished unless told otherwise, and this one lives on
    // the stack.
    job.setAutoDelete(false);
    QSignalSpy finished(&job, &QKeychain::Job::finished);
    job.start();
    return finished.wait(10000) &&
           (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound);
}

// Picks the lines that mention the team's shared memory. An empty result means the run had nothing
// to report about the server, which the tests expect when all went well.
QStringList sharedLines(const QStringList& messages) {
    QStringList picked;
    for (const QString& m : messages)
        if (m.contains(QStringLiteral("团队共享的翻译记忆")))
            picked << m;
    return picked;
}

// Opens the outbox in the local memory's default folder afresh, so the number is what is on disk
// after the job and not what some open object remembers.
int pendingInOutbox() {
    SharedMemoryOutbox outbox(TranslationMemory::defaultFolder());
    return outbox.pending();
}

} // namespace

class TestSharedMemoryRuns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void secondHomeSendsNothingTheFirstPaidFor();
    void severalDocumentsCountWhatTheServerHas();
    void aDocumentAsksOnceAReplyStoresOnce();
    void glossaryAndTermBaseKeyTheServersEntries();
    void serverStoppedMidRunLosesNothing();
    void serverAwayAtTheStart_data();
    void serverAwayAtTheStart();
    void twoProcessesStoreTheSameTextsAtOnce();
    void passwordReachesNoFileAndNoLog();

private:
    // A packed request is one entry in sent, its paragraphs joined by line breaks.
    struct Run {
        QStringList messages;
        QStringList sent;
    };
    Run runJob(const QString& input);
    QString writeInput(const QString& name, const QStringList& paragraphs);
    // A database of its own for a test, and the settings and password that use it.
    QString useDatabase(const QString& name);
    int entriesOn(const QString& database);
    QProcess* startChild(const QString& input, const QString& dataHome);

    // service refers into sandbox and so must come after it. Being last, job is destroyed first,
    // while the server and the service are still there.
    ServiceSandbox sandbox{appid, secret};
    StandInService& service = sandbox.service;
    PostgresServer server;
    WorkThread job;
};

// One server and one user serve all the tests; a PostgreSQL user belongs to the whole server, so
// it is added once while each test gets its own database. The short pause and the empty retry list
// keep the runs quick.
void TestSharedMemoryRuns::initTestCase() {
    QVERIFY(sandbox.setUp());
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    QVERIFY(server.addUser(QStringLiteral("team"), password));
    job.setPause(1ms);
    job.setRetryWaits({});
}

// Clears the service and the local memory but leaves the databases alone; tests stay apart by
// using different database names. The restart is for a test that stopped the server and failed
// before starting it again.
void TestSharedMemoryRuns::init() {
    service.reset();
    QVERIFY(sandbox.forgetMemory());
    if (!server.isRunning()) {
        QString error;
        QVERIFY2(server.restart(&error), qPrintable(error));
    }
}

// Creates the database, points the settings at it and stores the password under its address.
// Returns an empty string when the password could not be stored, which the callers check before
// they go on.
QString TestSharedMemoryRuns::useDatabase(const QString& name) {
    server.addDatabase(name, QStringLiteral("team"));
    const QString address = server.address(QStringLiteral("team"), name);
    useServer(address);
    return storePassword(address, password) ? address : QString();
}

// Counts all rows, whatever service or language they are filed under, so the same text kept for
// two services counts twice.
int TestSharedMemoryRuns::entriesOn(const QString& database) {
    return server.value(QStringLiteral("SELECT count(*) FROM translation_memory"), database)
        .toInt();
}

QString TestSharedMemoryRuns::writeInput(const QString& name, const QStringList& paragraphs) {
    const QString path = sandbox.workDir.filePath(name);
    return DocxBuilder::write(path, bodyOf(paragraphs)) ? path : QString();
}

// Runs the shared job on one input and returns its lines and requests. Only the fields set here
// are renewed: fpaths, tier, glossary and termBase keep what the test gave them, so a test that
// sets one must put it back afterwards.
TestSharedMemoryRuns::Run TestSharedMemoryRuns::runJob(const QString& input) {
    service.clearRequests();
    job.appid = appid;
    job.secretkey = secret;
    job.modelindex = 1;
    job.dstindex = 1;
    job.fpath = input;
    Run run;
    run.messages = runToEnd(job);
    run.messages.removeOne(ServiceSettings::unencryptedNotice(service.baseUrl()));
    for (const StandInService::Record& r : service.requests())
        run.sent << r.q;
    return run;
}

// Starts the same job as a process of its own. The configuration folder is the sandbox's, so the
// child finds the same server, while its data folder is its own and with it its local memory. It
// also works in that folder, which keeps the copies of two children translating the same input
// apart. The test object owns the process and deletes it.
QProcess* TestSharedMemoryRuns::startChild(const QString& input, const QString& dataHome) {
    auto* child = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), sandbox.configDir.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), sandbox.cacheDir.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    child->setProcessEnvironment(env);
    child->setWorkingDirectory(dataHome);
    child->setStandardOutputFile(QProcess::nullDevice());
    child->start(QStringLiteral(JOB_CHILD), {input, QStringLiteral("1"), QStringLiteral("1"),
                                             QStringLiteral("0"), appid, secret});
    return child;
}

void TestSharedMemoryRuns::secondHomeSendsNothingTheFirstPaidFor() {
    QVERIFY(!useDatabase(QStringLiteral("homes")).isEmpty());
    // "Beta" stands twice on purpose. Within a document a repeat is sent again, so five texts are
    // sent, but the server keeps one entry per text and ends up with four.
    const QStringList texts = {"Alpha", "Beta", "Гамма", "Beta", "Delta"};
    const QString input = writeInput(QStringLiteral("homes.docx"), texts);

    const Run first = runJob(input);
    QCOMPARE(JobLines::ending(first.messages), QStringLiteral("ok"));
    QCOMPARE(first.sent, texts);
    QCOMPARE(sharedLines(first.messages), QStringList());
    QCOMPARE(entriesOn(QStringLiteral("homes")), 4);
    // Read right away, because the second run translates the same input and may write to the same
    // path.
    const QStringList firstCopy = DocxBuilder::paragraphTexts(job.savedPath());

    // Another machine: nothing in its own memory, the same server.
    QVERIFY(sandbox.forgetMemory());
    const Run second = runJob(input);
    QCOMPARE(JobLines::ending(second.messages), QStringLiteral("ok"));
    QCOMPARE(second.sent, QStringList());
    // The line counts paragraphs, not entries, so the four entries cover five paragraphs.
    QCOMPARE(JobLines::plan(second.messages),
             QStringList{QStringLiteral("本次需翻译 0 段，共 0 个字符；翻译记忆中已有 5 段的译文，"
                                        "直接取用。按所选服务版本预计用时约 0 秒。")});
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()), firstCopy);
    {
        // The server keeps no source language: a script that names one gives it.
        TranslationMemory memory;
        QVERIFY(memory.open());
        QHash<QString, QString> languages;
        QVERIFY(memory.forEach(ServiceSettings::memoryAddress(service.baseUrl()), "en",
                               [&](const TranslationMemory::Entry& e) {
                                   languages.insert(e.key.text, e.language);
                                   return true;
                               }));
        // The size is checked first because value gives an empty string for a missing key as well;
        // without it the check on "Alpha" would pass even if the entry were not there.
        QCOMPARE(languages.size(), 4);
        QCOMPARE(languages.value("Гамма"), QStringLiteral("ru"));
        QCOMPARE(languages.value("Alpha"), QString());
    }
    // Kept locally too: the next run needs no server for them.
    useServer(QString());
    // Still nothing to send with no server set: the second run had put what it got from the server
    // into the local memory.
    QCOMPARE(runJob(input).sent, QStringList());
}

// The first run puts "One" and "Two" on the server. With the local memory cleared, the run of both
// documents has five paragraphs: "One", "Two" and "Two" again count as three from the memory, and
// "Three" and "Four" are left to send.
void TestSharedMemoryRuns::severalDocumentsCountWhatTheServerHas() {
    QVERIFY(!useDatabase(QStringLiteral("several")).isEmpty());
    const QString first = writeInput(QStringLiteral("several-1.docx"), {"One", "Two"});
    const QString second = writeInput(QStringLiteral("several-2.docx"), {"Two", "Three", "Four"});
    job.fpaths = QStringList{first};
    QCOMPARE(runJob(first).sent, (QStringList{"One", "Two"}));

    // Another home runs both: what the server has counts as from the memory in the run's line.
    QVERIFY(sandbox.forgetMemory());
    job.fpaths = QStringList{first, second};
    const Run run = runJob(first);
    job.fpaths.clear();
    QCOMPARE(run.sent, (QStringList{"Three", "Four"}));
    const QStringList plan = JobLines::plan(run.messages);
    QCOMPARE(plan.size(), 1);
    QVERIFY2(plan.first().startsWith(QStringLiteral("2 个文档共需翻译 2 段，")) &&
                 plan.first().contains(QStringLiteral("翻译记忆中已有 3 段的译文")),
             qPrintable(plan.first()));
    QCOMPARE(JobLines::ending(run.messages),
             QStringLiteral("2 个文档中已保存 2 个的译文；翻译失败的段落共 0 段。"));
}

// Checks the traffic to the server by two traces it leaves: the statements in its log, and the
// transaction id in the hidden xmin column of each row. The first run stores "Once one" and "Once
// two", so that the logged run has both something to find and something to store.
void TestSharedMemoryRuns::aDocumentAsksOnceAReplyStoresOnce() {
    QVERIFY(!useDatabase(QStringLiteral("once")).isEmpty());
    const QString first = writeInput(QStringLiteral("once-1.docx"), {"Once one", "Once two"});
    const QString second =
        writeInput(QStringLiteral("once-2.docx"), {"Once two", "Once three", "Once four"});
    QCOMPARE(runJob(first).sent, (QStringList{"Once one", "Once two"}));

    // The server's log shows each statement this database runs from now on.
    QVERIFY(server.exec(QStringLiteral("ALTER DATABASE once SET log_statement = 'all'")));
    QFile log(server.folder() + QStringLiteral("/server.log"));
    // Remembers where the log ends now, so that only what is written from here on is searched.
    const qint64 before = log.size();
    QVERIFY(sandbox.forgetMemory());
    job.fpaths = QStringList{first, second};
    job.tier = ServiceTier::Standard; // one packed query a document: one reply
    const Run run = runJob(first);
    job.fpaths.clear();
    job.tier = ServiceTier::Paragraph;
    QCOMPARE(JobLines::ending(run.messages),
             QStringLiteral("2 个文档中已保存 2 个的译文；翻译失败的段落共 0 段。"));
    // The packed request shows that both missing texts went out together, so their translations
    // came back in one reply. That is what makes the later check for a single transaction
    // meaningful.
    QCOMPARE(run.sent, QStringList{QStringLiteral("Once three\nOnce four")});

    // A lookup is the one statement with a single value, the list of keys; its name in the
    // log is the driver's, so it is told by its value.
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.seek(before));
    // Matches an EXECUTE whose only argument is made of hex digits and commas and which ends the
    // line. A statement with a second value, as one that stores a text has, does not match.
    const QRegularExpression lookup(QStringLiteral("EXECUTE \\w+ \\('[0-9a-f,]+'\\)$"));
    int lookups = 0;
    for (const QByteArray& line : log.readAll().split('\n'))
        if (lookup.match(QString::fromUtf8(line)).hasMatch())
            ++lookups;
    QCOMPARE(lookups, 2); // one a document, though the run walks the second one twice
    // Rows written by one transaction share its id.
    QCOMPARE(server
                 .value(QStringLiteral("SELECT count(DISTINCT xmin::text) FROM translation_memory "
                                       "WHERE source IN ('Once three', 'Once four')"),
                        QStringLiteral("once"))
                 .toInt(),
             1);
    // "Once two" is in both documents and still has a single row, so four texts make four entries.
    QCOMPARE(entriesOn(QStringLiteral("once")), 4);
}

// The glossary changes the text before it is sent, and the term base changes the service part of
// the key. Both have to be in the server's key, or a home with other choices would be given
// translations made under these.
void TestSharedMemoryRuns::glossaryAndTermBaseKeyTheServersEntries() {
    QVERIFY(!useDatabase(QStringLiteral("keys")).isEmpty());
    const QString input = writeInput(QStringLiteral("keys.docx"), {"the net", "plain"});
    // Turns "the net" into "the 网" before sending; "plain" holds no glossary term and goes out
    // unchanged.
    job.glossary = QVector<GlossaryEntry>{{QStringLiteral("net"), QStringLiteral("网"), {}, 1}};
    job.termBase = true;
    QCOMPARE(runJob(input).sent, (QStringList{"the 网", "plain"}));
    // Filed under the text as sent and apart from the plain service's entries.
    QCOMPARE(server
                 .value(QStringLiteral("SELECT string_agg(source, '|' ORDER BY source) FROM "
                                       "translation_memory WHERE service LIKE '%#needIntervene=1'"),
                        QStringLiteral("keys"))
                 .toString(),
             QStringLiteral("plain|the 网"));
    QCOMPARE(entriesOn(QStringLiteral("keys")), 2);

    // Another home with the same choices asks the server; one without the term base does not
    // take its translations.
    QVERIFY(sandbox.forgetMemory());
    QCOMPARE(runJob(input).sent, QStringList());
    QVERIFY(sandbox.forgetMemory());
    // The glossary stays on, so the texts are the same as before and only the service part of the
    // key differs. Both are sent again and filed beside the first two, which makes four entries.
    job.termBase = false;
    QCOMPARE(runJob(input).sent, (QStringList{"the 网", "plain"}));
    // The job is shared with the tests that follow, so the glossary is taken off again.
    job.glossary.reset();
    QCOMPARE(entriesOn(QStringLiteral("keys")), 4);
}

// Starts the job by hand instead of through runJob, because the server has to go away while the
// job is running. Four translations reach the server before that, the other six have to wait in
// the outbox and go up with the next run.
void TestSharedMemoryRuns::serverStoppedMidRunLosesNothing() {
    QVERIFY(!useDatabase(QStringLiteral("stopped")).isEmpty());
    const QStringList texts = numbered(QStringLiteral("Stopped text"), 10);
    const QString input = writeInput(QStringLiteral("stopped.docx"), texts);
    // Four answers, then the fifth request waits while the server goes away.
    service.holdRepliesAfter(4);
    service.clearRequests();
    job.appid = appid;
    job.secretkey = secret;
    job.fpath = input;
    QStringList messages;
    // The connection ends with this object. Declared after messages, it is destroyed before the
    // list, so no late line is written into a list that is gone.
    QObject receiver;
    connect(&job, &WorkThread::trigger, &receiver, [&](const QString& m) { messages << m; });
    job.start();
    // Five requests seen means four answered and the fifth held back. Stopping the server sooner
    // would leave a different number in the outbox and break the count of six.
    QTRY_COMPARE_WITH_TIMEOUT(service.requests().size(), 5, 20000);
    server.stop();
    service.releaseReplies();
    QVERIFY(waitForEnd(job, 30s));
    // Lines emitted by the job's thread reach this one as events; this delivers any that are still
    // queued before they are checked.
    QCoreApplication::processEvents();

    QCOMPARE(JobLines::ending(messages), QStringLiteral("ok"));
    QCOMPARE(JobLines::failures(messages), QStringList());
    const QStringList told = sharedLines(messages);
    // Six translations could not be stored, yet the user is told once and not once for each.
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(QStringLiteral("连接中断")), qPrintable(told.first()));
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()).size(), texts.size());
    QCOMPARE(pendingInOutbox(), 6);

    // The next run that reaches the server sends them up, and says so.
    QString error;
    QVERIFY2(server.restart(&error), qPrintable(error));
    const Run next = runJob(input);
    // Nothing is sent because the local memory holds all ten. The run still contacts the server
    // and empties the outbox.
    QCOMPARE(next.sent, QStringList());
    QCOMPARE(sharedLines(next.messages),
             QStringList{QStringLiteral("此前未能存入团队共享的翻译记忆的 6 段译文已存入。")});
    QCOMPARE(entriesOn(QStringLiteral("stopped")), 10);
    QCOMPARE(pendingInOutbox(), 0);
    // With the local memory gone, only the server can supply the ten texts, which shows that the
    // six sent up later can be used like the rest.
    QVERIFY(sandbox.forgetMemory());
    QCOMPARE(runJob(input).sent, QStringList());
}

// Four ways for the server to be out of reach, each with a piece of text the one line must
// contain. An empty password stands for none stored.
void TestSharedMemoryRuns::serverAwayAtTheStart_data() {
    QTest::addColumn<QString>("storedPassword");
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<bool>("untrusted");
    QTest::addColumn<QString>("says");
    QTest::newRow("wrong password") << "not-the-team-pw" << false << false << "用户名或密码不对";
    QTest::newRow("no password stored") << "" << false << false << "没有它的密码";
    QTest::newRow("nobody listening") << password << true << false << "无法连接到服务器";
    QTest::newRow("untrusted certificate") << password << false << true << "TLS";
}

// Whatever the cause, the job must end well, send all its texts, say one line about the server and
// keep the translations for later.
void TestSharedMemoryRuns::serverAwayAtTheStart() {
    QFETCH(QString, storedPassword);
    QFETCH(bool, closedPort);
    QFETCH(bool, untrusted);
    QFETCH(QString, says);
    server.addDatabase(QStringLiteral("away"), QStringLiteral("team"));
    QString address = server.address(QStringLiteral("team"), QStringLiteral("away"),
                                     untrusted ? server.untrustedCaFile() : QString());
    // Must come before the address is saved and the password stored, since both have to use the
    // address the job will really try.
    if (closedPort)
        address.replace(QStringLiteral(":%1/").arg(server.port()), QStringLiteral(":1/"));
    useServer(address);
    // The row before used the same address and stored a wrong password for it; without removing
    // that, this row would fail for the other reason.
    if (storedPassword.isEmpty())
        QVERIFY(forgetPassword(address));
    else
        QVERIFY(storePassword(address, storedPassword));
    const QStringList texts = numbered(QStringLiteral("Away text"), 3);
    const Run run = runJob(writeInput(QStringLiteral("away.docx"), texts));
    QCOMPARE(JobLines::ending(run.messages), QStringLiteral("ok"));
    QCOMPARE(run.sent, texts);
    const QStringList told = sharedLines(run.messages);
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().contains(says), qPrintable(told.first()));
    // The line must not show the password. The empty one is left out because any string contains
    // the empty string.
    QVERIFY(storedPassword.isEmpty() || !told.first().contains(storedPassword));
    // Each of the three texts waits for a later run, although none of them got near the server.
    QCOMPARE(pendingInOutbox(), 3);
}

// Two children with empty memories of their own translate the same forty texts against one
// database. Neither may fail or report trouble with the server, and the table must end with one
// row for each text.
void TestSharedMemoryRuns::twoProcessesStoreTheSameTextsAtOnce() {
    QVERIFY(!useDatabase(QStringLiteral("together")).isEmpty());
    const QStringList texts = numbered(QStringLiteral("Together text"), 40);
    const QString input = writeInput(QStringLiteral("together.docx"), texts);
    QTemporaryDir homeA;
    QTemporaryDir homeB;
    // Both are started before either is waited for; waiting in between would let the second find
    // all the texts already stored.
    QProcess* a = startChild(input, homeA.path());
    QProcess* b = startChild(input, homeB.path());
    QVERIFY(a->waitForFinished(60000));
    QVERIFY(b->waitForFinished(60000));
    for (QProcess* child : {a, b}) {
        // The children's standard output is discarded, so the job's lines are read from standard
        // error.
        const QStringList lines =
            QString::fromUtf8(child->readAllStandardError()).split(QLatin1Char('\n'));
        QCOMPARE(child->exitCode(), 0);
        QVERIFY2(lines.contains(QStringLiteral("ok")), qPrintable(lines.join('\n')));
        QCOMPARE(sharedLines(lines), QStringList());
    }
    // Together with the count of distinct texts below, this rules out both a lost text and a
    // doubled one: forty rows and forty different sources.
    QCOMPARE(entriesOn(QStringLiteral("together")), texts.size());
    QCOMPARE(server
                 .value(QStringLiteral("SELECT count(DISTINCT source) FROM translation_memory"),
                        QStringLiteral("together"))
                 .toInt(),
             texts.size());
}

// Looks for the password in the job's lines, in what the process prints and in the files under the
// sandbox's configuration, data and work folders.
void TestSharedMemoryRuns::passwordReachesNoFileAndNoLog() {
    QVERIFY(!useDatabase(QStringLiteral("secret")).isEmpty());
    const QString input =
        writeInput(QStringLiteral("secret.docx"), numbered(QStringLiteral("Secret text"), 3));
    StdoutCapture stdoutText;
    const Run run = runJob(input);
    // Ends the capture before the first check, so that what the test framework prints from here on
    // is not swallowed.
    const QByteArray printed = stdoutText.finish();
    QCOMPARE(JobLines::ending(run.messages), QStringLiteral("ok"));
    QVERIFY(!run.messages.join('\n').contains(password));
    QVERIFY(!printed.contains(password.toUtf8()));
    for (const QTemporaryDir* dir : {&sandbox.configDir, &sandbox.dataDir, &sandbox.workDir}) {
        // Goes through subfolders and includes hidden files, which the iterator would skip without
        // the flag.
        QDirIterator it(dir->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            // A file that cannot be opened fails the test, as nothing could be said about what it
            // holds.
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(password.toUtf8()), qPrintable(f.fileName()));
        }
    }
}

QTEST_GUILESS_MAIN(TestSharedMemoryRuns)
#include "test_sharedmemoryruns.moc"
