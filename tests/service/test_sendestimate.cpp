/*
 * Checks the time ServiceTiers::estimatedMsecs gives for a list of texts, and the character count
 * behind it, without sending anything. The paragraph rows state their times outright, 2 s a
 * request. The others state a number of queries worked out by hand, which paced() turns into
 * milliseconds from the rate and margin in ServiceTiers. A changed rate or margin therefore moves
 * those expectations along, while a change in how texts are cut or packed makes rows fail.
 */
#include "service/ServiceTier.h"

#include <QTest>

// Needed at global scope before the type can be a data column, since QTest carries cells by
// metatype.
Q_DECLARE_METATYPE(ServiceTier)

namespace {
QStringList texts(int count, int chars) {
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QString(chars, QLatin1Char('x'));
    return list;
}
// A tier's queries at the pace the run keeps, below the tier's rate.
qint64 paced(ServiceTier tier, qint64 queries) {
    // Adding 0.5 before the cast rounds to the nearest millisecond. The comparison is exact, so
    // estimatedMsecs has to round alike.
    return qint64(double(queries) * 1000.0 /
                      (ServiceTiers::paceMargin * ServiceTiers::queriesPerSecond(tier)) +
                  0.5);
}
} // namespace

// The time told before anything is sent, per tier.
class TestSendEstimate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void estimatesAtTheTiersPace_data();
    void estimatesAtTheTiersPace();
    void charactersAreCodePoints_data();
    void charactersAreCodePoints();
};

void TestSendEstimate::estimatesAtTheTiersPace_data() {
    QTest::addColumn<ServiceTier>("tier");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<qint64>("msecs");
    QTest::newRow("nothing to send") << ServiceTier::Paragraph << QStringList() << qint64(0);
    QTest::newRow("paragraph: 2 s a text")
        << ServiceTier::Paragraph << texts(3, 10) << qint64(6000);
    QTest::newRow("paragraph: 1000 characters are one request")
        << ServiceTier::Paragraph << texts(1, 1000) << qint64(2000);
    QTest::newRow("paragraph: 1001 are two")
        << ServiceTier::Paragraph << texts(1, 1001) << qint64(4000);
    QTest::newRow("standard: short texts share a query")
        << ServiceTier::Standard << texts(3, 10) << paced(ServiceTier::Standard, 1);
    // 499 + 1 + 500 is exactly 1,000. The parentheses make the inner << append to the list;
    // without them the second list would be taken as the next column.
    QTest::newRow("standard: the separator counts, 499+1+500 fit")
        << ServiceTier::Standard << (QStringList(texts(1, 499)) << texts(1, 500))
        << paced(ServiceTier::Standard, 1);
    QTest::newRow("standard: 500+1+500 do not")
        << ServiceTier::Standard << texts(2, 500) << paced(ServiceTier::Standard, 2);
    // 2,500 is cut into 1,000, 1,000 and 500; the last piece and the short text take 500 + 1 + 2 =
    // 503, so three queries.
    QTest::newRow("standard: a long text in pieces, its last one shared")
        << ServiceTier::Standard << (QStringList(texts(1, 2500)) << texts(1, 2))
        << paced(ServiceTier::Standard, 3);
    QTest::newRow("advanced: 10 a second")
        << ServiceTier::Advanced << texts(20, 250) << paced(ServiceTier::Advanced, 1);
    QTest::newRow("premium: 100 a second")
        << ServiceTier::Premium
        << texts(100, 6000)
        // Sent in pieces of 1,000 as the paragraph path cuts them: five a query.
        << paced(ServiceTier::Premium, 120);
    // The figures of the tiers' own description.
    QTest::newRow("report, standard")
        << ServiceTier::Standard << texts(150, 250) << paced(ServiceTier::Standard, 50);
    // Eight texts take 8 * 120 + 7 = 967 characters and a ninth would pass 1,000; 1500 / 8 rounds
    // up to 188.
    QTest::newRow("manual, standard")
        << ServiceTier::Standard << texts(1500, 120) << paced(ServiceTier::Standard, 188);
    QTest::newRow("book, standard")
        << ServiceTier::Standard << texts(6000, 300) << paced(ServiceTier::Standard, 2000);
    QTest::newRow("report, advanced")
        << ServiceTier::Advanced << texts(150, 250) << paced(ServiceTier::Advanced, 7);
    QTest::newRow("manual, advanced")
        << ServiceTier::Advanced << texts(1500, 120) << paced(ServiceTier::Advanced, 31);
    // 19 texts take 19 * 300 + 18 = 5,718 characters, 20 would take 6,019; 6000 / 19 rounds up to
    // 316.
    QTest::newRow("book, advanced")
        << ServiceTier::Advanced << texts(6000, 300) << paced(ServiceTier::Advanced, 316);
    QTest::newRow("book, paragraph")
        << ServiceTier::Paragraph << texts(6000, 300) << qint64(12000000);
}

void TestSendEstimate::estimatesAtTheTiersPace() {
    QFETCH(ServiceTier, tier);
    QFETCH(QStringList, sent);
    QFETCH(qint64, msecs);
    QCOMPARE(ServiceTiers::estimatedMsecs(tier, sent), msecs);
}

void TestSendEstimate::charactersAreCodePoints_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("characters");
    QTest::newRow("ASCII") << QStringLiteral("Hello") << qint64(5);
    QTest::newRow("Chinese, 3 bytes each in UTF-8") << QStringLiteral("中文报告") << qint64(4);
    QTest::newRow("outside the BMP, two UTF-16 units") << QStringLiteral("a😀𠀀b") << qint64(4);
}

// Both counts in the rows, 5 and 4, divide 1,000, so the repeated text has exactly 1,000
// characters and costs one request. In the last row it has 1,500 UTF-16 units, which would cost
// two if units were counted. A row with an empty text would divide by zero.
void TestSendEstimate::charactersAreCodePoints() {
    QFETCH(QString, text);
    QFETCH(qint64, characters);
    QCOMPARE(ServiceTiers::characters(text), characters);
    // A long text of such characters costs requests by characters, not UTF-16 units.
    const QString thousand = text.repeated(int(1000 / characters));
    QCOMPARE(ServiceTiers::estimatedMsecs(ServiceTier::Paragraph, {thousand}),
             qint64(ServiceTiers::characters(thousand) > 1000 ? 4000 : 2000));
}

QTEST_APPLESS_MAIN(TestSendEstimate)
#include "test_sendestimate.moc"
