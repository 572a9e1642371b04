#include "job/ParagraphBatcher.h"

#include <QTest>

using Batches = QList<QStringList>;

class TestParagraphBatcher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void batchesStayUnderTheLimit_data();
    void batchesStayUnderTheLimit();
    void cleanText_data();
    void cleanText();
    void lineBreaksInside_data();
    void lineBreaksInside();
};

void TestParagraphBatcher::batchesStayUnderTheLimit_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<Batches>("flushed");
    QTest::addColumn<QStringList>("rest");

    const QString a(100, 'a'), b(200, 'b');
    QTest::newRow("under the limit: one final batch")
        << QStringList{a, b} << Batches{} << QStringList{a, b};
    const QString half1(2450, 'x'), half2(2450, 'y');
    QTest::newRow("exactly 4900 does not fit")
        << QStringList{half1, half2} << Batches{{half1}} << QStringList{half2};
    const QString oneLess(2449, 'y');
    QTest::newRow("4899 fits") << QStringList{half1, oneLess} << Batches{}
                               << QStringList{half1, oneLess};
    const QString huge(5000, 'h');
    QTest::newRow("first text over the limit flushes an empty batch")
        << QStringList{huge, "tail"} << Batches{{}, {huge}} << QStringList{"tail"};
    const QString limit(4900, 'l');
    QTest::newRow("long text after others travels alone")
        << QStringList{"head", limit, "tail"} << Batches{{"head"}, {limit}} << QStringList{"tail"};
    const QString t1(3000, '1'), t2(3000, '2'), t3(3000, '3');
    QTest::newRow("three batches")
        << QStringList{t1, t2, t3} << Batches{{t1}, {t2}} << QStringList{t3};
    const QString chinese(1633, QChar(0x4E2D)); // 1633 * 3 = 4899 bytes
    QTest::newRow("a Chinese character counts 3 bytes")
        << QStringList{chinese, "a"} << Batches{{chinese}} << QStringList{"a"};
}

void TestParagraphBatcher::batchesStayUnderTheLimit() {
    QFETCH(QStringList, texts);
    QFETCH(Batches, flushed);
    QFETCH(QStringList, rest);

    ParagraphBatcher batcher(4900);
    Batches got;
    for (int i = 0; i < texts.size(); ++i) {
        if (auto batch = batcher.add(i * 2, texts[i])) {
            QCOMPARE(batch->paragraphs.size(), batch->texts.size());
            for (int k = 0; k < batch->texts.size(); ++k)
                QCOMPARE(texts.at(batch->paragraphs[k] / 2), batch->texts[k]);
            got << batch->texts;
        }
    }
    QCOMPARE(got, flushed);
    const ParagraphBatcher::Batch last = batcher.takeRest();
    QCOMPARE(last.texts, rest);
    QCOMPARE(batcher.takeRest().texts, QStringList{});
}

void TestParagraphBatcher::cleanText_data() {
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
void TestParagraphBatcher::lineBreaksInside_data() {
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
    QTest::newRow("CR LF: the CR stays and keeps the words apart") << "one\r\ntwo"
                                                                   << "one\rtwo";
}

void TestParagraphBatcher::lineBreaksInside() {
    QFETCH(QString, paragraph);
    QFETCH(QString, sent);
    QCOMPARE(ParagraphBatcher::cleanText(paragraph), sent);
}

void TestParagraphBatcher::cleanText() {
    QFETCH(QString, paragraph);
    QFETCH(QString, sent);
    QCOMPARE(ParagraphBatcher::cleanText(paragraph), sent);
}

QTEST_APPLESS_MAIN(TestParagraphBatcher)
#include "test_paragraphbatcher.moc"
