// What is sent for a paragraph: the white space trimmed, line breaks removed or turned into one
// space between words of a language that spaces them.
#include "service/SentText.h"

#include <QTest>

// Both tests hand a paragraph to SentText::of() and compare the whole result, so a character lost
// or added anywhere shows. They differ only in their rows.
class TestSentText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanText_data();
    void cleanText();
    void lineBreaksInside_data();
    void lineBreaksInside();
};

void TestSentText::cleanText_data() {
    QTest::addColumn<QString>("paragraph");
    QTest::addColumn<QString>("sent");
    QTest::newRow("surrounding space") << " \t text \n"
                                       << "text";
    QTest::newRow("ideographic space") << QString::fromUtf8("\u3000正文\u3000") << "正文";
    QTest::newRow("no-break space") << QString::fromUtf8("\u00a0x\u00a0") << "x";
    QTest::newRow("only white space") << QString::fromUtf8(" \n\u3000\t") << "";
    QTest::newRow("zero width space is not white space")
        << QString::fromUtf8("a\u200b") << QString::fromUtf8("a\u200b");
    // Nothing to translate: neither sent nor written back.
    QTest::newRow("digits alone") << "  2027 "
                                  << "";
    QTest::newRow("a section number") << "3.1.4"
                                      << "";
    QTest::newRow("punctuation and symbols") << QStringLiteral("— © ★ …") << "";
    QTest::newRow("a zero width space alone") << QString::fromUtf8("\u200b") << "";
    QTest::newRow("a number with a letter") << QStringLiteral("x² = 4") << QStringLiteral("x² = 4");
    QTest::newRow("a number with a Chinese character")
        << QStringLiteral("第3章") << QStringLiteral("第3章");
    QTest::newRow("inner tab kept") << "a\tb"
                                    << "a\tb";
}

// A manual line break inside a paragraph: its lines are the lines of the query, each
// trimmed, the empty ones left out, whatever the script on either side. Other line ends go as
// spaces.
void TestSentText::lineBreaksInside_data() {
    QTest::addColumn<QString>("paragraph");
    QTest::addColumn<QString>("sent");
    const auto u = [](const char* utf8) {
        return QString::fromUtf8(utf8);
    };

    QTest::newRow("Latin, Latin") << "First line of the address\nSecond line"
                                  << "First line of the address\nSecond line";
    QTest::newRow("Latin, Han") << u("Word\n中文") << u("Word\n中文");
    QTest::newRow("Han, Han") << u("第一行\n第二行") << u("第一行\n第二行");
    QTest::newRow("spaces around the break") << "end \n  next"
                                             << "end\nnext";
    QTest::newRow("an ideographic space before") << u("一\u3000\n二") << u("一\n二");
    QTest::newRow("breaks in a row: no empty line") << "a\n\n\nb"
                                                    << "a\nb";
    QTest::newRow("a line of white space alone") << "a\n \t \nb"
                                                 << "a\nb";
    QTest::newRow("breaks at both ends") << "\n\nmiddle\n"
                                         << "middle";
    QTest::newRow("newlines alone") << "\n\n"
                                    << "";
    QTest::newRow("a line of digits beside a line of words") << "Total:\n42"
                                                             << "Total:\n42";
    QTest::newRow("lines of digits alone") << "12\n34"
                                           << "";
    // The service may cut a query at any line end and answer each part: they go as spaces.
    QTest::newRow("CR LF") << "one\r\ntwo"
                           << "one\ntwo";
    QTest::newRow("a CR alone") << "one\rtwo"
                                << "one two";
    QTest::newRow("line separator") << QStringLiteral("one\u2028two") << "one two";
    QTest::newRow("paragraph separator, trimmed at the end")
        << QStringLiteral("one\u2029two\u2029") << "one two";
    QTest::newRow("NEL") << QStringLiteral("one\u0085two") << "one two";
}

void TestSentText::lineBreaksInside() {
    QFETCH(QString, paragraph);
    QFETCH(QString, sent);
    QCOMPARE(SentText::of(paragraph), sent);
}

void TestSentText::cleanText() {
    QFETCH(QString, paragraph);
    QFETCH(QString, sent);
    QCOMPARE(SentText::of(paragraph), sent);
}

QTEST_APPLESS_MAIN(TestSentText)
#include "test_senttext.moc"
