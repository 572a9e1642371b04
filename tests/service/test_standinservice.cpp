// The local stand-in's own contract, which the other tests rely on: how it judges a query,
// that it stops during a slow reply, long request lines, and its executable.
#include "service/TranslationClient.h"
#include "service/TranslationOutcome.h"
#include "service/TranslationRequest.h"
#include "standin/StandInService.h"
#include "support/LateCancel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <httplib.h>

#include <thread>

using Clock = std::chrono::steady_clock;
using Fault = StandInService::Fault;
// Lets the enum be a column type in addColumn() and QFETCH. It has to stand at global scope, ahead
// of the first use as a column.
Q_DECLARE_METATYPE(StandInService::Fault)

namespace {

const QString appid = QStringLiteral("20240001000077");
// Made distinctive so that standInExecutableServes() can search the program's output for it
// without chance matches.
const QString secret = QStringLiteral("Svc-s3cret-never-printed");

} // namespace

class TestStandInService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    // Qt Test finds a test's rows by its name plus "_data", so both functions must be renamed
    // together.
    void standInJudgesQueries_data();
    void standInJudgesQueries();
    void standInStopsDuringSlowReply_data();
    void standInStopsDuringSlowReply();
    void standInRefusesLongRequestLines_data();
    void standInRefusesLongRequestLines();
    void standInExecutableServes();
    void standInAnswersAsTheServiceDoes_data();
    void standInAnswersAsTheServiceDoes();
    void standInKeepsATiersRate();
    void busyPortIsRefused_data();
    void busyPortIsRefused();

private:
    StandInService m_service{appid, secret};
};

void TestStandInService::initTestCase() {
    QVERIFY(m_service.start());
}

// Runs before every row. The exact request counts in the tests, such as one per row, rely on
// starting from an empty log.
void TestStandInService::init() {
    m_service.reset();
}

// Rows hold a query without its leading "?" and the error code expected, empty for success. The
// signature in tail is made for the text "a b", so rows that keep that text fail only for the one
// thing they change.
void TestStandInService::standInJudgesQueries_data() {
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
    // mid(1) drops the "?" that queryString() starts with, since the test adds its own.
    QTest::newRow("valid") << valid.queryString().mid(1) << QByteArray();
    QTest::newRow("order") << "q=a%20b&appid=" + appid.toLatin1() + tail << QByteArray("54000");
    QTest::newRow("missing sign") << "appid=" + appid.toLatin1() + "&q=a%20b&from=auto&to=en&salt=1"
                                  << QByteArray("54000");
    QTest::newRow("extra parameter") << valid.queryString().mid(1) + "&x=1" << QByteArray("54000");
    // Read as a form, "a+b" would give the signed text "a b"; the row shows that a space must be
    // written as %20.
    QTest::newRow("plus for space")
        << "appid=" + appid.toLatin1() + "&q=a+b" + tail << QByteArray("54000");
    // The text here is "a/b", for which the signature is wrong too. 54000 and not 54001 shows that
    // the form of the query is judged before its signature.
    QTest::newRow("lowercase hex")
        << "appid=" + appid.toLatin1() + "&q=a%2fb" + tail << QByteArray("54000");
    // %61 decodes to "a", so the text and its signature agree; only the escape of a letter that
    // needs none is refused.
    QTest::newRow("needless escape")
        << "appid=" + appid.toLatin1() + "&q=%61%20b" + tail << QByteArray("54000");
    // The signature was made with the other appid and cannot match, so 52003 shows that the appid
    // is judged before the signature.
    QTest::newRow("unknown appid") << "appid=1&q=a%20b" + tail << QByteArray("52003");
    // The text is "a c" but the signature belongs to "a b"; all else is well formed, which leaves
    // 54001.
    QTest::newRow("bad sign") << "appid=" + appid.toLatin1() + "&q=a%20c" + tail
                              << QByteArray("54001");
}

void TestStandInService::standInJudgesQueries() {
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, errorCode);
    httplib::Client http("127.0.0.1", m_service.baseUrl().port());
    // Keeps httplib from encoding the path again. The rows depend on their exact bytes arriving,
    // and a client that tidied up %2f or "+" would change what is being judged.
    http.set_url_encode(false);
    const auto reply = http.Get(("/api/trans/vip/translate?" + query).toStdString());
    QVERIFY(reply);
    // Refusals come with status 200 as well; the error code is in the JSON body.
    QCOMPARE(reply->status, 200);
    QCOMPARE(QByteArray::fromStdString(reply->get_header_value("Content-Type")),
             QByteArray("application/json"));
    const TranslationOutcome outcome =
        TranslationOutcome::fromReplyBody(QByteArray::fromStdString(reply->body));
    QCOMPARE(outcome.errorCode.toLatin1(), errorCode);
    if (errorCode.isEmpty())
        QCOMPARE(outcome.translation, QStringLiteral("[en] a b"));
    QCOMPARE(m_service.requests().size(), 1);
    // A refused query is logged too, byte for byte as it was sent.
    QCOMPARE(m_service.requests()[0].rawQuery, query);
}

void TestStandInService::standInStopsDuringSlowReply_data() {
    QTest::addColumn<Fault>("fault");
    QTest::newRow("delay") << Fault::Delay;
    QTest::newRow("drip") << Fault::DripSlow;
}

void TestStandInService::standInStopsDuringSlowReply() {
    QFETCH(Fault, fault);
    StandInService slow{appid, secret};
    QVERIFY(slow.start());
    slow.setDelay(60000);
    slow.setFault(fault);
    // Get() blocks until the reply ends or the connection breaks, so it needs its own thread. The
    // port is copied into the lambda, which then shares nothing with the test.
    std::thread caller([port = slow.baseUrl().port()] {
        httplib::Client http("127.0.0.1", port);
        http.Get("/api/trans/vip/translate?appid=1");
    });
    // Waits until the request is in the log, so that stop() is timed while a reply is under way
    // and not on an idle service.
    QTRY_COMPARE(slow.requests().size(), 1);
    const auto start = Clock::now();
    slow.stop();
    const qint64 stopMsecs = msBetween(start, Clock::now());
    caller.join();
    // Half of the delay set above: ample for a slow machine, yet out of reach if stop() sat out
    // the full delay.
    QVERIFY2(stopMsecs < 30000, qPrintable(QString::number(stopMsecs))); // the reply: 60 s
}

void TestStandInService::standInRefusesLongRequestLines_data() {
    QTest::addColumn<int>("textBytes"); // ASCII, so the query grows by as many bytes
    QTest::addColumn<int>("status");
    // The path, the other parameters and the rest of the request line take about 130 bytes, so 200
    // fewer bytes of text keep the line under the limit. In the next row the text alone is over
    // it.
    QTest::newRow("just under 8 KiB") << int(StandInService::maxRequestLine) - 200 << 200;
    QTest::newRow("over 8 KiB") << int(StandInService::maxRequestLine) + 10 << 414;
    // A Chinese character is 3 bytes in UTF-8 and each byte becomes 3 when escaped: 1,000 x 3 x 3
    // = 9,000.
    QTest::newRow("9 KB, as a 1,000-character Chinese piece encodes") << 9000 << 414;
}

void TestStandInService::standInRefusesLongRequestLines() {
    QFETCH(int, textBytes);
    QFETCH(int, status);
    TranslationRequest request;
    request.appid = appid;
    request.text = QString(textBytes, QLatin1Char('x'));
    request.to = QStringLiteral("en");
    request.salt = 50000;
    request.secretKey = secret;
    httplib::Client http("127.0.0.1", m_service.baseUrl().port());
    http.set_url_encode(false);
    const auto reply =
        http.Get((QByteArray("/api/trans/vip/translate") + request.queryString()).toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, status);
    if (status != 200) {
        // A line refused for its length leaves no entry in the log, unlike a query refused with an
        // error code.
        QVERIFY(m_service.requests().isEmpty());
        return;
    }
    const TranslationOutcome outcome =
        TranslationOutcome::fromReplyBody(QByteArray::fromStdString(reply->body));
    QCOMPARE(outcome.translation, QStringLiteral("[en] ") + request.text);
    QCOMPARE(m_service.requests().size(), 1);
    QVERIFY(m_service.requests()[0].signatureValid);
}

void TestStandInService::standInAnswersAsTheServiceDoes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("form");
    QTest::addColumn<int>("charsPerQuery"); // 0: none
    QTest::addColumn<QString>("errorCode");
    QTest::addColumn<QStringList>("results");
    QTest::newRow("a form POST") << "a b" << true << 0 << "" << QStringList{"[en] a b"};
    // Far over the limit for a request line, but a form carries the text in its body, where that
    // limit does not apply.
    QTest::newRow("a form of 20 KB") << QString(20000, QLatin1Char('x')) << true << 0 << ""
                                     << QStringList{"[en] " + QString(20000, QLatin1Char('x'))};
    // Each line of the text comes back as its own entry in trans_result, in order.
    QTest::newRow("one result per line") << "one\ntwo\nthree" << false << 0 << ""
                                         << QStringList{"[en] one", "[en] two", "[en] three"};
    // The limit is inclusive: with 5 allowed, "abcde" passes and the six characters of the next
    // row are refused with 54000.
    QTest::newRow("within the tier's characters")
        << "abcde" << false << 5 << "" << QStringList{"[en] abcde"};
    QTest::newRow("over the tier's characters")
        << "abcdef" << false << 5 << "54000" << QStringList{};
}

void TestStandInService::standInAnswersAsTheServiceDoes() {
    QFETCH(QString, text);
    QFETCH(bool, form);
    QFETCH(int, charsPerQuery);
    QFETCH(QString, errorCode);
    QFETCH(QStringList, results);
    // The second argument is the number of queries a second; 0 leaves the rate unlimited, as 0
    // does for the characters.
    m_service.setLimits(charsPerQuery, 0);
    TranslationRequest request;
    request.appid = appid;
    request.text = text;
    request.to = QStringLiteral("en");
    request.salt = 50000;
    request.secretKey = secret;
    httplib::Client http("127.0.0.1", m_service.baseUrl().port());
    http.set_url_encode(false);
    const auto reply =
        form ? http.Post("/api/trans/vip/translate", request.formBody().toStdString(),
                         "application/x-www-form-urlencoded")
             : http.Get(
                   (QByteArray("/api/trans/vip/translate") + request.queryString()).toStdString());
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    const TranslationOutcome outcome =
        TranslationOutcome::fromReplyBody(QByteArray::fromStdString(reply->body));
    QCOMPARE(outcome.errorCode, errorCode);
    QStringList got;
    // Reads the entries from the raw reply to see them line by line. A refusal has no
    // trans_result, which toArray() turns into an empty list, as the refused row expects.
    for (const QJsonValue& r : outcome.reply.value(QStringLiteral("trans_result")).toArray())
        got << r.toObject().value(QStringLiteral("dst")).toString();
    QCOMPARE(got, results);
    QCOMPARE(m_service.requests().size(), 1);
    QCOMPARE(m_service.requests()[0].method, QByteArray(form ? "POST" : "GET"));
    QCOMPARE(m_service.requests()[0].q, text);
    // Holds for the refused row too, so its 54000 comes from the length and not from a bad
    // signature.
    QVERIFY(m_service.requests()[0].signatureValid);
}

// Two queries a second: the third within the second is refused, and a refusal is not counted.
void TestStandInService::standInKeepsATiersRate() {
    m_service.setLimits(0, 2);
    TranslationClient client(m_service.baseUrl());
    QStringList codes;
    for (int i = 0; i < 4; ++i)
        codes
            << client.translate(appid, secret, QStringLiteral("x"), QStringLiteral("en")).errorCode;
    const auto sent = m_service.requests();
    QCOMPARE(sent.size(), 4);
    if (sent[3].received - sent[0].received >= std::chrono::seconds(1))
        QSKIP("the machine was too slow to send four requests within a second");
    QCOMPARE(codes,
             (QStringList{QString(), QString(), QStringLiteral("54003"), QStringLiteral("54003")}));
}

void TestStandInService::standInExecutableServes() {
    QProcess standIn;
    standIn.start(QStringLiteral(STANDIN_EXECUTABLE),
                  {QStringLiteral("--appid"), appid, QStringLiteral("--key"), secret});
    QVERIFY(standIn.waitForStarted());
    // The program's first line of output is its address, so waiting for output also waits until
    // there is a port to connect to.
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
    // NormalExit with code 0 means that the program handled the request to terminate and ended by
    // itself, not that the signal killed it.
    QCOMPARE(standIn.exitStatus(), QProcess::NormalExit);
    QCOMPARE(standIn.exitCode(), 0);
    // The address line has been read already, so this is what was printed while serving: the text
    // of the request must be there, the key must not.
    const QByteArray printed = standIn.readAll();
    QVERIFY(printed.contains("苹果 & pear"));
    QVERIFY(!printed.contains(secret.toUtf8()));
}

void TestStandInService::busyPortIsRefused_data() {
    QTest::addColumn<bool>("executable");
    QTest::newRow("second object") << false;
    QTest::newRow("second executable") << true;
}

// Two listeners on one port would share the requests, and neither log would be whole.
void TestStandInService::busyPortIsRefused() {
    QFETCH(bool, executable);
    const quint16 busy = quint16(m_service.baseUrl().port());
    const QString portText = QString::number(busy);
    if (executable) {
        QProcess second;
        second.start(QStringLiteral(STANDIN_EXECUTABLE),
                     {QStringLiteral("--appid"), appid, QStringLiteral("--key"), secret,
                      QStringLiteral("--port"), portText});
        QVERIFY(second.waitForStarted());
        // A program that managed to listen would go on serving, so one still running after 5 s has
        // failed the test. It is killed and waited for first, so that it does not outlive the
        // test.
        if (!second.waitForFinished(5000)) {
            second.kill();
            second.waitForFinished();
            QFAIL("a second stand-in serves on a busy port");
        }
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        // Nothing on standard output, where a caller such as standInExecutableServes() expects the
        // address; the reason goes to standard error.
        QCOMPARE(second.readAllStandardOutput(), QByteArray());
        QCOMPARE(QString::fromLocal8Bit(second.readAllStandardError()),
                 QStringLiteral("translation-standin: cannot listen on 127.0.0.1:%1: port already "
                                "in use\n")
                     .arg(portText));
    } else {
        StandInService second{appid, secret};
        QString error;
        QVERIFY(!second.start(busy, &error));
        QCOMPARE(error, QStringLiteral("port already in use"));
    }

    // The first still answers every request.
    for (int i = 0; i < 4; ++i) {
        // A new client makes a new connection on each pass. The query lacks most parameters, but
        // it is still answered with 200 and logged, which is all the count of four needs.
        httplib::Client http("127.0.0.1", busy);
        const auto reply = http.Get("/api/trans/vip/translate?appid=1");
        QVERIFY(reply);
        QCOMPARE(reply->status, 200);
    }
    QCOMPARE(m_service.requests().size(), 4);
}

// QProcess and QTRY_COMPARE need an application object, but nothing here shows a window, so the
// one without a GUI is enough.
QTEST_GUILESS_MAIN(TestStandInService)
#include "test_standinservice.moc"
