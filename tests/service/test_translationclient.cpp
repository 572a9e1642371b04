// The client over real HTTP against the local stand-in: what reaches the service, what ends a
// wait, what is refused; and the salt's range.
#include "service/TranslationClient.h"
#include "service/TranslationRequest.h"
#include "standin/StandInService.h"
#include "support/LateCancel.h"

#include <QRegularExpression>
#include <QSslSocket>
#include <QTest>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <sys/resource.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Fault = StandInService::Fault;
using Status = TranslationOutcome::Status;
Q_DECLARE_METATYPE(StandInService::Fault)
Q_DECLARE_METATYPE(TranslationOutcome::Status)

namespace {

// The regular expression in textsArriveWholeAndSigned repeats this number as text, so the two have
// to change together.
const QString appid = QStringLiteral("20240001000077");
const QString secret = QStringLiteral("Svc-s3cret-never-printed");

// The process's peak resident size so far.
qint64 peakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

// A paragraph of over 4,900 UTF-8 bytes: the product sends it whole, about 19 kB encoded.
QString longParagraph() {
    // One copy is 63 bytes in UTF-8: 17 characters of three bytes and 12 of one. 150 copies make
    // 9,450 bytes, and escaping lengthens them further, so this row takes the POST path.
    return QStringLiteral("机器翻译的质量取决于上下文，Q&A = 问答 + 50%。").repeated(150);
}

// An HTTPS server on 127.0.0.1 whose certificate nobody trusts: made up here, signed by itself.
class UntrustedHttpsServer {
public:
    UntrustedHttpsServer() {
        const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"),
                                                                      &EVP_PKEY_free);
        const std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        // Valid from now for an hour, so the certificate is neither early nor expired and the
        // missing trust is what the client has to object to.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer and subject are the same name and the key signs its own certificate, which makes
        // it self-signed. The signing comes last because the signature covers the fields set
        // above.
        X509_set_issuer_name(cert.get(), name);
        X509_sign(cert.get(), key.get(), EVP_sha256());

        m_server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
        // The body is a readable translation on purpose: a client that ignored the certificate
        // would come back with Translated and a count of one, and the test would notice.
        m_server->Get(".*", [this](const httplib::Request&, httplib::Response& response) {
            ++m_served;
            response.set_content("{\"trans_result\":[{\"dst\":\"x\"}]}", "application/json");
        });
        // The port is bound before the thread starts, so url() is already right when the
        // constructor returns. The loop below then waits until the server runs, because stop() has
        // no effect on one that is not running yet.
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
        while (!m_server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop() makes listen_after_bind() return, and the join waits for that. The thread uses
    // m_server, so it has to end before the members are destroyed, and destroying a joinable
    // std::thread would end the process.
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
    // Atomic because the handler counts on a server thread while the test reads from its own.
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
    void drippingReplyStillTimesOut();
    void compressedReplyFailsWithoutInflating();
    void refusedBaseAddressSendsNothing_data();
    void refusedBaseAddressSendsNothing();
    void untrustedCertificateIsNetworkError();
    void cancelAbortsRequestInFlight();
    void defaultSaltStaysInRange();

private:
    // One server for the whole class, on one port: initTestCase() starts it and init() puts its
    // settings back between tests.
    StandInService m_service{appid, secret};
};

void TestTranslationClient::initTestCase() {
    // If this fails, Qt Test runs none of the test functions, so they may take a listening server
    // for granted.
    QVERIFY(m_service.start());
}

void TestTranslationClient::init() {
    // Runs before each test function and each data row. The request list is emptied here, which is
    // why a row may expect exactly one request.
    m_service.reset();
}

void TestTranslationClient::textsArriveWholeAndSigned_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("ampersand") << QStringLiteral("salt & pepper");
    QTest::newRow("equals") << QStringLiteral("a=b");
    QTest::newRow("plus") << QStringLiteral("1+1");
    QTest::newRow("hash") << QStringLiteral("#1 item");
    QTest::newRow("percent") << QStringLiteral("100% sure");
    // Text that already looks escaped. Its percent signs have to be escaped themselves, "%2B"
    // travelling as "%252B"; decoded once too often it would arrive as "+".
    QTest::newRow("escape lookalikes") << QStringLiteral("%2B %26 %3D %23 %25");
    QTest::newRow("spaces") << QStringLiteral("  two  spaces  ");
    QTest::newRow("newline") << QStringLiteral("first line\nsecond line");
    QTest::newRow("chinese") << QStringLiteral("机器翻译，很好。");
    QTest::newRow("mixed") << QStringLiteral("Q&A = 问答 + #tag 50%?/~");
    QTest::newRow("paragraph over 4,900 bytes") << longParagraph();
}

void TestTranslationClient::textsArriveWholeAndSigned() {
    QFETCH(QString, text);
    TranslationClient client(m_service.baseUrl());
    // A fixed salt makes the signature and the query predictable, so the same request can be built
    // again below and compared byte for byte.
    client.setSaltSource([] { return 40000u; });

    const TranslationOutcome outcome = client.translate(appid, secret, text, QStringLiteral("en"));
    QVERIFY2(outcome.status == Status::Translated, qPrintable(outcome.detail));
    // A q of several lines has a result per line; the translation is the first one's.
    QCOMPARE(outcome.translation, QStringLiteral("[en] ") + text.section(QLatin1Char('\n'), 0, 0));

    const auto sent = m_service.requests();
    // Checked before sent[0] is touched: QCOMPARE leaves the function on failure, so the index
    // below stays within the list.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].q, text);
    // A query string past 4 KiB goes as a form, so that no front end refuses its length.
    QCOMPARE(sent[0].method,
             QByteArray(sent[0].rawQuery.size() > TranslationRequest::maxGetQueryBytes ? "POST"
                                                                                       : "GET"));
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
    // The class [^&=]+ for q proves that an ampersand or equals sign in the text was escaped, and
    // the anchors prove that nothing comes before, between or after the six parameters.
    QVERIFY(QRegularExpression(QStringLiteral("^appid=20240001000077&q=[^&=]+&from=auto&to=en&"
                                              "salt=40000&sign=[0-9a-f]{32}$"))
                .match(QString::fromLatin1(sent[0].rawQuery))
                .hasMatch());
}

void TestTranslationClient::saltEndsReachTheService() {
    TranslationClient client(m_service.baseUrl());
    // Both ends belong to the range. The upper one, 65536, does not fit in 16 bits, so it would
    // arrive as 0 if the salt were ever narrowed.
    QVector<quint32> salts{TranslationClient::saltMin, TranslationClient::saltMax};
    // Each request takes one salt off the list, so the list must hold as many as there are
    // requests.
    client.setSaltSource([&salts] { return salts.takeFirst(); });
    QVERIFY(client.translate(appid, secret, QStringLiteral("low"), QStringLiteral("en")).ok());
    QVERIFY(client.translate(appid, secret, QStringLiteral("high"), QStringLiteral("en")).ok());

    const auto sent = m_service.requests();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0].salt, QStringLiteral("32768"));
    QCOMPARE(sent[1].salt, QStringLiteral("65536"));
    QVERIFY(sent[0].signatureValid && sent[1].signatureValid);
}

void TestTranslationClient::drippingReplyStillTimesOut() {
    // Each piece arrives well within the time-out; only a total deadline ends the wait.
    m_service.setDelay(20000);
    // For this fault the delay set above is the length of the whole drip, shared out over its
    // small pieces, and not a pause before the reply.
    m_service.setFault(Fault::DripSlow);
    TranslationClient client(m_service.baseUrl());
    // The expected detail below quotes this number, so the two change together.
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
    m_service.setFault(Fault::GzipBomb);
    TranslationClient client(m_service.baseUrl());
    const qint64 peakBefore = peakResidentBytes();
    const TranslationOutcome outcome =
        client.translate(appid, secret, QStringLiteral("apple"), QStringLiteral("en"));
    QCOMPARE(outcome.status, Status::NetworkError);
    QCOMPARE(outcome.detail, QStringLiteral("reply body encoded as gzip"));
    const qint64 growth = peakResidentBytes() - peakBefore;
    QVERIFY2(growth < 64 * 1024 * 1024, qPrintable(QString::number(growth)));
    // A single request also shows that the client did not ask again after refusing the encoding.
    QCOMPARE(m_service.requests().size(), 1);
    QCOMPARE(m_service.requests()[0].acceptEncoding, QByteArray("identity"));
}

void TestTranslationClient::refusedBaseAddressSendsNothing_data() {
    QTest::addColumn<QUrl>("base");
    QTest::newRow("empty, as a refused setting reads") << QUrl();
    QTest::newRow("other scheme") << QUrl(QStringLiteral("ftp://127.0.0.1"));
    // Qt's network access can read local files through this scheme, so without the refusal the
    // client could take a file on disk for a reply.
    QTest::newRow("local file") << QUrl(QStringLiteral("file:///etc/passwd"));
}

void TestTranslationClient::refusedBaseAddressSendsNothing() {
    QFETCH(QUrl, base);
    TranslationClient client(base);
    const TranslationOutcome outcome =
        client.translate(appid, secret, QStringLiteral("apple"), QStringLiteral("en"));
    QCOMPARE(outcome.status, Status::NetworkError);
    // A failed connection would be a NetworkError as well; the exact detail is what identifies the
    // client's own refusal of the address.
    QCOMPARE(outcome.detail, QStringLiteral("no usable service address"));
}

void TestTranslationClient::untrustedCertificateIsNetworkError() {
    // Without TLS the connection would fail for another reason and the certificate would never be
    // looked at.
    if (!QSslSocket::supportsSsl())
        QSKIP("Qt has no TLS backend here");
    UntrustedHttpsServer https;
    TranslationClient client(https.url());
    const TranslationOutcome outcome =
        client.translate(appid, secret, QStringLiteral("apple"), QStringLiteral("en"));
    QCOMPARE(outcome.status, Status::NetworkError);
    QCOMPARE(outcome.detail, QStringLiteral("SslHandshakeFailedError"));
    // The status alone does not tell when the client gave up. A count of zero shows that the
    // handler never ran, so the request did not get past the handshake.
    QCOMPARE(https.served(), 0);
}

void TestTranslationClient::cancelAbortsRequestInFlight() {
    m_service.setDelay(60000); // far beyond any wait below
    m_service.setFault(Fault::Delay);
    TranslationClient client(m_service.baseUrl());
    // As long as the delay, so that neither a time-out nor a reply can end the wait before the
    // cancel does.
    client.setTimeout(60s);
    std::atomic_bool stop{false};
    client.setCancelFlag(&stop);
    // From another thread, as the window's stop button would, once the request has arrived.
    std::atomic<Clock::time_point> cancelledAt{Clock::time_point()};
    m_service.setRequestObserver([&](const StandInService::Record&) {
        // The time is stored before the flag is raised. A client that sees the flag therefore
        // returns after a time that is already set, which the check of at against returned relies
        // on.
        cancelledAt = Clock::now();
        stop = true;
    });
    const TranslationOutcome outcome =
        client.translate(appid, secret, QStringLiteral("slow"), QStringLiteral("en"));
    const auto returned = Clock::now();
    // The observer holds references to this function's locals, so it is taken off before they go
    // out of scope.
    m_service.setRequestObserver(nullptr);
    // Cancelled, not timed out or answered: the request was aborted at the cancel.
    QCOMPARE(outcome.status, Status::Cancelled);
    const Clock::time_point at = cancelledAt;
    // The default time_point stands for an observer that never ran.
    QVERIFY(at != Clock::time_point() && at <= returned);
    // Half the time-out: generous to a slow machine, yet out of reach for a client that noticed
    // the flag only when its time ran out.
    QVERIFY2(msBetween(at, returned) < 30000, qPrintable(QString::number(msBetween(at, returned))));
    QCOMPARE(m_service.requests().size(), 1);
}

void TestTranslationClient::defaultSaltStaysInRange() {
    // Each starts at the opposite end of the range, so the first salt replaces both: after a first
    // salt of 40000, lowest and highest are 40000.
    quint32 lowest = TranslationClient::saltMax;
    quint32 highest = TranslationClient::saltMin;
    // The range has 32,769 values, so each comes up about six times if they are equally likely,
    // and a range one too wide at either end would very probably show.
    for (int i = 0; i < 200000; ++i) {
        const quint32 salt = TranslationClient::defaultSalt();
        lowest = std::min(lowest, salt);
        highest = std::max(highest, salt);
    }
    // Plain numbers instead of saltMin and saltMax, so that a change to the constants fails here
    // too.
    QVERIFY2(lowest >= 32768, qPrintable(QString::number(lowest)));
    QVERIFY2(highest <= 65536, qPrintable(QString::number(highest)));
}

// A main function with a QCoreApplication: the client's networking gets its event loop and no
// display is needed.
QTEST_GUILESS_MAIN(TestTranslationClient)
#include "test_translationclient.moc"
