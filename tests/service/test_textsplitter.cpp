// Where a text over one query's limit is cut, and how the translations of its pieces join.
#include "service/TextSplitter.h"

#include <QTest>

class TestTextSplitter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cutsWhereAReaderPauses_data();
    void cutsWhereAReaderPauses();
    void piecesStayWithinTheLimit_data();
    void piecesStayWithinTheLimit();
    void translationsJoin_data();
    void translationsJoin();
};

void TestTextSplitter::cutsWhereAReaderPauses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("pieces");
    // Exactly 9 characters for a limit of 9: a text that fits stays whole, even with a sentence
    // end inside.
    QTest::newRow("within the limit") << "One. Two." << 9 << QStringList{"One. Two."};
    // The comma and the space after it also lie within the first 12 characters, but the earlier
    // sentence end wins. The space at the cut is dropped.
    QTest::newRow("sentence end before clause and space")
        << "Aa bb. Cc, dd ee" << 12 << QStringList{"Aa bb.", "Cc, dd ee"};
    QTest::newRow("closing quote goes with its sentence")
        << "He said \"go.\" Then" << 14 << QStringList{"He said \"go.\"", "Then"};
    // The point in 3.14159 lies within the first 10 characters but has no space after it, so the
    // cut falls back to the space after "is".
    QTest::newRow("a full stop inside a number is no end")
        << "Pi is 3.14159 ok" << 10 << QStringList{"Pi is", "3.14159 ok"};
    QTest::newRow("Chinese sentence ends need no space")
        << QString::fromUtf8("第一句。第二句！第三") << 5
        << QStringList{QString::fromUtf8("第一句。"), QString::fromUtf8("第二句！"),
                       QString::fromUtf8("第三")};
    // Both marks fit into 6 characters; the later one is taken, which gives the longer piece.
    QTest::newRow("clause marks when no sentence ends")
        << QString::fromUtf8("甲乙，丙丁、戊己") << 6
        << QStringList{QString::fromUtf8("甲乙，丙丁、"), QString::fromUtf8("戊己")};
    QTest::newRow("spaces when no marks") << "aaa bbb ccc" << 8 << QStringList{"aaa bbb", "ccc"};
    QTest::newRow("between characters last") << "abcdefgh" << 3 << QStringList{"abc", "def", "gh"};
    // The limit counts UTF-16 units, and the emoji takes two. A cut after 2 units would halve it,
    // so "a" goes alone.
    QTest::newRow("never inside a surrogate pair")
        << QString::fromUtf8("a😀b😀") << 2
        << QStringList{"a", QString::fromUtf8("😀"), "b", QString::fromUtf8("😀")};
    // Two units would be "ae", parting the e from its accent, so the cut moves back before the e.
    QTest::newRow("never inside a combining sequence")
        << QString::fromUtf8("ae\u0301e\u0301") << 2
        << QStringList{"a", QString::fromUtf8("e\u0301"), QString::fromUtf8("e\u0301")};
}

void TestTextSplitter::cutsWhereAReaderPauses() {
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QStringList, pieces);
    QCOMPARE(TextSplitter::split(text, limit), pieces);
}

void TestTextSplitter::piecesStayWithinTheLimit_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("English prose")
        << QStringLiteral("Words go on, and on; then stop. ").repeated(400).trimmed();
    QTest::newRow("Chinese prose") << QStringLiteral("机器翻译，质量取决于上下文。").repeated(300);
    QTest::newRow("one long word") << QString(5500, QLatin1Char('x'));
    // 1,501 emoji are 3,002 UTF-16 units, so a limit of 1,000 needs at least four pieces.
    QTest::newRow("emoji only") << QString::fromUtf8("😀").repeated(1501);
}

// Nothing is lost but white space at the cuts, and no piece passes the limit.
void TestTextSplitter::piecesStayWithinTheLimit() {
    QFETCH(QString, text);
    const QStringList pieces = TextSplitter::split(text, 1000);
    QVERIFY(pieces.size() > 1);
    // rest is what the pieces have yet to account for. Each piece must stand at its very start
    // once white space is trimmed, so a lost, repeated or reordered character fails at
    // startsWith(), and a lost ending shows in the last comparison.
    QString rest = text;
    for (const QString& piece : pieces) {
        QVERIFY(!piece.isEmpty() && piece.size() <= 1000);
        QCOMPARE(piece, piece.trimmed());
        rest = rest.trimmed();
        QVERIFY(rest.startsWith(piece));
        rest = rest.mid(piece.size());
    }
    QCOMPARE(rest.trimmed(), QString());
}

void TestTextSplitter::translationsJoin_data() {
    QTest::addColumn<QStringList>("translations");
    QTest::addColumn<QString>("joined");
    QTest::newRow("English: a space") << QStringList{"One.", "Two."} << "One. Two.";
    QTest::newRow("Chinese: nothing")
        << QStringList{QString::fromUtf8("一。"), QString::fromUtf8("二。")}
        << QString::fromUtf8("一。二。");
    // One Chinese neighbour at the seam is enough to leave out the space, even after an English
    // full stop.
    QTest::newRow("Chinese after English: nothing")
        << QStringList{"End.", QString::fromUtf8("二")} << QString::fromUtf8("End.二");
    QTest::newRow("one alone") << QStringList{"Only"} << "Only";
}

void TestTextSplitter::translationsJoin() {
    QFETCH(QStringList, translations);
    QFETCH(QString, joined);
    QCOMPARE(TextSplitter::join(translations), joined);
}

// split() and join() are called directly on strings, so no application object or event loop is
// needed.
QTEST_APPLESS_MAIN(TestTextSplitter)
#include "test_textsplitter.moc"
