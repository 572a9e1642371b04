// What is sent for a paragraph: the white space trimmed, line breaks removed or turned into one
// space between words of a language that spaces them.
#include "service/SentText.h"

#include <QTest>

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
        << QString::fromUtf8("\u200b") << QString::fromUtf8("\u200b");
    QTest::newRow("inner tab kept") << "a\tb"
                                    << "a\tb";
}

// A line break inside a paragraph: between words of a language that spaces them it becomes
// one space, elsewhere it goes without trace.
void TestSentText::lineBreaksInside_data() {
    QTest::addColumn<QString>("paragraph");
    QTest::addColumn<QString>("sent");
    const auto u = [](const char* utf8) {
        return QString::fromUtf8(utf8);
    };

    QTest::newRow("Latin, Latin") << "First line of the address\nSecond line"
                                  << "First line of the address Second line";
    QTest::newRow("Latin, Han") << u("Word\n中文") << u("Word中文");
    QTest::newRow("Han, Latin") << u("中文\nWord") << u("中文Word");
    QTest::newRow("Han, Han") << u("第一行\n第二行") << u("第一行第二行");
    QTest::newRow("space before") << "end \nnext"
                                  << "end next";
    QTest::newRow("space after") << "end\n next"
                                 << "end next";
    QTest::newRow("tab before") << "a\t\nb"
                                << "a\tb";
    QTest::newRow("no-break space before") << u("a\u00a0\nb") << u("a\u00a0b");
    QTest::newRow("ideographic space before") << u("a\u3000\nb") << u("a\u3000b");
    QTest::newRow("digits") << "12\n34"
                            << "12 34";
    QTest::newRow("ASCII punctuation") << "end.\nNext"
                                       << "end. Next";
    QTest::newRow("Cyrillic") << u("Привет\nмир") << u("Привет мир");
    QTest::newRow("Greek, Latin") << u("αβγ\nabc") << u("αβγ abc");
    QTest::newRow("hiragana, katakana") << u("ひらがな\nカタカナ") << u("ひらがなカタカナ");
    QTest::newRow("prolonged sound mark") << u("データー\nx") << u("データーx");
    QTest::newRow("kana, Latin") << u("です\nOK") << u("ですOK");
    QTest::newRow("hangul") << u("한국어\n문장") << u("한국어문장");
    QTest::newRow("bopomofo") << u("ㄅ\nㄆ") << u("ㄅㄆ");
    QTest::newRow("ideographic full stop") << u("结束。\nNext") << u("结束。Next");
    QTest::newRow("full-width comma") << u("a，\nb") << u("a，b");
    QTest::newRow("full-width Latin letters") << u("Ｅｎｄ\nnext") << u("Ｅｎｄnext");
    QTest::newRow("half-width katakana") << u("ｶﾀｶﾅ\nx") << u("ｶﾀｶﾅx");
    QTest::newRow("CJK compatibility square") << u("5㎡\nx") << u("5㎡x");
    QTest::newRow("emoji, Latin") << u("end😀\nnext") << u("end😀 next");
    QTest::newRow("emoji, Han") << u("😀\n中文") << u("😀中文");
    QTest::newRow("extension B before") << u("𠀀\nWord") << u("𠀀Word");
    QTest::newRow("extension B after") << u("Word\n𠀀") << u("Word𠀀");
    QTest::newRow("several newlines, Latin") << "one\n\n\ntwo"
                                             << "one two";
    QTest::newRow("several newlines, Han") << u("一\n\n二") << u("一二");
    QTest::newRow("two breaks, one space each") << "a\nb\nc"
                                                << "a b c";
    QTest::newRow("leading and trailing newlines") << "\nword\n"
                                                   << "word";
    QTest::newRow("newlines alone") << "\n\n"
                                    << "";
    // The service may cut a query at any line end and answer each part: they go as spaces.
    QTest::newRow("CR LF") << "one\r\ntwo"
                           << "one two";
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
