// How texts are packed into multi-line queries: in order, within a tier's characters with the
// separators counted and within the bytes the service asks for, long texts in pieces.
#include "service/QueryPacker.h"

#include <QTest>

using Queries = QList<QStringList>;

class TestQueryPacker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void packsInOrderWithinTheLimits_data();
    void packsInOrderWithinTheLimits();
};

void TestQueryPacker::packsInOrderWithinTheLimits_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("maxChars");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<Queries>("queries");
    QTest::addColumn<QVector<int>>("pieces");
    QTest::newRow("separators counted")
        << QStringList{"aaaa", "bbbb", "cccc"} << 9 << 100 << Queries{{"aaaa", "bbbb"}, {"cccc"}}
        << QVector<int>{1, 1, 1};
    QTest::newRow("exactly full") << QStringList{"aaaa", "bbb"} << 8 << 100
                                  << Queries{{"aaaa", "bbb"}} << QVector<int>{1, 1};
    // Two Chinese characters are 6 bytes: the bytes close the query before the characters.
    QTest::newRow("bytes") << QStringList{QString::fromUtf8("中文"), QString::fromUtf8("中文")}
                           << 100 << 12
                           << Queries{{QString::fromUtf8("中文")}, {QString::fromUtf8("中文")}}
                           << QVector<int>{1, 1};
    QTest::newRow("a long text in pieces, packed like texts")
        << QStringList{"aa bb cc", "d"} << 6 << 100 << Queries{{"aa bb"}, {"cc", "d"}}
        << QVector<int>{2, 1};
}

void TestQueryPacker::packsInOrderWithinTheLimits() {
    QFETCH(QStringList, texts);
    QFETCH(int, maxChars);
    QFETCH(int, maxBytes);
    QFETCH(Queries, queries);
    QFETCH(QVector<int>, pieces);
    QVector<int> gotPieces;
    const QVector<QueryPacker::Query> packed =
        QueryPacker::pack(texts, maxChars, maxBytes, maxChars, &gotPieces);
    Queries got;
    for (const QueryPacker::Query& q : packed) {
        QStringList lines;
        for (const QueryPacker::Line& l : q.lines)
            lines << l.line;
        QVERIFY(q.q().size() <= maxChars);
        QVERIFY(q.q().toUtf8().size() <= maxBytes);
        got << lines;
    }
    QCOMPARE(got, queries);
    QCOMPARE(gotPieces, pieces);
}

QTEST_APPLESS_MAIN(TestQueryPacker)
#include "test_querypacker.moc"
