// The client, the credential check and the paced list translation over real HTTP against the
// local stand-in, and the stand-in's own contract that other tests rely on.
#include "service/CredentialCheck.h"
#include "service/ListTranslator.h"
#include "service/TranslationClient.h"
#include "service/TranslationRequest.h"
#include "standin/StandInService.h"
#include "support/StdoutCapture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <QSslSocket>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <sys/resource.h>

#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Fault = StandInService::Fault;
using Status = TranslationOutcome::Status;
using Check = CredentialCheck::Result;
Q_DECLARE_METATYPE(StandInService::Fault)
Q_DECLARE_METATYPE(TranslationOutcome::Status)
Q_DECLARE_METATYPE(CredentialCheck::Result)

namespace {

const QString appid = QStringLiteral("20240001000077");
const QString secret = QStringLiteral("Svc-s3cret-never-printed");
constexpr std::chrono::milliseconds shortPause{100};
constexpr std::chrono::milliseconds shortTimeout{500};

qint64 msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The process's peak resident size so far.
qint64 peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

// A paragraph of over 4,900 UTF-8 bytes: the product sends it whole, about 19 kB encoded.
QString longParagraph() {
    return QStringLiteral("机器翻译的质量取决于上下文，Q&A = 问答 + 50%。").repeated(150);
}

// One list translation with its standard output captured and its timing noted.
struct ListRun {
    QStringList results;
    QVector<TranslationOutcome> outcomes;
    QVector<Clock::time_point> textDone;
    Clock::time_point returned;
    QByteArray out;
    QList<QByteArray> lines() const { return out.trimmed().split('\n'); }
};

ListRun translateList(TranslationClient& client, const QStringList& texts,
                      std::chrono::milliseconds pause, const QString& to = QStringLiteral("en"),
                      const std::atomic_bool* cancel = nullptr,
                      const std::function<void()>& onTextDone = {}) {
    ListTranslator translator(client, appid, secret, to);
    translator.setPause(pause);
    translator.setCancelFlag(cancel);
    ListRun run;
    translator.setTextDone([&](const TranslationOutcome&, qint64) {
        run.textDone << Clock::now();
        if (onTextDone)
            onTextDone();
    });
    StdoutCapture capture;
    run.results = translator.translate(texts, &run.outcomes);
    run.returned = Clock::now();
    run.out = capture.finish();
    return run;
}

// Sets *flag after a while from another thread, as the window's stop button would.
class LateCancel {
public:
    LateCancel(std::atomic_bool& flag, std::chrono::milliseconds after)
        : m_thread([&flag, after, this] {
            std::this_thread::sleep_for(after);
            m_at = Clock::now();
            flag = true;
        }) {}
    ~LateCancel() { join(); }
    Clock::time_point at() {
        join();
        return m_at;
    }

private:
    void join() {
        if (m_thread.joinable())
            m_thread.join();
    }
    Clock::time_point m_at; // before m_thread, which writes it
    std::thread m_thread;
};

// An HTTPS server on 127.0.0.1 whose certificate nobody trusts: made up here, signed by itself.
class UntrustedHttpsServer {
public:
    UntrustedHttpsServer() {
        const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"),
                                                                      &EVP_PKEY_free);
        const std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert.get(), name);
        X509_sign(cert.get(), key.get(), EVP_sha256());

        m_server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
        m_server->Get(".*", [this](const httplib::Request&, httplib::Response& response) {
            ++m_served;
            response.set_content("{\"trans_result\":[{\"dst\":\"x\"}]}", "application/json");
        });
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        while (!m_server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~UntrustedHttpsServer() {
        m_server->stop();
        m_thread.join();
    }
    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(m_port)); }
    int served() const { return m_served; }

private:
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic_int m_served{0};
};

} // namespace

class TestTranslationClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void textsArriveWholeAndSigned_data();
    void textsArriveWholeAndSigned();
    void saltEndsReachTheService();

    void failedTextGivesErrorThenPauseThenNext_data();
    void failedTextGivesErrorThenPauseThenNext();
    void refusedConnectionFailsEveryTextInTurn();
    void drippingReplyStillTimesOut();
    void compressedReplyFailsWithoutInflating();
    void refusedBaseAddressSendsNothing_data();
    void refusedBaseAddressSendsNothing();
    void untrustedCertificateIsNetworkError();
    void listPrintsRepliesAndResults();
    void translationSayingErrorIsSuccess();
    void emptyListSendsNothingAndDoesNotPause();

    void credentialCheck_data();
    void credentialCheck();

    void cancelEndsPausePromptly();
    void cancelAbortsRequestInFlight();
    void cancelledBeforeStartSendsNothing();

    void standInJudgesQueries_data();
    void standInJudgesQueries();
    void standInStopsDuringSlowReply_data();
    void standInStopsDuringSlowReply();
    void standInTakesLongRequestLines_data();
    void standInTakesLongRequestLines();
    void standInExecutableServes();

private:
    StandInService service{appid, secret};
    QUrl closedUrl;
};

void TestTranslationClient::initTestCase() {
    QVERIFY(service.start());
    StandInService closed{appid, secret};
    QVERIFY(closed.start());
    closedUrl = closed.baseUrl();
    closed.stop();
}

void TestTranslationClient::init() {
    service.setFault(Fault::None);
    service.setDelay(StandInService::defaultDelay);
    service.clearRequests();
}

void TestTranslationClient::textsArriveWholeAndSigned_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("ampersand") << QStringLiteral("salt & pepper");
    QTest::newRow("equals") << QStringLiteral("a=b");
    QTest::newRow("plus") << QStringLiteral("1+1");
    QTest::newRow("hash") << QStringLiteral("#1 item");
    QTest::newRow("percent") << QStringLiteral("100% sure");
    QTest::newRow("escape lookalikes") << QStringLiteral("%2B %26 %3D %23 %25");
    QTest::newRow("spaces") << QStringLiteral("  two  spaces  ");
    QTest::newRow("newline") << QStringLiteral("first line\nsecond line");
    QTest::newRow("chinese") << QStringLiteral("机器翻译，很好。");
    QTest::newRow("mixed") << QStringLiteral("Q&A = 问答 + #tag 50%?/~");
    QTest::newRow("paragraph over 4,900 bytes") << longParagraph();
}

void TestTranslationClient::textsArriveWholeAndSigned() {
    QFETCH(QString, text);
    TranslationClient client(service.baseUrl());
    client.setSaltSource([] { return 40000u; });

    const TranslationOutcome outcome = client.translate(appid, secret, text, QStringLiteral("en"));
    QCOMPARE(outcome.status, Status::Translated);
    QCOMPARE(outcome.translation, QStringLiteral("[en] ") + text);

    const auto sent = service.requests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].q, text);
    QVERIFY(sent[0].signatureValid);
    QCOMPARE(sent[0].acceptEncoding, QByteArray("identity"));
    // Exactly the bytes the request was formed with reached the server: nothing re-encoded.
    TranslationRequest request;
    request.appid = appid;
    request.text = text;
    request.to = QStringLiteral("en");
    request.salt = 40000;
    request.secretKey = secret;
    QCOMPARE(sent[0].rawQuery, request.queryString().mid(1));
    QVERIFY(QRegularExpression(QStringLiteral("^appid=20240001000077&q=[^&=]+&from=auto&to=en&"
                                              "salt=40000&sign=[0-9a-f]{32}$"))
                .match(QString::fromLatin1(sent[0].rawQuery))
                .hasMatch());
}

void TestTranslationClient::saltEndsReachTheService() {
    TranslationClient client(service.baseUrl());
    QVector<quint32> salts{TranslationClient::saltMin, TranslationClient::saltMax};
    client.setSaltSource([&salts] { return salts.takeFirst(); });
    QVERIFY(client.translate(appid, secret, QStringLiteral("low"), QStringLiteral("en")).ok());
    QVERIFY(client.translate(appid, secret, QStringLiteral("high"), QStringLiteral("en")).ok());

    const auto sent = service.requests();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0].salt, QStringLiteral("32768"));
    QCOMPARE(sent[1].salt, QStringLiteral("65536"));
    QVERIFY(sent[0].signatureValid && sent[1].signatureValid);
}

void TestTranslationClient::failedTextGivesErrorThenPauseThenNext_data() {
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

void TestTranslationClient::failedTextGivesErrorThenPauseThenNext() {
    QFETCH(Fault, fault);
    QFETCH(Status, status);
    QFETCH(QByteArray, diagnostic);
    QFETCH(int, maxAttempts);
    service.setDelay(2000);
    service.setFault(fault);
    TranslationClient client(service.baseUrl());
    client.setTimeout(shortTimeout);

    // The fault lasts for every attempt at the first text, however often Qt's HTTP layer
    // itself sends an unanswered GET again, and ends before the second text.
    const ListRun run =
        translateList(client, {QStringLiteral("first"), QStringLiteral("second")}, shortPause,
                      QStringLiteral("en"), nullptr, [this] { service.setFault(Fault::None); });

    QCOMPARE(run.results, QStringList({QStringLiteral("error"), QStringLiteral("[en] second")}));
    QCOMPARE(run.outcomes.size(), 2);
    QCOMPARE(run.outcomes[0].status, status);
    const auto sent = service.requests();
    const int attempts = int(sent.size()) - 1;
    QVERIFY2(attempts >= 1 && attempts <= maxAttempts, qPrintable(QString::number(attempts)));
    for (int i = 0; i < attempts; ++i)
        QCOMPARE(sent[i].q, QStringLiteral("first"));
    QCOMPARE(sent.last().q, QStringLiteral("second"));
    QCOMPARE(run.textDone.size(), 2);
    QVERIFY(msBetween(run.textDone[0], sent.last().received) >= shortPause.count());
    QVERIFY(msBetween(run.textDone[1], run.returned) >= shortPause.count());
    QVERIFY2(run.out.contains(diagnostic), run.out.constData());
    QVERIFY(run.lines().last() == "response: [\"error\",\"[en] second\"]");
    QVERIFY(!run.out.contains(secret.toUtf8()));
}

void TestTranslationClient::refusedConnectionFailsEveryTextInTurn() {
    TranslationClient client(closedUrl);
    const ListRun run =
        translateList(client, {QStringLiteral("a"), QStringLiteral("b")}, shortPause);
    QCOMPARE(run.results, QStringList({QStringLiteral("error"), QStringLiteral("error")}));
    QCOMPARE(run.outcomes.size(), 2);
    QCOMPARE(run.outcomes[1].status, Status::NetworkError);
    QCOMPARE(run.textDone.size(), 2);
    QVERIFY(msBetween(run.textDone[0], run.textDone[1]) >= shortPause.count());
    QCOMPARE(run.out.count("网络错误"), 2);
}

void TestTranslationClient::drippingReplyStillTimesOut() {
    // Each piece arrives well within the time-out; only a total deadline ends the wait.
    service.setDelay(20000);
    service.setFault(Fault::DripSlow);
    TranslationClient client(service.baseUrl());
    client.setTimeout(400ms);
    const auto start = Clock::now();
    const TranslationOutcome outcome =
        client.translate(appid, secret, QStringLiteral("slow"), QStringLiteral("en"));
    QCOMPARE(outcome.status, Status::NetworkError);
    QCOMPARE(outcome.detail, QStringLiteral("no complete reply within 400 ms"));
    QVERIFY(msBetween(start, Clock::now()) < 10000); // far from the whole drip
}

void TestTranslationClient::compressedReplyFailsWithoutInflating() {
    // About 2 MiB on the wire that inflate to 2 GiB. Nothing of it is inflated, and the
    // reply ends at its headers.
    service.setFault(Fault::GzipBomb);
    TranslationClient client(service.baseUrl());
    const qint64 peakBefore = peakResidentBytes();
    const TranslationOutcome outcome =
        client.translate(appid, secret, QStringLiteral("apple"), QStringLiteral("en"));
    QCOMPARE(outcome.status, Status::NetworkError);
    QCOMPARE(outcome.detail, QStringLiteral("reply body encoded as gzip"));
    const qint64 growth = peakResidentBytes() - peakBefore;
    QVERIFY2(growth < 64 * 1024 * 1024, qPrintable(QString::number(growth)));
    QCOMPARE(service.requests().size(), 1);
    QCOMPARE(service.requests()[0].acceptEncoding, QByteArray("identity"));
}

void TestTranslationClient::refusedBaseAddressSendsNothing_data() {
    QTest::addColumn<QUrl>("base");
    QTest::newRow("empty, as a refused setting reads") << QUrl();
    QTest::newRow("other scheme") << QUrl(QStringLiteral("ftp://127.0.0.1"));
    QTest::newRow("local file") << QUrl(QStringLiteral("file:///etc/passwd"));
}

void TestTranslationClient::refusedBaseAddressSendsNothing() {
    QFETCH(QUrl, base);
    TranslationClient client(base);
    const TranslationOutcome outcome =
        client.translate(appid, secret, QStringLiteral("apple"), QStringLiteral("en"));
    QCOMPARE(outcome.status, Status::NetworkError);
    QCOMPARE(outcome.detail, QStringLiteral("no usable service address"));
}

void TestTranslationClient::untrustedCertificateIsNetworkError() {
    if (!QSslSocket::supportsSsl())
        QSKIP("Qt has no TLS backend here");
    UntrustedHttpsServer https;
    TranslationClient client(https.url());
    const TranslationOutcome outcome =
        client.translate(appid, secret, QStringLiteral("apple"), QStringLiteral("en"));
    QCOMPARE(outcome.status, Status::NetworkError);
    QCOMPARE(outcome.detail, QStringLiteral("SslHandshakeFailedError"));
    QCOMPARE(https.served(), 0);
}

void TestTranslationClient::listPrintsRepliesAndResults() {
    TranslationClient client(service.baseUrl());
    const ListRun run = translateList(client, {QStringLiteral("one"), QStringLiteral("two \"2\"")},
                                      1ms, QStringLiteral("jp"));
    QCOMPARE(run.results,
             QStringList({QStringLiteral("[jp] one"), QStringLiteral("[jp] two \"2\"")}));
    const QList<QByteArray> lines = run.lines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QByteArray("{\"from\":\"en\",\"to\":\"jp\",\"trans_result\":[{\"dst\":\"[jp]"
                                  " one\",\"src\":\"one\"}]}"));
    QVERIFY(lines[1].contains("\"dst\":\"[jp] two \\\"2\\\"\""));
    QCOMPARE(lines[2], QByteArray("response: [\"[jp] one\",\"[jp] two \\\"2\\\"\"]"));
    QCOMPARE(service.requests().size(), 2);
    QCOMPARE(service.requests()[1].to, QStringLiteral("jp"));
}

void TestTranslationClient::translationSayingErrorIsSuccess() {
    TranslationClient client(service.baseUrl());
    const ListRun run = translateList(client, {QStringLiteral("error")}, 1ms);
    QCOMPARE(run.results, QStringList{QStringLiteral("[en] error")});
    QCOMPARE(run.outcomes[0].status, Status::Translated);
    QVERIFY(!run.out.contains("error_code"));
    QVERIFY(!run.out.contains("网络错误"));
}

void TestTranslationClient::emptyListSendsNothingAndDoesNotPause() {
    TranslationClient client(service.baseUrl());
    const auto start = Clock::now();
    const ListRun run = translateList(client, {}, 5s);
    QVERIFY(run.results.isEmpty());
    QVERIFY(run.outcomes.isEmpty());
    QVERIFY(msBetween(start, run.returned) < 1000);
    QVERIFY(service.requests().isEmpty());
    QCOMPARE(run.out, QByteArray("response: []\n"));
}

void TestTranslationClient::credentialCheck_data() {
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("key");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Check>("expected");
    QTest::addColumn<int>("maxAttempts"); // Qt may send an unanswered GET again
    QTest::newRow("valid") << true << appid << secret << Fault::None << Check::Accepted << 1;
    QTest::newRow("neither member")
        << true << appid << secret << Fault::NoTransResult << Check::Accepted << 1;
    QTest::newRow("unknown appid")
        << true << QStringLiteral("2024") << secret << Fault::None << Check::Rejected << 1;
    QTest::newRow("wrong key") << true << appid << QStringLiteral("wrong") << Fault::None
                               << Check::Rejected << 1;
    QTest::newRow("access limit") << true << appid << secret << Fault::AccessLimit
                                  << Check::Rejected << 1;
    QTest::newRow("not json") << true << appid << secret << Fault::NotJson << Check::Unreachable
                              << 1;
    QTest::newRow("http 500 html")
        << true << appid << secret << Fault::Http500Html << Check::Unreachable << 1;
    QTest::newRow("connection closed")
        << true << appid << secret << Fault::CloseConnection << Check::Unreachable << 3;
    QTest::newRow("time-out") << true << appid << secret << Fault::Delay << Check::Unreachable << 1;
    QTest::newRow("gzip bomb") << true << appid << secret << Fault::GzipBomb << Check::Unreachable
                               << 1;
    QTest::newRow("refused") << false << appid << secret << Fault::None << Check::Unreachable << 1;
}

void TestTranslationClient::credentialCheck() {
    QFETCH(bool, reachable);
    QFETCH(QString, id);
    QFETCH(QString, key);
    QFETCH(Fault, fault);
    QFETCH(Check, expected);
    QFETCH(int, maxAttempts);
    service.setFault(fault);
    TranslationClient client(reachable ? service.baseUrl() : closedUrl);
    client.setTimeout(shortTimeout);

    const auto start = Clock::now();
    StdoutCapture capture;
    const Check result = CredentialCheck::run(client, id, key);
    const QByteArray out = capture.finish();

    QCOMPARE(result, expected);
    QVERIFY2(out.isEmpty(), out.constData());
    QVERIFY(msBetween(start, Clock::now()) < 2000); // no pause follows
    if (!reachable)
        return;
    const auto sent = service.requests();
    QVERIFY(sent.size() >= 1 && sent.size() <= maxAttempts);
    QCOMPARE(sent.last().q, QStringLiteral("ok"));
    QCOMPARE(sent.last().from, QStringLiteral("auto"));
    QCOMPARE(sent.last().to, QStringLiteral("en"));
}

void TestTranslationClient::cancelEndsPausePromptly() {
    TranslationClient client(service.baseUrl());
    std::atomic_bool stop{false};
    LateCancel cancel(stop, 300ms);
    const auto start = Clock::now();
    const ListRun run =
        translateList(client, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, 60s,
                      QStringLiteral("en"), &stop);

    // The first pause alone would last a minute; it ended at the cancel, not at its end.
    QVERIFY(cancel.at() <= run.returned);
    QVERIFY2(msBetween(start, run.returned) < 30000,
             qPrintable(QString::number(msBetween(start, run.returned))));
    QCOMPARE(run.results, QStringList({QStringLiteral("[en] a"), QStringLiteral("error"),
                                       QStringLiteral("error")}));
    QCOMPARE(run.outcomes.size(), 3);
    QCOMPARE(run.outcomes[0].status, Status::Translated);
    QCOMPARE(run.outcomes[1].status, Status::Cancelled);
    QCOMPARE(run.outcomes[2].status, Status::Cancelled);
    QCOMPARE(run.textDone.size(), 1);
    QCOMPARE(service.requests().size(), 1);
    QCOMPARE(run.lines().last(), QByteArray("response: [\"[en] a\",\"error\",\"error\"]"));
}

void TestTranslationClient::cancelAbortsRequestInFlight() {
    service.setDelay(60000); // far beyond any wait below
    service.setFault(Fault::Delay);
    TranslationClient client(service.baseUrl());
    client.setTimeout(60s);
    std::atomic_bool stop{false};
    client.setCancelFlag(&stop);
    LateCancel cancel(stop, 300ms);
    const TranslationOutcome outcome =
        client.translate(appid, secret, QStringLiteral("slow"), QStringLiteral("en"));
    const auto returned = Clock::now();
    // Cancelled, not timed out or answered: the request was aborted at the cancel.
    QCOMPARE(outcome.status, Status::Cancelled);
    QVERIFY(cancel.at() <= returned);
    QVERIFY2(msBetween(cancel.at(), returned) < 30000,
             qPrintable(QString::number(msBetween(cancel.at(), returned))));
    QCOMPARE(service.requests().size(), 1);
}

void TestTranslationClient::cancelledBeforeStartSendsNothing() {
    TranslationClient client(service.baseUrl());
    std::atomic_bool stop{true};
    const ListRun run = translateList(client, {QStringLiteral("a"), QStringLiteral("b")}, 10s,
                                      QStringLiteral("en"), &stop);
    QCOMPARE(run.results, QStringList({QStringLiteral("error"), QStringLiteral("error")}));
    QCOMPARE(run.outcomes.size(), 2);
    QCOMPARE(run.outcomes[0].status, Status::Cancelled);
    QVERIFY(run.textDone.isEmpty());
    QVERIFY(service.requests().isEmpty());
}

void TestTranslationClient::standInJudgesQueries_data() {
    TranslationRequest valid;
    valid.appid = appid;
    valid.text = QStringLiteral("a b");
    valid.to = QStringLiteral("en");
    valid.salt = 50000;
    valid.secretKey = secret;
    const QByteArray sign = valid.sign().toLatin1();
    const QByteArray tail = "&from=auto&to=en&salt=50000&sign=" + sign;

    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QByteArray>("errorCode");
    QTest::newRow("valid") << valid.queryString().mid(1) << QByteArray();
    QTest::newRow("order") << "q=a%20b&appid=" + appid.toLatin1() + tail << QByteArray("54000");
    QTest::newRow("missing sign") << "appid=" + appid.toLatin1() + "&q=a%20b&from=auto&to=en&salt=1"
                                  << QByteArray("54000");
    QTest::newRow("extra parameter") << valid.queryString().mid(1) + "&x=1" << QByteArray("54000");
    QTest::newRow("plus for space")
        << "appid=" + appid.toLatin1() + "&q=a+b" + tail << QByteArray("54000");
    QTest::newRow("lowercase hex")
        << "appid=" + appid.toLatin1() + "&q=a%2fb" + tail << QByteArray("54000");
    QTest::newRow("needless escape")
        << "appid=" + appid.toLatin1() + "&q=%61%20b" + tail << QByteArray("54000");
    QTest::newRow("unknown appid") << "appid=1&q=a%20b" + tail << QByteArray("52003");
    QTest::newRow("bad sign") << "appid=" + appid.toLatin1() + "&q=a%20c" + tail
                              << QByteArray("54001");
}

void TestTranslationClient::standInJudgesQueries() {
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, errorCode);
    httplib::Client http("127.0.0.1", service.baseUrl().port());
    http.set_url_encode(false);
    const auto reply = http.Get(("/api/trans/vip/translate?" + query).toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QCOMPARE(QByteArray::fromStdString(reply->get_header_value("Content-Type")),
             QByteArray("application/json"));
    const TranslationOutcome outcome =
        TranslationOutcome::fromReplyBody(QByteArray::fromStdString(reply->body));
    QCOMPARE(outcome.errorCode.toLatin1(), errorCode);
    if (errorCode.isEmpty())
        QCOMPARE(outcome.translation, QStringLiteral("[en] a b"));
    QCOMPARE(service.requests().size(), 1);
    QCOMPARE(service.requests()[0].rawQuery, query);
}

void TestTranslationClient::standInStopsDuringSlowReply_data() {
    QTest::addColumn<Fault>("fault");
    QTest::newRow("delay") << Fault::Delay;
    QTest::newRow("drip") << Fault::DripSlow;
}

void TestTranslationClient::standInStopsDuringSlowReply() {
    QFETCH(Fault, fault);
    StandInService slow{appid, secret};
    QVERIFY(slow.start());
    slow.setDelay(60000);
    slow.setFault(fault);
    std::thread caller([port = slow.baseUrl().port()] {
        httplib::Client http("127.0.0.1", port);
        http.Get("/api/trans/vip/translate?appid=1");
    });
    QTRY_COMPARE(slow.requests().size(), 1);
    const auto start = Clock::now();
    slow.stop();
    const qint64 stopMsecs = msBetween(start, Clock::now());
    caller.join();
    QVERIFY2(stopMsecs < 30000, qPrintable(QString::number(stopMsecs))); // the reply: 60 s
}

void TestTranslationClient::standInTakesLongRequestLines_data() {
    QTest::addColumn<int>("textBytes"); // ASCII, so the query grows by as many bytes
    QTest::addColumn<int>("status");
    QTest::newRow("over cpp-httplib's own 8 KiB") << 20000 << 200;
    QTest::newRow("just under the limit") << int(StandInService::maxRequestLine) - 200 << 200;
    QTest::newRow("over the limit") << int(StandInService::maxRequestLine) + 10 << 414;
}

void TestTranslationClient::standInTakesLongRequestLines() {
    QFETCH(int, textBytes);
    QFETCH(int, status);
    TranslationRequest request;
    request.appid = appid;
    request.text = QString(textBytes, QLatin1Char('x'));
    request.to = QStringLiteral("en");
    request.salt = 50000;
    request.secretKey = secret;
    httplib::Client http("127.0.0.1", service.baseUrl().port());
    http.set_url_encode(false);
    const auto reply =
        http.Get((QByteArray("/api/trans/vip/translate") + request.queryString()).toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, status);
    if (status != 200) {
        QVERIFY(service.requests().isEmpty());
        return;
    }
    const TranslationOutcome outcome =
        TranslationOutcome::fromReplyBody(QByteArray::fromStdString(reply->body));
    QCOMPARE(outcome.translation, QStringLiteral("[en] ") + request.text);
    QCOMPARE(service.requests().size(), 1);
    QVERIFY(service.requests()[0].signatureValid);
}

void TestTranslationClient::standInExecutableServes() {
    QProcess standIn;
    standIn.start(QStringLiteral(STANDIN_EXECUTABLE),
                  {QStringLiteral("--appid"), appid, QStringLiteral("--key"), secret});
    QVERIFY(standIn.waitForStarted());
    QVERIFY(standIn.waitForReadyRead(5000));
    const QUrl base(QString::fromUtf8(standIn.readLine().trimmed()));
    QCOMPARE(base.host(), QStringLiteral("127.0.0.1"));

    TranslationClient client(base);
    const TranslationOutcome outcome =
        client.translate(appid, secret, QStringLiteral("苹果 & pear"), QStringLiteral("en"));
    QCOMPARE(outcome.translation, QStringLiteral("[en] 苹果 & pear"));
    QCOMPARE(outcome.reply.value(QStringLiteral("from")).toString(), QStringLiteral("zh"));

    standIn.terminate();
    QVERIFY(standIn.waitForFinished(5000));
    QCOMPARE(standIn.exitStatus(), QProcess::NormalExit);
    QCOMPARE(standIn.exitCode(), 0);
    const QByteArray printed = standIn.readAll();
    QVERIFY(printed.contains("苹果 & pear"));
    QVERIFY(!printed.contains(secret.toUtf8()));
}

QTEST_GUILESS_MAIN(TestTranslationClient)
#include "test_translationclient.moc"
