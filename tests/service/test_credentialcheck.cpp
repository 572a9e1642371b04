// The credential check against the local stand-in: accepted, rejected or unreachable, with
// nothing printed.
#include "service/CredentialCheck.h"
#include "service/TranslationClient.h"
#include "standin/StandInService.h"
#include "support/StdoutCapture.h"

#include <QTest>

using Fault = StandInService::Fault;
using Check = CredentialCheck::Result;
// Test data columns and QFETCH pass values by meta-type, so both enums are declared before the
// table uses them.
Q_DECLARE_METATYPE(StandInService::Fault)
Q_DECLARE_METATYPE(CredentialCheck::Result)

namespace {

const QString appid = QStringLiteral("20240001000077");
const QString secret = QStringLiteral("Svc-s3cret-never-printed");
constexpr std::chrono::milliseconds shortTimeout{500};

} // namespace

class TestCredentialCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void credentialCheck_data();
    void credentialCheck();

private:
    // Built with the pair the valid row sends, so a row is refused for its credentials only where
    // it changes id or key.
    StandInService m_service{appid, secret};
    QUrl m_closedUrl; // nothing listens there
};

// Runs once before the rows; when a check fails here, Qt Test runs none of them.
void TestCredentialCheck::initTestCase() {
    QVERIFY(m_service.start());
    m_closedUrl = StandInService::closedAddress();
    QVERIFY(m_closedUrl.isValid());
}

// Runs before each row, so that the requests counted in it are its own.
void TestCredentialCheck::init() {
    m_service.reset();
}

void TestCredentialCheck::credentialCheck_data() {
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("key");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Check>("expected");
    QTest::addColumn<int>("maxAttempts");   // Qt may send an unanswered GET again
    QTest::addColumn<QString>("errorCode"); // which value the service refused
    QTest::newRow("valid") << true << appid << secret << Fault::None << Check::Accepted << 1
                           << QString();
    // A JSON reply with neither trans_result nor an error code still passes the pair.
    QTest::newRow("neither member")
        << true << appid << secret << Fault::NoTransResult << Check::Accepted << 1 << QString();
    QTest::newRow("unknown appid") << true << QStringLiteral("2024") << secret << Fault::None
                                   << Check::Rejected << 1 << QStringLiteral("52003");
    QTest::newRow("wrong key") << true << appid << QStringLiteral("wrong") << Fault::None
                               << Check::Rejected << 1 << QStringLiteral("54001");
    // The pair is right here, yet an error code from the service makes the result Rejected all the
    // same; the code handed back tells the cases apart.
    QTest::newRow("access limit") << true << appid << secret << Fault::AccessLimit
                                  << Check::Rejected << 1 << QStringLiteral("54003");
    QTest::newRow("not json") << true << appid << secret << Fault::NotJson << Check::Unreachable
                              << 1 << QString();
    QTest::newRow("http 500 html")
        << true << appid << secret << Fault::Http500Html << Check::Unreachable << 1 << QString();
    QTest::newRow("connection closed") << true << appid << secret << Fault::CloseConnection
                                       << Check::Unreachable << 3 << QString();
    QTest::newRow("time-out") << true << appid << secret << Fault::Delay << Check::Unreachable << 1
                              << QString();
    QTest::newRow("gzip bomb") << true << appid << secret << Fault::GzipBomb << Check::Unreachable
                               << 1 << QString();
    // The test returns before it looks at requests here, so the attempt limit goes unused.
    QTest::newRow("refused") << false << appid << secret << Fault::None << Check::Unreachable << 1
                             << QString();
}

void TestCredentialCheck::credentialCheck() {
    QFETCH(bool, reachable);
    QFETCH(QString, id);
    QFETCH(QString, key);
    QFETCH(Fault, fault);
    QFETCH(Check, expected);
    QFETCH(int, maxAttempts);
    QFETCH(QString, errorCode);
    m_service.setFault(fault);
    TranslationClient client(reachable ? m_service.baseUrl() : m_closedUrl);
    client.setTimeout(shortTimeout);

    StdoutCapture capture;
    // A sentinel: rows with an empty errorCode expect it left as it was. The wrong key row ends
    // with 54001, the time-out row with untouched.
    QString refused = QStringLiteral("untouched");
    const Check result = CredentialCheck::run(client, id, key, &refused);
    // Finished before the comparisons, so that a failure message of Qt Test does not go into the
    // capture.
    const QByteArray out = capture.finish();

    QCOMPARE(result, expected);
    QCOMPARE(refused, errorCode.isEmpty() ? QStringLiteral("untouched") : errorCode);
    // Nothing printed: the check is one request of its own, never a paced list translation
    // (which prints every reply and pauses after it).
    QVERIFY2(out.isEmpty(), out.constData());
    if (!reachable)
        return;
    const auto sent = m_service.requests();
    // Comes before last(), which needs a non-empty list. The connection closed row passes with one
    // to three requests, the others that get here with exactly one.
    QVERIFY(sent.size() >= 1 && sent.size() <= maxAttempts);
    QCOMPARE(sent.last().q, QStringLiteral("ok"));
    QCOMPARE(sent.last().from, QStringLiteral("auto"));
    QCOMPARE(sent.last().to, QStringLiteral("en"));
}

QTEST_GUILESS_MAIN(TestCredentialCheck)
#include "test_credentialcheck.moc"
