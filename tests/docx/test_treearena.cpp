#include "docx/DocxTestUtil.h"
#include "docx/TreeArena.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <cstdlib>

// The memory a large part's tree is parsed into, and documents parsed through it.
class TestTreeArena : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void handsOutItsRegionOnce();
    void largePartsReadAndSaveAsTheyAre_data();
    void largePartsReadAndSaveAsTheyAre();

private:
    QTemporaryDir m_dir;
};

void TestTreeArena::handsOutItsRegionOnce() {
    void* heap = std::malloc(64);
    const void* first = nullptr;
    {
        TreeArena arena(64 * 1024);
        QVERIFY(arena.active());
        arena.start();
        first = arena.allocate(100);
        void* second = arena.allocate(32 * 1024);
        QVERIFY(first && second);
        QCOMPARE(reinterpret_cast<uintptr_t>(second) % 16, uintptr_t(0));
        QVERIFY(static_cast<const char*>(second) >= static_cast<const char*>(first) + 100);
        QVERIFY(TreeArena::owns(first));
        QVERIFY(TreeArena::owns(second));
        QVERIFY(!TreeArena::owns(heap));
        // Full: the caller goes to the heap instead.
        QVERIFY(arena.allocate(64 * 1024) == nullptr);
        arena.finish();
    }
    QVERIFY(!TreeArena::owns(first)); // gone with its arena, so free() is used again
    std::free(heap);
}

void TestTreeArena::largePartsReadAndSaveAsTheyAre_data() {
    QTest::addColumn<QString>("paragraph");
    QTest::addColumn<int>("count");
    // About three times its markup: the tree fits in the arena.
    QTest::newRow("formatted runs")
        << R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Paragraph %1 with some text</w:t></w:r></w:p>)"
        << 15000;
    // Ten times its markup: the arena fills and the heap takes the rest of the tree.
    QTest::newRow("empty paragraphs beyond the arena") << "<w:p/>" << 180000;
}

// Every text read back exactly, and the written-back copy too: pages are faulted in on
// other threads while the inflater and the parser write to them, and the tree's memory
// comes from two places.
void TestTreeArena::largePartsReadAndSaveAsTheyAre() {
    QFETCH(QString, paragraph);
    QFETCH(int, count);
    QString body;
    for (int i = 0; i < count; ++i)
        body += paragraph.contains("%1") ? paragraph.arg(i) : paragraph;
    const QString expected = QStringLiteral("Paragraph %1 with some text");
    const bool withText = paragraph.contains("%1");

    WordDocument document;
    QCOMPARE(openBody(&document, body), QString());
    QVERIFY(DocxBuilder::documentXml(body).size() > 1024 * 1024); // large enough for an arena
    int i = 0;
    for (Paragraph p : document.paragraphs()) {
        QCOMPARE(p.text(), withText ? expected.arg(i) : QString());
        p.replaceText(QStringLiteral("译文 %1").arg(i));
        ++i;
    }
    QCOMPARE(i, count);

    const QString path = m_dir.filePath(QStringLiteral("large.docx"));
    QString error;
    QVERIFY2(document.save(path, &error), qPrintable(error));
    const QStringList texts = DocxBuilder::paragraphTexts(path);
    QCOMPARE(texts.size(), count);
    for (int k = 0; k < count; k += 997)
        QCOMPARE(texts.at(k), QStringLiteral("译文 %1").arg(k));
    QCOMPARE(texts.last(), QStringLiteral("译文 %1").arg(count - 1));
}

QTEST_GUILESS_MAIN(TestTreeArena)
#include "test_treearena.moc"
