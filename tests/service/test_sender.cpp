// The one sender over real HTTP against the local stand-in. The paragraph path: results in
// order, "error" for a failed text, the pause after every text, the diagnostics, cancelling.
// The tiers: packed queries, the pace within the rate as the service counts it, refusals
// slowing and recovering, and answers matched to their texts.
#include "service/CredentialCheck.h"
#include "service/Sender.h"
#include "service/TranslationClient.h"
#include "standin/StandInService.h"
#include "support/LateCancel.h"
#include "support/RateTries.h"
#include "support/StdoutCapture.h"

#include <QEventLoop>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <optional>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Fault = StandInService::Fault;
using Status = TranslationOutcome::Status;
Q_DECLARE_METATYPE(StandInService::Fault)
Q_DECLARE_METATYPE(TranslationOutcome::Status)
Q_DECLARE_METATYPE(ServiceTier)

namespace {

const QString appid = QStringLiteral("20240001000077");
const QString secret = QStringLiteral("Svc-s3cret-never-printed");
constexpr std::chrono::milliseconds shortPause{100};
constexpr std::chrono::milliseconds shortTimeout{500};

// One sending of a list with its standard output captured and its timing noted, the way the
// job waits for it: on this thread's events until the sender is idle.
struct ListRun {
    QStringList results;
    QVector<TranslationOutcome> outcomes;
    QVector<Sender::Result> told;
    QString endedBy; // the error code that ended the list early
    bool endedByRefusals = false;
    int tierWarnings = 0;
    int managers = 0;
    QVector<Clock::time_point> textDone;
    Clock::time_point returned;
    QByteArray out;
    QList<QByteArray> lines() const { return out.trimmed().split('\n'); }
};

struct ListSetup {
    QUrl url;
    std::chrono::milliseconds pause{1};
    QString to = QStringLiteral("en");
    const std::atomic_bool* cancel = nullptr;
    std::function<void()> onTextDone;
    // None unless a test is about them: a fault elsewhere stands for a text that fails.
    QVector<std::chrono::milliseconds> retryWaits;
    ServiceTier tier = ServiceTier::Paragraph;
    std::chrono::milliseconds timeout{10000};
    std::chrono::milliseconds refusalLimit = 3min;
};

ListRun sendList(const ListSetup& how, const QStringList& texts) {
    Sender::Setup setup;
    setup.baseUrl = how.url;
    setup.timeout = how.timeout;
    setup.appid = appid;
    setup.secretKey = secret;
    setup.to = how.to;
    setup.tier = how.tier;
    setup.pause = how.pause;
    setup.retryWaits = how.retryWaits;
    setup.refusalLimit = how.refusalLimit;
    Sender sender(setup);
    ListRun run;
    for (int i = 0; i < texts.size(); ++i)
        run.results << Sender::failurePlaceholder;
    QObject::connect(&sender, &Sender::answered, [&](const QVector<Sender::Result>& done) {
        for (const Sender::Result& r : done) {
            QCOMPARE(r.text, texts.value(r.id)); // its own text, by identity
            run.results[r.id] = r.result();
            run.outcomes << r.outcome;
            run.told << r;
            run.textDone << Clock::now();
        }
        if (how.onTextDone)
            how.onTextDone();
    });
    QObject::connect(&sender, &Sender::tierMayBeLower, [&] { ++run.tierWarnings; });
    StdoutCapture capture;
    QVector<Sender::Text> list;
    for (int i = 0; i < texts.size(); ++i)
        list << Sender::Text{i, texts[i]};
    // As the job does: nothing is given to a sender once stopped.
    if (!(how.cancel && how.cancel->load()))
        sender.send(list);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (how.cancel && how.cancel->load())
            sender.abort();
        if (!sender.busy())
            loop.quit();
    });
    poll.start(5);
    if (sender.busy())
        loop.exec();
    run.returned = Clock::now();
    if (const TranslationOutcome* ended = sender.endedBy())
        run.endedBy = ended->errorCode;
    run.endedByRefusals = sender.endedByRefusals();
    run.managers = sender.managers();
    run.out = capture.finish();
    return run;
}

// The paragraph path as the job drives it: the list, then its results on one line.
ListRun translateList(const QUrl& url, const QStringList& texts, std::chrono::milliseconds pause,
                      const QString& to = QStringLiteral("en"),
                      const std::atomic_bool* cancel = nullptr,
                      const std::function<void()>& onTextDone = {},
                      const QVector<std::chrono::milliseconds>& retryWaits = {},
                      std::chrono::milliseconds timeout = 10s) {
    ListSetup how;
    how.url = url;
    how.pause = pause;
    how.to = to;
    how.cancel = cancel;
    how.onTextDone = onTextDone;
    how.retryWaits = retryWaits;
    how.timeout = timeout;
    return sendList(how, texts);
}

} // namespace

class TestSender : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void failedTextGivesErrorThenPauseThenNext_data();
    void failedTextGivesErrorThenPauseThenNext();
    void refusedConnectionFailsEveryTextInTurn();
    void listPrintsRepliesAndResults();
    void translationSayingErrorIsSuccess();
    void emptyListSendsNothingAndDoesNotPause();
    void cancelEndsPausePromptly();
    void cancelledBeforeStartSendsNothing();
    void longTextGoesInPiecesAndComesBackWhole_data();
    void longTextGoesInPiecesAndComesBackWhole();
    void momentaryFailureIsSentAgain_data();
    void momentaryFailureIsSentAgain();
    void retriesEndAfterTheLastWait();
    void stopDuringARetryWaitStopsAtOnce();
    void accountFailureEndsTheList_data();
    void accountFailureEndsTheList();
    void tiersKeepTheRateAsTheServiceCountsIt_data();
    void tiersKeepTheRateAsTheServiceCountsIt();
    void refusalsThatGoOnEndTheSending();
    void srcDifferingInWhiteSpaceAloneIsTaken();
    void emptyAnswerIsAFailureOfItsText_data();
    void emptyAnswerIsAFailureOfItsText();
    void theCredentialCheckCountsInThePace_data();
    void theCredentialCheckCountsInThePace();
    void aTextsLinesAreTheLinesOfItsQuery_data();
    void aTextsLinesAreTheLinesOfItsQuery();

private:
    StandInService m_service{appid, secret};
    QUrl m_closedUrl; // nothing listens there
};

void TestSender::initTestCase() {
    QVERIFY(m_service.start());
    m_closedUrl = StandInService::closedAddress();
    QVERIFY(m_closedUrl.isValid());
}

void TestSender::init() {
    m_service.reset();
}

void TestSender::failedTextGivesErrorThenPauseThenNext_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Status>("status");
    QTest::addColumn<QByteArray>("diagnostic");
    QTest::addColumn<int>("maxAttempts"); // requests for the failed text
    const QByteArray network("网络错误");
    const QByteArray serviceError("error_code");
    QTest::newRow("not json") << Fault::NotJson << Status::NetworkError << network << 1;
    QTest::newRow("http 500 html") << Fault::Http500Html << Status::NetworkError << network << 1;
    QTest::newRow("connection closed")
        << Fault::CloseConnection << Status::NetworkError << network << 3;
    QTest::newRow("time-out") << Fault::Delay << Status::NetworkError << network << 1;
    QTest::newRow("drip slower than time-out")
        << Fault::DripSlow << Status::NetworkError << network << 1;
    QTest::newRow("body over 1 MiB") << Fault::HugeBody << Status::NetworkError << network << 1;
    QTest::newRow("gzip bomb") << Fault::GzipBomb << Status::NetworkError << network << 1;
    QTest::newRow("access limit") << Fault::AccessLimit << Status::ServiceError << serviceError
                                  << 1;
    QTest::newRow("no trans_result") << Fault::NoTransResult << Status::NoTranslation
                                     << QByteArray("{\"from\":\"en\",\"to\":\"zh\"}") << 1;
    QTest::newRow("trans_result not a list")
        << Fault::TransResultNotArray << Status::NoTranslation << QByteArray("{\"from\"") << 1;
    QTest::newRow("dst not text") << Fault::DstNotString << Status::NoTranslation
                                  << QByteArray("\"dst\":42") << 1;
}

void TestSender::failedTextGivesErrorThenPauseThenNext() {
    QFETCH(Fault, fault);
    QFETCH(Status, status);
    QFETCH(QByteArray, diagnostic);
    QFETCH(int, maxAttempts);
    m_service.setDelay(2000);
    m_service.setFault(fault);
    const QUrl client = m_service.baseUrl();
    const auto timeout = shortTimeout;

    // The fault lasts for every attempt at the first text, however often Qt's HTTP layer
    // itself sends an unanswered GET again, and ends before the second text.
    const ListRun run = translateList(
        client, {QStringLiteral("first"), QStringLiteral("second")}, shortPause,
        QStringLiteral("en"), nullptr, [this] { m_service.setFault(Fault::None); }, {}, timeout);

    QCOMPARE(run.results, QStringList({QStringLiteral("error"), QStringLiteral("[en] second")}));
    QCOMPARE(run.outcomes.size(), 2);
    QCOMPARE(run.outcomes[0].status, status);
    const auto sent = m_service.requests();
    const int attempts = int(sent.size()) - 1;
    QVERIFY2(attempts >= 1 && attempts <= maxAttempts, qPrintable(QString::number(attempts)));
    for (int i = 0; i < attempts; ++i)
        QCOMPARE(sent[i].q, QStringLiteral("first"));
    QCOMPARE(sent.last().q, QStringLiteral("second"));
    QCOMPARE(run.textDone.size(), 2);
    QVERIFY(msBetween(run.textDone[0], sent.last().received) >= shortPause.count());
    QVERIFY(msBetween(run.textDone[1], run.returned) >= shortPause.count());
    QVERIFY2(run.out.contains(diagnostic), run.out.constData());
    QVERIFY(!run.out.contains(secret.toUtf8()));
}

void TestSender::refusedConnectionFailsEveryTextInTurn() {
    const QUrl client = m_closedUrl;
    const ListRun run =
        translateList(client, {QStringLiteral("a"), QStringLiteral("b")}, shortPause);
    QCOMPARE(run.results, QStringList({QStringLiteral("error"), QStringLiteral("error")}));
    QCOMPARE(run.outcomes.size(), 2);
    QCOMPARE(run.outcomes[1].status, Status::NetworkError);
    QCOMPARE(run.textDone.size(), 2);
    QVERIFY(msBetween(run.textDone[0], run.textDone[1]) >= shortPause.count());
    QCOMPARE(run.out.count("网络错误"), 2);
}

void TestSender::listPrintsRepliesAndResults() {
    const QUrl client = m_service.baseUrl();
    const ListRun run = translateList(client, {QStringLiteral("one"), QStringLiteral("two \"2\"")},
                                      1ms, QStringLiteral("jp"));
    QCOMPARE(run.results,
             QStringList({QStringLiteral("[jp] one"), QStringLiteral("[jp] two \"2\"")}));
    const QList<QByteArray> lines = run.lines();
    QCOMPARE(lines.size(), 2); // the job prints the list and its results around them
    QCOMPARE(lines[0], QByteArray("{\"from\":\"en\",\"to\":\"jp\",\"trans_result\":[{\"dst\":\"[jp]"
                                  " one\",\"src\":\"one\"}]}"));
    QVERIFY(lines[1].contains("\"dst\":\"[jp] two \\\"2\\\"\""));
    QCOMPARE(m_service.requests().size(), 2);
    QCOMPARE(m_service.requests()[1].to, QStringLiteral("jp"));
}

void TestSender::translationSayingErrorIsSuccess() {
    const QUrl client = m_service.baseUrl();
    const ListRun run = translateList(client, {QStringLiteral("error")}, 1ms);
    QCOMPARE(run.results, QStringList{QStringLiteral("[en] error")});
    QCOMPARE(run.outcomes[0].status, Status::Translated);
    QVERIFY(!run.out.contains("error_code"));
    QVERIFY(!run.out.contains("网络错误"));
}

void TestSender::emptyListSendsNothingAndDoesNotPause() {
    const QUrl client = m_service.baseUrl();
    const auto start = Clock::now();
    const ListRun run = translateList(client, {}, 60s);
    QVERIFY(run.results.isEmpty());
    QVERIFY(run.outcomes.isEmpty());
    // A pause would last a minute.
    QVERIFY(msBetween(start, run.returned) < 30000);
    QVERIFY(m_service.requests().isEmpty());
    QVERIFY(run.out.isEmpty());
}

void TestSender::cancelEndsPausePromptly() {
    const QUrl client = m_service.baseUrl();
    std::atomic_bool stop{false};
    // From another thread once the first text is back, while the translator goes into its pause.
    std::optional<LateCancel> cancel;
    const auto start = Clock::now();
    const ListRun run =
        translateList(client, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, 60s,
                      QStringLiteral("en"), &stop, [&] {
                          if (!cancel)
                              cancel.emplace(stop, 0ms);
                      });

    // The first pause alone would last a minute; it ended at the cancel, not at its end.
    QVERIFY(cancel);
    QVERIFY(cancel->at() <= run.returned);
    QVERIFY2(msBetween(start, run.returned) < 30000,
             qPrintable(QString::number(msBetween(start, run.returned))));
    QCOMPARE(run.results, QStringList({QStringLiteral("[en] a"), QStringLiteral("error"),
                                       QStringLiteral("error")}));
    // Texts left unsent are reported to nobody: they were never requested.
    QCOMPARE(run.outcomes.size(), 1);
    QCOMPARE(run.outcomes[0].status, Status::Translated);
    QCOMPARE(m_service.requests().size(), 1);
}

void TestSender::cancelledBeforeStartSendsNothing() {
    const QUrl client = m_service.baseUrl();
    std::atomic_bool stop{true};
    const ListRun run = translateList(client, {QStringLiteral("a"), QStringLiteral("b")}, 10s,
                                      QStringLiteral("en"), &stop);
    QCOMPARE(run.results, QStringList({QStringLiteral("error"), QStringLiteral("error")}));
    QVERIFY(run.outcomes.isEmpty());
    QVERIFY(m_service.requests().isEmpty());
}

void TestSender::longTextGoesInPiecesAndComesBackWhole_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<QString>("translation");
    // Sentences of 50 characters with a space after each: pieces of 20 sentences.
    const QString sentence = QStringLiteral("This sentence is fifty characters long, it seems.");
    QStringList english;
    for (int i = 0; i < 180; ++i)
        english << sentence;
    QStringList englishPieces;
    for (int i = 0; i < 9; ++i)
        englishPieces << QStringLiteral("[en] ") + QStringList(english.mid(i * 20, 20)).join(' ');
    QTest::newRow("9,000 characters of English")
        << english.join(' ') << 9 << englishPieces.join(' ');
    // 2,500 Chinese characters in sentences of 10: pieces of 100 sentences, nothing between.
    const QString chinese = QStringLiteral("我们今天去公园散步。").repeated(250);
    const QString chinesePiece = QStringLiteral("我们今天去公园散步。").repeated(100);
    QTest::newRow("2,500 Chinese characters")
        << chinese << 3
        << QStringLiteral("[en] ") + chinesePiece + QStringLiteral("[en] ") + chinesePiece +
               QStringLiteral("[en] ") + QStringLiteral("我们今天去公园散步。").repeated(50);
}

// The stand-in refuses what the free tier refuses; the text comes back whole all the same.
void TestSender::longTextGoesInPiecesAndComesBackWhole() {
    QFETCH(QString, text);
    QFETCH(int, pieces);
    QFETCH(QString, translation);
    m_service.setLimits(1000, 0);
    const QUrl client = m_service.baseUrl();
    const ListRun run = translateList(client, {text, QStringLiteral("short")}, 1ms);
    QCOMPARE(run.results, (QStringList{translation, QStringLiteral("[en] short")}));
    QCOMPARE(run.told.size(), 2);
    QCOMPARE(run.told[0].requests, pieces);
    const auto sent = m_service.requests();
    QCOMPARE(sent.size(), pieces + 1);
    for (const StandInService::Record& r : sent) {
        QVERIFY(r.q.size() <= 1000);
        QVERIFY(r.signatureValid);
    }
}

void TestSender::momentaryFailureIsSentAgain_data() {
    QTest::addColumn<QString>("code");
    for (const char* code : {"52001", "52002", "54003", "54005"})
        QTest::newRow(code) << QString::fromLatin1(code);
    QTest::newRow("no answer") << QString();
}

void TestSender::momentaryFailureIsSentAgain() {
    QFETCH(QString, code);
    const QUrl client = m_service.baseUrl();
    const auto timeout = shortTimeout;
    m_service.setDelay(2000);
    m_service.setErrorCode(code);
    m_service.queueFaults({code.isEmpty() ? Fault::Delay : Fault::ServiceError});
    const ListRun run = translateList(client, {QStringLiteral("busy")}, 1ms, QStringLiteral("en"),
                                      nullptr, {}, {150ms, 300ms}, timeout);
    QCOMPARE(run.results, QStringList{QStringLiteral("[en] busy")});
    QVERIFY(run.told[0].retried);
    const auto sent = m_service.requests();
    QCOMPARE(sent.size(), 2);
    // The first wait came between the two.
    QVERIFY(msBetween(sent[0].received, sent[1].received) >= 150);
}

void TestSender::retriesEndAfterTheLastWait() {
    const QUrl client = m_service.baseUrl();
    m_service.setFault(Fault::ServiceError);
    const ListRun run = translateList(client, {QStringLiteral("a"), QStringLiteral("b")}, 1ms,
                                      QStringLiteral("en"), nullptr, {}, {1ms, 1ms, 1ms});
    QCOMPARE(run.results, (QStringList{QStringLiteral("error"), QStringLiteral("error")}));
    QCOMPARE(m_service.requests().size(), 8); // each text: once, and three times again
    QCOMPARE(run.outcomes[0].errorCode, QStringLiteral("52001"));
    QVERIFY(run.endedBy.isEmpty());
}

void TestSender::stopDuringARetryWaitStopsAtOnce() {
    const QUrl client = m_service.baseUrl();
    m_service.setFault(Fault::AccessLimit);
    std::atomic_bool stop{false};
    LateCancel cancel(stop, 300ms);
    const auto start = Clock::now();
    const ListRun run = translateList(client, {QStringLiteral("a"), QStringLiteral("b")}, 1ms,
                                      QStringLiteral("en"), &stop, {}, {60s});
    QVERIFY(msBetween(start, run.returned) < 30000);
    QCOMPARE(m_service.requests().size(), 1);
    QCOMPARE(run.results, (QStringList{QStringLiteral("error"), QStringLiteral("error")}));
}

void TestSender::accountFailureEndsTheList_data() {
    QTest::addColumn<QString>("code");
    for (const char* code : {"52003", "54001", "54004", "58000", "58001", "58002", "90107"})
        QTest::newRow(code) << QString::fromLatin1(code);
}

// Every later request would fail the same way: nothing more is sent, not even again.
void TestSender::accountFailureEndsTheList() {
    QFETCH(QString, code);
    const QUrl client = m_service.baseUrl();
    m_service.setErrorCode(code);
    m_service.queueFaults({Fault::None, Fault::ServiceError});
    const ListRun run =
        translateList(client, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, 1ms,
                      QStringLiteral("en"), nullptr, {}, {1ms, 1ms, 1ms});
    QCOMPARE(run.results, (QStringList{QStringLiteral("[en] a"), QStringLiteral("error"),
                                       QStringLiteral("error")}));
    QCOMPARE(m_service.requests().size(), 2);
    QCOMPARE(run.endedBy, code);
    QCOMPARE(run.told.size(), 2); // the third was never sent
}

void TestSender::tiersKeepTheRateAsTheServiceCountsIt_data() {
    QTest::addColumn<ServiceTier>("tier");
    QTest::addColumn<int>("queries");
    QTest::newRow("standard") << ServiceTier::Standard << 3;
    QTest::newRow("advanced") << ServiceTier::Advanced << 15;
    QTest::newRow("premium") << ServiceTier::Premium << 150;
}

// The stand-in refuses a query that makes more than the rate's in any second as it receives
// them: the pace never gets there, so nothing is refused, and every text comes back its own.
void TestSender::tiersKeepTheRateAsTheServiceCountsIt() {
    QFETCH(ServiceTier, tier);
    QFETCH(int, queries);
    const int maxChars = ServiceTiers::charsPerQuery(tier);
    // Texts of 900 characters: one a query of 1,000 characters, six a query of 6,000.
    const int perQuery = maxChars / 901;
    QStringList texts;
    for (int i = 0; i < queries * perQuery; ++i)
        texts << QStringLiteral("%1 ").arg(i, 4).repeated(180).trimmed();
    ListSetup how;
    how.url = m_service.baseUrl();
    how.tier = tier;
    ListRun run;
    QCOMPARE(fewestRateRefusals([&] {
                 m_service.clearRequests();
                 m_service.setLimits(maxChars, ServiceTiers::queriesPerSecond(tier));
                 run = sendList(how, texts);
                 return m_service.rateRefusals();
             }),
             0);
    QCOMPARE(int(m_service.requests().size()), queries);
    QCOMPARE(run.told.size(), texts.size());
    for (int i = 0; i < texts.size(); ++i)
        QCOMPARE(run.results[i], QStringLiteral("[en] ") + texts[i]);
    QVERIFY(run.managers <= Sender::maxManagers);
}

// A service that refuses everything, whatever the pace: the sending ends, it does not wait for
// ever, and says it was the refusals.
void TestSender::refusalsThatGoOnEndTheSending() {
    m_service.setFault(Fault::AccessLimit);
    ListSetup how;
    how.url = m_service.baseUrl();
    how.tier = ServiceTier::Premium;
    how.refusalLimit = 300ms;
    const ListRun run = sendList(how, {QStringLiteral("a"), QStringLiteral("b")});
    QVERIFY(run.endedByRefusals);
    QCOMPARE(run.endedBy, QStringLiteral("54003"));
    QCOMPARE(run.results, (QStringList{QStringLiteral("error"), QStringLiteral("error")}));
    QVERIFY(run.told.isEmpty()); // never answered: unsent
    QCOMPARE(run.tierWarnings, 1);
}

// A front end that normalises src (a tab made a space) answers the query all the same: taken
// as it is, not sent again line by line and paid twice.
void TestSender::srcDifferingInWhiteSpaceAloneIsTaken() {
    m_service.setFault(Fault::SpacedSrc);
    ListSetup how;
    how.url = m_service.baseUrl();
    how.tier = ServiceTier::Advanced;
    const ListRun run = sendList(how, {QStringLiteral("a\tb"), QStringLiteral("c  d")});
    QCOMPARE(run.results, (QStringList{QStringLiteral("[en] a\tb"), QStringLiteral("[en] c  d")}));
    QCOMPARE(m_service.requests().size(), 1);
}

void TestSender::emptyAnswerIsAFailureOfItsText_data() {
    QTest::addColumn<ServiceTier>("tier");
    QTest::addColumn<bool>("blank"); // white space only, not ""
    QTest::newRow("paragraph path") << ServiceTier::Paragraph << false;
    QTest::newRow("a tier's query of two lines") << ServiceTier::Premium << false;
    QTest::newRow("paragraph path, white space") << ServiceTier::Paragraph << true;
    QTest::newRow("a tier's query, white space") << ServiceTier::Premium << true;
}

// "" for a text that is not empty is no translation, nor is white space alone (it would blank
// the paragraph and be kept as its translation): the text fails, the others stand.
void TestSender::emptyAnswerIsAFailureOfItsText() {
    QFETCH(ServiceTier, tier);
    QFETCH(bool, blank);
    if (blank)
        m_service.setPhrasebook({{QStringLiteral("gone"), QString::fromUtf8(" \u3000")}});
    else
        m_service.queueFaults({Fault::EmptyFirstDst});
    const auto noPhrasebook = qScopeGuard([this] { m_service.setPhrasebook({}); });
    ListSetup how;
    how.url = m_service.baseUrl();
    how.tier = tier;
    const ListRun run = sendList(how, {QStringLiteral("gone"), QStringLiteral("kept")});
    QCOMPARE(run.results, (QStringList{QStringLiteral("error"), QStringLiteral("[en] kept")}));
    QCOMPARE(run.told.size(), 2);
    const auto failed = std::find_if(run.told.begin(), run.told.end(),
                                     [](const Sender::Result& r) { return r.id == 0; });
    QCOMPARE(failed->outcome.status, Status::NoTranslation);
}

void TestSender::aTextsLinesAreTheLinesOfItsQuery_data() {
    QTest::addColumn<ServiceTier>("tier");
    QTest::addColumn<QVector<Fault>>("faults");
    QTest::addColumn<QStringList>("sent");
    const QStringList text{QStringLiteral("Dear Sir\nThank you")};
    QTest::newRow("paragraph path") << ServiceTier::Paragraph << QVector<Fault>() << text;
    QTest::newRow("a tier") << ServiceTier::Advanced << QVector<Fault>() << text;
    // A reply short of a line is not trusted: the lines go one by one, each its own request.
    QTest::newRow("paragraph path, a line missing")
        << ServiceTier::Paragraph << QVector<Fault>{Fault::DropLastLine}
        << QStringList{QStringLiteral("Dear Sir\nThank you"), QStringLiteral("Dear Sir"),
                       QStringLiteral("Thank you")};
}

// A paragraph of two lines (a manual line break between them) is one query of two lines, on
// either path; the two results come back joined by "\n", in order, as the paragraph's one
// translation.
void TestSender::aTextsLinesAreTheLinesOfItsQuery() {
    QFETCH(ServiceTier, tier);
    QFETCH(QVector<Fault>, faults);
    QFETCH(QStringList, sent);
    m_service.queueFaults(faults);
    ListSetup how;
    how.url = m_service.baseUrl();
    how.tier = tier;
    const ListRun run = sendList(how, {QStringLiteral("Dear Sir\nThank you")});
    QCOMPARE(run.results, QStringList{QStringLiteral("[en] Dear Sir\n[en] Thank you")});
    QCOMPARE(run.told.size(), 1);
    QStringList got;
    for (const StandInService::Record& r : m_service.requests())
        got << r.q;
    QCOMPARE(got, sent);
}

void TestSender::theCredentialCheckCountsInThePace_data() {
    QTest::addColumn<ServiceTier>("tier");
    QTest::newRow("paragraph path") << ServiceTier::Paragraph;
    QTest::newRow("standard") << ServiceTier::Standard;
}

// The window checks the credentials just before the run: on an account of one query a second
// the run's first query, right after, would be refused.
void TestSender::theCredentialCheckCountsInThePace() {
    QFETCH(ServiceTier, tier);
    ListSetup how;
    how.url = m_service.baseUrl();
    how.tier = tier;
    ListRun run;
    QCOMPARE(fewestRateRefusals([&] {
                 m_service.clearRequests();
                 m_service.setLimits(0, 1);
                 TranslationClient client(m_service.baseUrl());
                 if (CredentialCheck::run(client, appid, secret) !=
                     CredentialCheck::Result::Accepted)
                     return -1;
                 run = sendList(how, {QStringLiteral("first")});
                 return m_service.rateRefusals();
             }),
             0);
    QCOMPARE(run.results, QStringList{QStringLiteral("[en] first")});
    QCOMPARE(m_service.requests().size(), 2);
}

QTEST_GUILESS_MAIN(TestSender)
#include "test_sender.moc"
