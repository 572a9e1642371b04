// The reading of a reply body into an outcome.
#include "service/TranslationOutcome.h"

#include <QTest>

using Status = TranslationOutcome::Status;
// Lets Status be the type of a test data column, which addColumn and QFETCH pass around inside a
// QVariant.
Q_DECLARE_METATYPE(TranslationOutcome::Status)

class TestTranslationOutcome : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void replyBody_data();
    void replyBody();
    void sourceLanguage_data();
    void sourceLanguage();
};

void TestTranslationOutcome::replyBody_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Status>("status");
    QTest::addColumn<QString>("translation");
    QTest::addColumn<QString>("errorCode");

    QTest::newRow("translated")
        << QByteArray(R"({"from":"en","to":"zh","trans_result":[{"src":"apple","dst":"苹果"}]})")
        << Status::Translated << QStringLiteral("苹果") << QString();
    // A text of several lines brings one entry per line, and the outcome takes the first, "one",
    // without joining the rest.
    QTest::newRow("first of several")
        << QByteArray(R"({"trans_result":[{"src":"a","dst":"one"},{"src":"b","dst":"two"}]})")
        << Status::Translated << QStringLiteral("one") << QString();
    // Success is judged by the members of the reply and not by the wording, so a translation that
    // reads "error" is still a translation.
    QTest::newRow("the word error is a translation")
        << QByteArray(R"({"trans_result":[{"src":"error","dst":"error"}]})") << Status::Translated
        << QStringLiteral("error") << QString();
    // An empty dst that is a string counts as a translation. The expected QString() matches it
    // because Qt compares a null and an empty string as equal.
    QTest::newRow("empty dst") << QByteArray(R"({"trans_result":[{"src":"x","dst":""}]})")
                               << Status::Translated << QString() << QString();
    QTest::newRow("error_code text")
        << QByteArray(R"({"error_code":"54003","error_msg":"Invalid Access Limit"})")
        << Status::ServiceError << QString() << QStringLiteral("54003");
    // The code may arrive as a JSON number; the outcome holds it as text all the same, 52003
    // becoming "52003".
    QTest::newRow("error_code number")
        << QByteArray(R"({"error_code":52003,"error_msg":"UNAUTHORIZED USER"})")
        << Status::ServiceError << QString() << QStringLiteral("52003");
    // An error code outranks a translation in the same reply, and the translation "b" is not
    // passed on.
    QTest::newRow("error_code beside a translation")
        << QByteArray(
               R"({"error_code":"52001","error_msg":"TIMEOUT","trans_result":[{"dst":"b"}]})")
        << Status::ServiceError << QString() << QStringLiteral("52001");
    // From here to the row "first not an object" the body is a valid JSON object without a usable
    // first dst. That is NoTranslation, not a network error, and the parsed reply is kept.
    QTest::newRow("neither member") << QByteArray(R"({"from":"en","to":"zh"})")
                                    << Status::NoTranslation << QString() << QString();
    QTest::newRow("empty list") << QByteArray(R"({"trans_result":[]})") << Status::NoTranslation
                                << QString() << QString();
    QTest::newRow("not a list") << QByteArray(R"({"trans_result":{"src":"a","dst":"b"}})")
                                << Status::NoTranslation << QString() << QString();
    // The number is not converted: 42 does not become the translation "42".
    QTest::newRow("dst a number") << QByteArray(R"({"trans_result":[{"src":"a","dst":42}]})")
                                  << Status::NoTranslation << QString() << QString();
    // A later entry does not stand in for the first. Taking "two" here would pass the second
    // line's translation off as the first line's.
    QTest::newRow("first lacks dst")
        << QByteArray(R"({"trans_result":[{"src":"a"},{"src":"b","dst":"two"}]})")
        << Status::NoTranslation << QString() << QString();
    QTest::newRow("first not an object") << QByteArray(R"({"trans_result":["one"]})")
                                         << Status::NoTranslation << QString() << QString();
    // Bodies that are not a JSON object, from here on, count as NetworkError, as though no reply
    // of the service had arrived.
    QTest::newRow("html") << QByteArray("<html><body>502 Bad Gateway</body></html>")
                          << Status::NetworkError << QString() << QString();
    // Valid JSON, but with an array at the top, so there is no object to look for members in.
    QTest::newRow("top-level array")
        << QByteArray(R"([{"dst":"one"}])") << Status::NetworkError << QString() << QString();
    QTest::newRow("empty body") << QByteArray() << Status::NetworkError << QString() << QString();
    // The closing bracket and brace are missing, so the parse fails although the whole first entry
    // is there.
    QTest::newRow("truncated") << QByteArray(R"({"trans_result":[{"src":"a","dst":"b"})")
                               << Status::NetworkError << QString() << QString();
}

void TestTranslationOutcome::replyBody() {
    QFETCH(QByteArray, body);
    QFETCH(Status, status);
    QFETCH(QString, translation);
    QFETCH(QString, errorCode);

    const TranslationOutcome outcome = TranslationOutcome::fromReplyBody(body);
    QCOMPARE(outcome.status, status);
    // ok() must be true for Translated and false for each of the other statuses in the table.
    QCOMPARE(outcome.ok(), status == Status::Translated);
    QCOMPARE(outcome.translation, translation);
    QCOMPARE(outcome.errorCode, errorCode);
    // The parsed object is kept whenever one arrived, for the diagnostics.
    QCOMPARE(outcome.reply.isEmpty(), status == Status::NetworkError);
    // The detail's wording is left open; for an error of the service it just may not be empty.
    if (status == Status::ServiceError)
        QVERIFY(!outcome.detail.isEmpty());
}

void TestTranslationOutcome::sourceLanguage_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("from");
    QTest::newRow("detected")
        << QByteArray(R"({"from":"jp","to":"zh","trans_result":[{"src":"猫","dst":"猫"}]})")
        << QStringLiteral("jp");
    QTest::newRow("not said") << QByteArray(R"({"trans_result":[{"src":"a","dst":"b"}]})")
                              << QString();
    QTest::newRow("not a text") << QByteArray(R"({"from":7,"trans_result":[{"dst":"b"}]})")
                                << QString();
    QTest::newRow("no translation") << QByteArray(R"({"from":"en","to":"zh"})") << QString();
}

void TestTranslationOutcome::sourceLanguage() {
    QFETCH(QByteArray, body);
    QFETCH(QString, from);
    QCOMPARE(TranslationOutcome::fromReplyBody(body).from, from);
}

QTEST_GUILESS_MAIN(TestTranslationOutcome)
#include "test_translationoutcome.moc"
