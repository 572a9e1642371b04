#include "job/WorkThread.h"
#include "memory/TranslationMemory.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/JobRun.h"
#include "support/RateTries.h"
#include "support/ServiceSandbox.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;
using Fault = StandInService::Fault;

// addColumn and QFETCH carry the tier through QVariant, which needs the type registered. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(ServiceTier)

namespace {
const QString appid = QStringLiteral("20240001000030");
const QString secret = QStringLiteral("several-secret");

// The temporary QSettings writes the value before the statement ends, so a run started afterwards
// finds it. init turns the memory on again for the next test.
void setMemoryEnabled(bool enabled) {
    QSettings(ServiceSettings::organization, ServiceSettings::application)
        .setValue(QStringLiteral("memory/enabled"), enabled);
}

// Builds the line expected for a single document. Each arg call fills the lowest marker left, so
// the calls must follow the order %1 to %4: planLine(1, 6, 1, "2 秒") means one paragraph of six
// characters to send and one paragraph taken from the memory.
QString planLine(int paragraphs, int characters, int fromMemory, const QString& time) {
    return QStringLiteral("本次需翻译 %1 段，共 %2 个字符；翻译记忆中已有 %3 段的译文，直接取用。"
                          "按所选服务版本预计用时约 %4。")
        .arg(paragraphs)
        .arg(characters)
        .arg(fromMemory)
        .arg(time);
}

// The counterpart for a run of several documents, with the number of documents first and the other
// counts summed over all of them.
QString runPlanLine(int documents, int paragraphs, int characters, int fromMemory,
                    const QString& time) {
    return QStringLiteral("%1 个文档共需翻译 %2 段，共 %3 个字符；翻译记忆中已有 %4 段的译文，"
                          "直接取用。按所选服务版本预计用时约 %5。")
        .arg(documents)
        .arg(paragraphs)
        .arg(characters)
        .arg(fromMemory)
        .arg(time);
}
} // namespace

// A run of several documents is the runs of each in a row; every run says what it sends
// before it sends anything.
class TestSeveralDocuments : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void planLineComesBeforeTheFirstRequest_data();
    void planLineComesBeforeTheFirstRequest();
    void severalDocumentsAreSingleRunsInARow();
    void memoryIsSharedBetweenTheDocuments_data();
    void memoryIsSharedBetweenTheDocuments();
    void lastLineSumsUp_data();
    void lastLineSumsUp();
    void stopStartsNoFurtherDocument();
    void accountFailureSendsNothingForTheDocumentsAfter_data();
    void accountFailureSendsNothingForTheDocumentsAfter();
    void thePaceCarriesFromOneDocumentToTheNext();
    void answersKeepToTheirParagraphsWhenTheMemoryChanges();

private:
    // sentAtPlan stays -1 when no plan line came, so comparing it with 0 checks both that the line
    // appeared and that it came ahead of the first request.
    struct Run {
        QStringList messages;
        QStringList sent;    // the texts of the requests, in order
        QStringList saved;   // documentSaved, in order
        int sentAtPlan = -1; // requests the service had when the plan line came
    };
    Run run(const QStringList& documents, ServiceTier tier = ServiceTier::Paragraph);
    QString writeInput(const QString& name, const QStringList& paragraphs);

    // The order of these members matters: service refers into sandbox, so sandbox must be built
    // first, and job, declared last, is destroyed before the service it talks to.
    ServiceSandbox sandbox{appid, secret};
    StandInService& service = sandbox.service;
    WorkThread job;
};

void TestSeveralDocuments::initTestCase() {
    QVERIFY(sandbox.setUp());
    // Shortens the real wait between requests. The estimates in the plan lines do not follow it:
    // they still reckon two seconds for a request at the paragraph tier.
    job.setPause(1ms);
    job.setRetryWaits({}); // a fault here stands for a text that fails
}

// Puts back what a test may have left: a fault, recorded requests, the memory switched off, stored
// translations and finished copies. The copies land in the current directory under "translated-"
// names, and a leftover one would mislead the tests that ask whether a copy exists.
void TestSeveralDocuments::init() {
    service.setFault(Fault::None);
    service.clearRequests();
    setMemoryEnabled(true);
    QVERIFY(sandbox.forgetMemory());
    for (const QString& name : QDir().entryList({QStringLiteral("translated-*")}, QDir::Files))
        QVERIFY(QFile::remove(name));
}

// The name may hold a folder, as in "a/report.docx", so the path is created first. Returns an
// empty path when the document could not be written; the run that follows then fails its checks.
QString TestSeveralDocuments::writeInput(const QString& name, const QStringList& paragraphs) {
    const QString path = sandbox.workDir.filePath(QStringLiteral("inputs/") + name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString body;
    for (const QString& p : paragraphs)
        body += DocxBuilder::paragraph(p);
    return DocxBuilder::write(path, body) ? path : QString();
}

// Sets up the shared job, runs it to its end and gathers what the tests compare. All inputs are
// set anew on each call because the job keeps its fields between runs. Stored translations are
// left alone, so two calls in a row share the memory unless the test clears it between them.
TestSeveralDocuments::Run TestSeveralDocuments::run(const QStringList& documents,
                                                    ServiceTier tier) {
    service.clearRequests();
    job.appid = appid;
    job.secretkey = secret;
    job.modelindex = 1;
    job.dstindex = 1;
    job.tier = tier;
    job.fpath = documents.value(0);
    // A single document goes through fpath alone. Assigning the empty list also drops the
    // documents of an earlier run.
    job.fpaths = documents.size() > 1 ? documents : QStringList();
    Run result;
    // The direct connection runs the lambda in the thread that emits the line, at that moment. A
    // queued one could run after requests had already gone out and count them too. Only the first
    // plan line sets the count.
    auto onLine = connect(
        &job, &WorkThread::trigger, this,
        [&](const QString& m) {
            if (isPlanLine(m) && result.sentAtPlan < 0)
                result.sentAtPlan = int(service.requests().size());
        },
        Qt::DirectConnection);
    auto onSaved = connect(&job, &WorkThread::documentSaved, this,
                           [&](const QString& path) { result.saved << path; });
    result.messages = runToEnd(job);
    // Both lambdas write into the local result by reference, so they must be disconnected before
    // this function returns; the next run would otherwise write into a dead object.
    disconnect(onLine);
    disconnect(onSaved);
    // The notice about the service's unencrypted address is no concern of these tests. Without it
    // the plan line is the first message, which several tests rely on.
    result.messages.removeOne(ServiceSettings::unencryptedNotice(service.baseUrl()));
    for (const auto& r : service.requests())
        result.sent << r.q;
    return result;
}

// Each row gives the paragraphs and the one line expected for them. In the first row the blank
// paragraph is left out and the emoji counts as one character although it takes two UTF-16 units:
// 5 + 4 + 3 = 12 characters in 3 paragraphs, at two seconds each 6 seconds.
void TestSeveralDocuments::planLineComesBeforeTheFirstRequest_data() {
    QTest::addColumn<QStringList>("earlier"); // translated by a run before
    QTest::addColumn<QStringList>("paragraphs");
    QTest::addColumn<ServiceTier>("tier");
    QTest::addColumn<QString>("line");
    QTest::newRow("nothing in the memory: the line all the same")
        << QStringList() << QStringList{"Hello", "中文报告", "  ", "a😀b"} << ServiceTier::Paragraph
        << planLine(3, 12, 0, QStringLiteral("6 秒"));
    QTest::newRow("some from the memory")
        << QStringList{"Hello"} << QStringList{"Hello", "World!"} << ServiceTier::Paragraph
        << planLine(1, 6, 1, QStringLiteral("2 秒"));
    QTest::newRow("a repeat within the document is sent again")
        << QStringList() << QStringList{"Same", "Same"} << ServiceTier::Paragraph
        << planLine(2, 8, 0, QStringLiteral("4 秒"));
    // 2500 characters make requests of 1000, 1000 and 500, so one paragraph costs three times two
    // seconds.
    QTest::newRow("a long paragraph costs a request per 1000 characters")
        << QStringList() << QStringList{QString(2500, 'x')} << ServiceTier::Paragraph
        << planLine(1, 2500, 0, QStringLiteral("6 秒"));
    QTest::newRow("empty document")
        << QStringList() << QStringList{" ", ""} << ServiceTier::Paragraph
        << planLine(0, 0, 0, QStringLiteral("0 秒"));
    QTest::newRow("standard tier: packed, a little under once a second")
        << QStringList() << QStringList{QString(600, 'a'), QString(600, 'b'), "c"}
        << ServiceTier::Standard << planLine(3, 1201, 0, QStringLiteral("3 秒"));
    QStringList many;
    // The letters start over after 26 paragraphs, so texts repeat. They are counted all the same,
    // since a repeat within a document does not come from the memory: 200 times 300 gives 60000.
    for (int i = 0; i < 200; ++i)
        many << QString(300, QChar(u'a' + i % 26));
    QTest::newRow("advanced tier") << QStringList() << many << ServiceTier::Advanced
                                   << planLine(200, 60000, 0, QStringLiteral("2 秒"));
}

void TestSeveralDocuments::planLineComesBeforeTheFirstRequest() {
    QFETCH(QStringList, earlier);
    QFETCH(QStringList, paragraphs);
    QFETCH(ServiceTier, tier);
    QFETCH(QString, line);
    // Fills the memory through a real run, so that the second run finds the translations where a
    // job would have stored them.
    if (!earlier.isEmpty())
        QCOMPARE(run({writeInput(QStringLiteral("earlier.docx"), earlier)}).messages.last(),
                 QStringLiteral("ok"));
    const Run r = run({writeInput(QStringLiteral("plan.docx"), paragraphs)}, tier);
    QCOMPARE(r.messages.last(), QStringLiteral("ok"));
    QCOMPARE(r.messages.count(line), 1);
    // Counts plan lines of any wording as well as the exact one, so a second line with other
    // numbers would fail too.
    QCOMPARE(int(std::count_if(r.messages.begin(), r.messages.end(), isPlanLine)), 1);
    QCOMPARE(r.sentAtPlan, 0);
}

// The same requests, the same copies and the same lines as runs of each document alone, under
// one line before the first.
void TestSeveralDocuments::severalDocumentsAreSingleRunsInARow() {
    // The two documents share no text, so the memory filled by the first single run takes nothing
    // away from the second.
    const QString a = writeInput(QStringLiteral("a/report.docx"), {"one", "two"});
    const QString b = writeInput(QStringLiteral("b/notes.docx"), {"three", "中文"});
    const QString copyA =
        QDir::current().absoluteFilePath(QStringLiteral("translated-report.docx"));
    const QString copyB = QDir::current().absoluteFilePath(QStringLiteral("translated-notes.docx"));

    const Run alone = run({a});
    const Run second = run({b});
    const QByteArray aloneA = DocxBuilder::readEntry(copyA, "word/document.xml");
    const QByteArray aloneB = DocxBuilder::readEntry(copyB, "word/document.xml");
    // Copies and memory must both go: a copy left over could pass for a new one, and with the
    // memory filled the joint run would send nothing.
    QVERIFY(QFile::remove(copyA) && QFile::remove(copyB));
    QVERIFY(sandbox.forgetMemory());

    const Run both = run({a, b});
    QCOMPARE(both.sent, alone.sent + second.sent);
    QCOMPARE(both.sentAtPlan, 0);
    QCOMPARE(both.saved, (QStringList{copyA, copyB}));
    QCOMPARE(DocxBuilder::readEntry(copyA, "word/document.xml"), aloneA);
    QCOMPARE(DocxBuilder::readEntry(copyB, "word/document.xml"), aloneB);
    // The line sums both documents: 3 + 3 + 5 + 2 = 13 characters in 4 paragraphs, 8 seconds.
    // After it come one "ok" for each document and the closing sum.
    QCOMPARE(both.messages,
             (QStringList{runPlanLine(2, 4, 13, 0, QStringLiteral("8 秒")), "ok", "ok",
                          QStringLiteral("2 个文档中已保存 2 个的译文；翻译失败的段落共 0 段。")}));
    // A single document's run has no such last line.
    QCOMPARE(alone.messages.last(), QStringLiteral("ok"));
}

// With the memory on, "shared" in the second document counts as already there even though the
// first has yet to send it: 6 + 5 + 6 = 17 characters and one paragraph from the memory. With it
// off the text is sent and counted twice, which gives 23.
void TestSeveralDocuments::memoryIsSharedBetweenTheDocuments_data() {
    QTest::addColumn<bool>("memoryOn");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("line");
    // As a run of the second after one of the first: what the first stored is not sent again.
    QTest::newRow("memory on") << true << QStringList{"shared", "first", "second"}
                               << runPlanLine(2, 3, 17, 1, QStringLiteral("6 秒"));
    QTest::newRow("memory off") << false << QStringList{"shared", "first", "shared", "second"}
                                << runPlanLine(2, 4, 23, 0, QStringLiteral("8 秒"));
}

void TestSeveralDocuments::memoryIsSharedBetweenTheDocuments() {
    QFETCH(bool, memoryOn);
    QFETCH(QStringList, sent);
    QFETCH(QString, line);
    setMemoryEnabled(memoryOn);
    const QString a = writeInput(QStringLiteral("first.docx"), {"shared", "first"});
    const QString b = writeInput(QStringLiteral("second.docx"), {"shared", "second"});
    const Run r = run({a, b});
    QCOMPARE(r.sent, sent);
    QCOMPARE(r.messages.first(), line);
    QCOMPARE(DocxBuilder::paragraphTexts(QStringLiteral("translated-second.docx")),
             (QStringList{"shared\n[en] shared", "second\n[en] second"}));
}

// The two rows differ in what is lost: a file that cannot be opened lowers the number of saved
// documents, while a failed paragraph leaves its document saved and is counted on its own.
void TestSeveralDocuments::lastLineSumsUp_data() {
    QTest::addColumn<bool>("brokenFirst");
    QTest::addColumn<bool>("failOne");
    QTest::addColumn<QString>("last");
    QTest::newRow("a document that cannot be opened, the others go on")
        << true << false << QStringLiteral("3 个文档中已保存 2 个的译文；翻译失败的段落共 0 段。");
    QTest::newRow("a failed paragraph")
        << false << true << QStringLiteral("3 个文档中已保存 3 个的译文；翻译失败的段落共 1 段。");
}

void TestSeveralDocuments::lastLineSumsUp() {
    QFETCH(bool, brokenFirst);
    QFETCH(bool, failOne);
    QFETCH(QString, last);
    QString first = writeInput(QStringLiteral("x.docx"), {"x"});
    // Keeps the path but replaces the content, so the file exists and fails only when it is opened
    // as a document.
    if (brokenFirst) {
        QFile file(first);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a zip");
    }
    const QString y = writeInput(QStringLiteral("y.docx"), {"y"});
    const QString z = writeInput(QStringLiteral("z.docx"), {"z"});
    // The faults are used up one per request: "x" is answered and "y" is refused. With no retry
    // waits set, the refusal stands and "z" goes on as usual.
    if (failOne)
        service.queueFaults({Fault::None, Fault::AccessLimit});
    const Run r = run({first, y, z});
    QCOMPARE(r.messages.last(), last);
    QCOMPARE(r.messages.count(QStringLiteral("ok")), brokenFirst ? 2 : 3);
    QCOMPARE(r.sent, brokenFirst ? (QStringList{"y", "z"}) : (QStringList{"x", "y", "z"}));
    if (brokenFirst) {
        // Its own line, at its turn, and nothing of it counted before.
        QVERIFY(r.messages.at(1).startsWith(QStringLiteral("无法打开文档 ")));
        QCOMPARE(r.messages.first(), runPlanLine(3, 2, 2, 0, QStringLiteral("4 秒")));
    }
    if (failOne)
        QCOMPARE(DocxBuilder::paragraphTexts(QStringLiteral("translated-y.docx")),
                 QStringList{"y\nerror"});
}

// The direct connection makes requestStop run while the first document's signal is still being
// emitted. A queued call might arrive when the second document had already begun, and "b1" would
// be sent.
void TestSeveralDocuments::stopStartsNoFurtherDocument() {
    const QString a = writeInput(QStringLiteral("stop-a.docx"), {"a1", "a2"});
    const QString b = writeInput(QStringLiteral("stop-b.docx"), {"b1"});
    // The stop comes as the first copy is done, before the second document starts.
    auto c = connect(
        &job, &WorkThread::documentSaved, this, [this] { job.requestStop(); },
        Qt::DirectConnection);
    const Run r = run({a, b});
    disconnect(c);
    QCOMPARE(r.sent, (QStringList{"a1", "a2"}));
    QVERIFY(QFile::exists(QStringLiteral("translated-stop-a.docx")));
    QVERIFY(!QFile::exists(QStringLiteral("translated-stop-b.docx")));
    QCOMPARE(r.messages.count(QStringLiteral("ok")), 1);
}

void TestSeveralDocuments::accountFailureSendsNothingForTheDocumentsAfter_data() {
    QTest::addColumn<ServiceTier>("tier");
    QTest::newRow("paragraph path") << ServiceTier::Paragraph;
    QTest::newRow("premium") << ServiceTier::Premium;
}

// The balance is gone at the first request: no later document sends, and none of their
// all-"error" copies replaces a good copy of the same name.
void TestSeveralDocuments::accountFailureSendsNothingForTheDocumentsAfter() {
    // The second document is first translated properly to have a good copy to compare with. The
    // memory is then cleared, as its paragraphs would otherwise need no request and prove nothing.
    QFETCH(ServiceTier, tier);
    const QString a = writeInput(QStringLiteral("broke-a.docx"), {"a1", "a2"});
    const QString b = writeInput(QStringLiteral("broke-b.docx"), {"b1", "b2"});
    QCOMPARE(run({b}).messages.last(), QStringLiteral("ok"));
    const QStringList good = DocxBuilder::paragraphTexts(QStringLiteral("translated-broke-b.docx"));
    QVERIFY(sandbox.forgetMemory());
    service.setErrorCode(QStringLiteral("54004"));
    service.setFault(Fault::ServiceError);
    const Run r = run({a, b}, tier);
    // Lifted before the checks, because a failing QCOMPARE leaves the function at once.
    service.setFault(Fault::None);
    // One request in all: even the second paragraph of the first document is not tried on its own.
    QCOMPARE(r.sent.size(), 1);
    QCOMPARE(r.messages.filter(QStringLiteral("翻译服务返回错误码 54004")).size(), 1);
    // The first one's copy is new, "error" where the translations would be; the second's
    // stays as the good run left it.
    QCOMPARE(r.saved.size(), 1);
    QVERIFY(r.saved[0].endsWith(QStringLiteral("translated-broke-a.docx")));
    QCOMPARE(DocxBuilder::paragraphTexts(QStringLiteral("translated-broke-b.docx")), good);
}

// Three documents at the standard tier, the stand-in counting its second strictly: the pace
// goes on from one to the next, so none of them meets a refusal or a warning.
void TestSeveralDocuments::thePaceCarriesFromOneDocumentToTheNext() {
    // Should the lambda below run more than once, a filled memory would answer the later tries and
    // nothing would be sent.
    setMemoryEnabled(false);
    const QString a = writeInput(QStringLiteral("pace-a.docx"), {"a"});
    const QString b = writeInput(QStringLiteral("pace-b.docx"), {"b"});
    const QString c = writeInput(QStringLiteral("pace-c.docx"), {"c"});
    Run r;
    // r is overwritten on each try, so the checks after it look at the last one. Requests are
    // cleared and the limits set again within the try, so that each starts alike.
    const int refusals = fewestRateRefusals([&] {
        service.clearRequests();
        service.setLimits(1000, 1);
        r = run({a, b, c}, ServiceTier::Standard);
        return service.rateRefusals();
    });
    // Takes the limits off before the first check can leave the function.
    service.setLimits(0, 0);
    QCOMPARE(refusals, 0);
    QCOMPARE(r.sent, (QStringList{"a", "b", "c"}));
    QCOMPARE(r.messages.count(QStringLiteral("ok")), 3);
    QVERIFY(r.messages.filter(QStringLiteral("54003")).isEmpty());
}

// What the memory gets between a document's count and its turn (another window storing)
// changes which of its paragraphs are sent, never which translation a paragraph gets.
void TestSeveralDocuments::answersKeepToTheirParagraphsWhenTheMemoryChanges() {
    const QString a = writeInput(QStringLiteral("memo-a.docx"), {"first"});
    QStringList form;
    // Three texts repeated twenty times, so that a shift by one paragraph would give a visibly
    // wrong translation.
    for (int i = 0; i < 20; ++i)
        form << "Yes"
             << "No"
             << "N/A";
    const QString b = writeInput(QStringLiteral("memo-b.docx"), form);
    // Stores "No" through a second TranslationMemory after the first document is saved, and so
    // after the run's count and before the second document's turn. The key must be the one the job
    // looks up: service address, target language and text. A failing QVERIFY in here records the
    // failure and leaves only the lambda.
    auto c = connect(
        &job, &WorkThread::documentSaved, this,
        [this] {
            TranslationMemory other;
            QVERIFY(other.open());
            QVERIFY(other.store({ServiceSettings::memoryAddress(service.baseUrl()),
                                 QStringLiteral("en"), QStringLiteral("No")},
                                QStringLiteral("[other window] No")));
        },
        Qt::DirectConnection);
    const Run r = run({a, b}, ServiceTier::Premium);
    disconnect(c);
    QCOMPARE(r.messages.count(QStringLiteral("ok")), 2);
    // If answers were matched by their place in the earlier count, the twenty missing "No" would
    // shift them: the second answer, for "N/A", would land on the paragraph "No".
    QStringList expected;
    for (int i = 0; i < 20; ++i)
        expected << "Yes\n[en] Yes"
                 << "No\n[other window] No"
                 << "N/A\n[en] N/A";
    QCOMPARE(DocxBuilder::paragraphTexts(QStringLiteral("translated-memo-b.docx")), expected);
    // A packed request joins paragraphs with line breaks, so the requests are split again and
    // searched for "No" as a whole line.
    QVERIFY(
        !r.sent.join(QLatin1Char('\n')).split(QLatin1Char('\n')).contains(QStringLiteral("No")));
}

QTEST_GUILESS_MAIN(TestSeveralDocuments)
#include "test_severaldocuments.moc"
