/*
 * Feeds lists of texts to a ParagraphBatcher with a limit of 4900 bytes and checks where it cuts
 * them. Each data row gives the texts, the batches that add() hands back along the way and what
 * takeRest() yields at the end. A text that doesn't fit makes add() return the batch collected so
 * far, and the text itself starts the next one.
 */
#include "job/ParagraphBatcher.h"

#include <QTest>

using Batches = QList<QStringList>;

class TestParagraphBatcher : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void batchesStayUnderTheLimit_data();
    void batchesStayUnderTheLimit();
};

void TestParagraphBatcher::batchesStayUnderTheLimit_data() {
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<Batches>("flushed");
    QTest::addColumn<QStringList>("rest");

    const QString a(100, 'a'), b(200, 'b');
    QTest::newRow("under the limit: one final batch")
        << QStringList{a, b} << Batches{} << QStringList{a, b};
    const QString half1(2450, 'x'), half2(2450, 'y');
    // 2450 + 2450 = 4900 reaches the limit, so a batch has to stay strictly below it.
    QTest::newRow("exactly 4900 does not fit")
        << QStringList{half1, half2} << Batches{{half1}} << QStringList{half2};
    const QString oneLess(2449, 'y');
    QTest::newRow("4899 fits") << QStringList{half1, oneLess} << Batches{}
                               << QStringList{half1, oneLess};
    const QString huge(5000, 'h');
    // The huge text pushes out the still empty batch, so callers of add() must cope with a batch
    // of no texts.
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
    // Positions are doubled so that they differ from the list index; halving a returned position
    // must lead back to its text.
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
    // Taking the rest also empties the batcher, so a second call finds nothing.
    QCOMPARE(batcher.takeRest().texts, QStringList{});
}

QTEST_APPLESS_MAIN(TestParagraphBatcher)
#include "test_paragraphbatcher.moc"
