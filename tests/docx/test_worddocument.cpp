/*
 * Builds .docx packages in memory, opens them through WordDocument and checks which paragraphs
 * come back, what parsing is refused, and what a save writes. A test opens the package with
 * openData or the openBody helper, then reads or edits the text through Paragraph or Unit objects.
 * Order matters: setTreeLimit comes before openData, and openStories, which brings in parts such
 * as headers, comes after it. The tests share m_dir, renewed for each run, and pugixml's
 * process-wide allocation functions, which one test replaces while it runs.
 */
#include "docx/DocxTestUtil.h"
#include "docx/TranslationUnits.h"
#include "docx/XmlParseBudget.h"
#include "support/FailureSentence.h"

#include <QTemporaryDir>
#include <QtTest>

#include <pugixml.hpp>

#include <cstdlib>

namespace {

QString wordDocument(const QString& prefix, const QString& namespaceDeclaration) {
    const QString p = prefix.isEmpty() ? QString() : prefix + QLatin1Char(':');
    return QStringLiteral(
               R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
               R"(<%1document %2="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
               R"(<%1body><%1p><%1r><%1t>one</%1t><%1tab/><%1t>two</%1t></%1r></%1p>)"
               R"(<%1tbl><%1tr><%1tc><%1p><%1r><%1t>cell</%1t></%1r></%1p></%1tc></%1tr></%1tbl>)"
               R"(</%1body></%1document>)")
        .arg(p, namespaceDeclaration);
}

// Takes bytes rather than a QString so that a test controls the encoding and byte order mark of
// the main part.
QByteArray withMainPart(const QByteArray& xml) {
    return DocxBuilder::build({}, {{"word/document.xml", xml}});
}

} // namespace

// Which paragraphs a document's main part yields, under which prefixes, and what parsing
// it may cost.
class TestWordDocument : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    // Qt Test runs a slot once for each row its _data slot adds; the names given to QFETCH must
    // match the columns added there.
    void bodyParagraphsAreDirectChildrenOfBody();
    void otherNamespacePrefixes_data();
    void otherNamespacePrefixes();
    void aSecondPrefixInOneBody_data();
    void aSecondPrefixInOneBody();
    void treeLimit_data();
    void treeLimit();
    void storiesShareTheLimit_data();
    void storiesShareTheLimit();
    void parseBudgetHoldsTheParseOnly();
    void saveWritesUtf8_data();
    void saveWritesUtf8();
    void largePartsReadAndSaveAsTheyAre_data();
    void largePartsReadAndSaveAsTheyAre();

private:
    // Usable only once init() has run, since m_dir is null until then.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function and each data row. Replacing m_dir deletes the
// previous directory with its files, so a run cannot read an out.docx left by an earlier one.
void TestWordDocument::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestWordDocument::bodyParagraphsAreDirectChildrenOfBody() {
    // Five paragraphs sit directly under the body; the rest are wrapped in a table, a nested
    // table, a content control, custom XML or a text box. A walk that descends into one of these
    // adds its text to the list and fails the comparison.
    const QString body =
        DocxBuilder::paragraph("first") + "<w:p/>" +
        R"(<w:tbl><w:tblPr/><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p>)"
        R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>nested cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>)" +
        R"(<w:sdt><w:sdtPr/><w:sdtContent><w:p><w:r><w:t>control</w:t></w:r></w:p></w:sdtContent></w:sdt>)" +
        R"(<w:customXml w:element="c"><w:p><w:r><w:t>custom</w:t></w:r></w:p></w:customXml>)" +
        "<w:p>" + run("with box ") + kTextBoxWithFallback + "</w:p>" +
        R"(<w:p><w:r><w:t>with note</w:t></w:r><w:r><w:footnoteReference w:id="1"/></w:r></w:p>)" +
        DocxBuilder::paragraph("last");
    // Text in other parts of the package must stay out of the body's list too, even the note that
    // a body paragraph refers to.
    const QMap<QString, QByteArray> parts = {
        {"word/header1.xml",
         R"(<w:hdr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:p><w:r><w:t>header</w:t></w:r></w:p></w:hdr>)"},
        {"word/footer1.xml",
         R"(<w:ftr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:p><w:r><w:t>footer</w:t></w:r></w:p></w:ftr>)"},
        {"word/footnotes.xml",
         R"(<w:footnotes xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:footnote w:id="1">)"
         R"(<w:p><w:r><w:t>note</w:t></w:r></w:p></w:footnote></w:footnotes>)"},
    };

    WordDocument document;
    QCOMPARE(openBody(&document, body, parts), QString());
    QStringList texts;
    for (const Paragraph& paragraph : document.bodyParagraphs())
        texts << paragraph.text();
    // The empty paragraph keeps its place as "", and neither the text box nor the footnote
    // reference adds to the text of the paragraph holding it.
    QCOMPARE(texts, QStringList({"first", "", "with box ", "with note", "last"}));
    // Walked in place, the same paragraphs.
    QStringList walked;
    for (const Paragraph paragraph : document.paragraphs())
        walked << paragraph.text();
    QCOMPARE(walked, texts);
}
void TestWordDocument::otherNamespacePrefixes_data() {
    QTest::addColumn<QString>("mainPart");
    QTest::newRow("prefix x") << wordDocument("x", "xmlns:x");
    QTest::newRow("default namespace") << wordDocument("", "xmlns");
}
void TestWordDocument::otherNamespacePrefixes() {
    QFETCH(QString, mainPart);

    WordDocument document;
    QString error;
    QVERIFY2(succeeded(document.openData(
                           DocxBuilder::build({}, {{"word/document.xml", mainPart.toUtf8()}})),
                       &error),
             qPrintable(error));
    const QVector<Paragraph> paragraphs = document.bodyParagraphs();
    // One, not two: the other paragraph is in a table cell.
    QCOMPARE(paragraphs.size(), 1);
    // The tab element between the two text elements reads as a tab character.
    QCOMPARE(paragraphs.first().text(), QStringLiteral("one\ttwo"));

    // Write-back uses the document's own prefix, so the text reads back.
    Paragraph paragraph = paragraphs.first();
    // A translation is appended after a line break within the same paragraph, whereas replaceText
    // below drops both the source and that translation.
    paragraph.appendTranslation("un");
    QCOMPARE(paragraph.text(), QStringLiteral("one\ttwo\nun"));
    paragraph.replaceText("deux");
    QCOMPARE(paragraph.text(), QStringLiteral("deux"));
}

void TestWordDocument::aSecondPrefixInOneBody_data() {
    QTest::addColumn<bool>("wholeDocument");
    QTest::newRow("the body") << false;
    QTest::newRow("the whole document") << true;
}
// Paragraphs are found by namespace, whatever prefix each writes: both scopes walk the same.
void TestWordDocument::aSecondPrefixInOneBody() {
    QFETCH(bool, wholeDocument);
    WordDocument document;
    // The third paragraph rebinds w to another namespace for itself, so it looks like its
    // neighbours but must be skipped; the second uses x for the right namespace and must be found.
    QCOMPARE(
        openBody(
            &document,
            DocxBuilder::paragraph("First") +
                R"(<x:p xmlns:x="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                R"(<x:r><x:t>Second</x:t></x:r></x:p>)"
                R"(<w:p xmlns:w="urn:other"><w:r><w:t>Foreign</w:t></w:r></w:p>)" +
                DocxBuilder::paragraph("Third")),
        QString());
    QString error;
    // For the body row the left side is already true, so openStories is not called.
    QVERIFY2(!wholeDocument || succeeded(document.openStories(), &error), qPrintable(error));
    QStringList texts;
    for (TranslationUnits::Unit unit : TranslationUnits(document, wholeDocument)) {
        // The text is recorded before the edit, so texts holds the source and the second walk
        // below shows what was written.
        texts << unit.text();
        unit.replaceText("[en] " + unit.text());
    }
    QCOMPARE(texts, QStringList({"First", "Second", "Third"}));
    QStringList written;
    for (const Paragraph paragraph : document.paragraphs())
        written << paragraph.text();
    QCOMPARE(written, QStringList({"[en] First", "[en] Second", "[en] Third"}));
}

void TestWordDocument::treeLimit_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("opens");

    const qint64 limit = 1024 * 1024;
    // Repeats a unit as often as nodes of nodeBytes fit in the given bytes, rounded down. With
    // limit / 2, one node per unit comes to about half the limit.
    const auto repeated = [](const QString& unit, qint64 bytes) {
        return unit.repeated(int(bytes / XmlParseBudget::nodeBytes));
    };
    // A node per unit: the estimate sees what the tree will cost.
    QTest::newRow("empty paragraphs within the limit") << repeated("<w:p/>", limit / 2) << true;
    // A quarter more nodes than the limit has room for.
    QTest::newRow("empty paragraphs over the limit") << repeated("<w:p/>", limit * 5 / 4) << false;
    // The elements alone would take half the limit, so this row is refused only if attributes are
    // counted as well.
    QTest::newRow("attributes over the limit")
        << repeated(R"(<w:p w:a="" w:b="" w:c=""/>)", limit / 2) << false;
    // Two nodes per unit, the estimate counts one: the parser meets the limit.
    QTest::newRow("text between paragraphs over the limit")
        << repeated("<w:p/>x", limit * 3 / 4) << false;
}
void TestWordDocument::treeLimit() {
    QFETCH(QString, body);
    QFETCH(bool, opens);

    WordDocument document;
    // Must precede openData, which parses the main part under this limit.
    document.setTreeLimit(1024 * 1024);
    QString error;
    QCOMPARE(succeeded(document.openData(DocxBuilder::build(body)), &error), opens);
    if (opens) {
        // Counting "<w:p" gives the number of paragraphs only because the row that opens contains
        // nothing but <w:p/>; a <w:pPr> would match too.
        QCOMPARE(document.bodyParagraphs().size(), body.count("<w:p"));
        QVERIFY2(succeeded(document.save(path("out.docx")), &error), qPrintable(error));
    } else {
        // The message is the same whether the estimate or the parser hits the limit, and a refused
        // document exposes no paragraphs.
        QCOMPARE(error, QStringLiteral("正文元素过多：解析所需内存超过 1 MiB 的上限"));
        QVERIFY(document.bodyParagraphs().isEmpty());
    }
}
void TestWordDocument::storiesShareTheLimit_data() {
    QTest::addColumn<double>("share"); // of the limit, each of the main part and the header
    QTest::addColumn<bool>("opens");
    // Two parts at 0.4 come to 0.8 of the limit; at 0.6 they come to 1.2, though either would pass
    // alone.
    QTest::newRow("both within it") << 0.4 << true;
    QTest::newRow("each within it, together over it") << 0.6 << false;
}
// The main part and the other parts of the text are held to one limit: a document cannot
// multiply it by its number of headers.
void TestWordDocument::storiesShareTheLimit() {
    QFETCH(double, share);
    QFETCH(bool, opens);
    const qint64 limit = 1024 * 1024;
    const QString paragraphs =
        QStringLiteral("<w:p/>").repeated(int(limit * share / XmlParseBudget::nodeBytes));
    const QByteArray header = QStringLiteral("<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/"
                                             "wordprocessingml/2006/main\">%1</w:hdr>")
                                  .arg(paragraphs)
                                  .toUtf8();
    WordDocument document;
    document.setTreeLimit(limit);
    QString error;
    // Succeeds in both rows, as the main part by itself stays below the limit. The header counts
    // only once openStories parses it.
    QVERIFY2(
        succeeded(document.openData(DocxBuilder::build(paragraphs, {{"word/header1.xml", header}})),
                  &error),
        qPrintable(error));
    QCOMPARE(succeeded(document.openStories(), &error), opens);
    // On success the units cover the main part and the header, hence twice the count. On refusal
    // the error names the part that did not fit.
    if (opens)
        QCOMPARE(document.units().size(), 2 * paragraphs.count("<w:p"));
    else
        QCOMPARE(error,
                 QStringLiteral("word/header1.xml 元素过多：全文解析所需内存超过 1 MiB 的上限"));
}
// The budget holds the parse only, on top of whatever pugixml allocates with, and leaves
// pugixml as it found it.
void TestWordDocument::parseBudgetHoldsTheParseOnly() {
    // Static, so the lambda can use it without a capture; a capturing lambda would not convert to
    // the plain function pointer pugixml takes.
    static int counted = 0;
    const auto counting = [](size_t size) {
        ++counted;
        return std::malloc(size);
    };
    const pugi::allocation_function allocator = pugi::get_memory_allocation_function();
    const pugi::deallocation_function deallocator = pugi::get_memory_deallocation_function();
    pugi::set_memory_management_functions(counting, &std::free);
    bool refused = false;
    {
        // The inner scope destroys the document while std::free is still installed, so its memory
        // goes back through the partner of the malloc it came from.
        WordDocument document;
        document.setTreeLimit(1024 * 1024);
        QString error;
        // Past the limit that the estimate does not see: the parser meets it.
        const QString body = QString("<w:p/>x").repeated(1024 * 1024 * 3 / 4 / 64);
        // 1024 * 1024 * 3 / 4 / 64 makes 12288 units, each an element plus a text node. The result
        // is kept in a variable and checked after the allocation functions are restored.
        refused = !succeeded(document.openData(DocxBuilder::build(body)), &error);
        // The same document then opens a tiny body, so what the refused parse used up must not
        // count against the next one.
        QVERIFY(
            succeeded(document.openData(DocxBuilder::build(DocxBuilder::paragraph("a"))), &error));
    }
    // Read before the restore below, which would otherwise hide a function left behind by the
    // parse.
    const pugi::allocation_function after = pugi::get_memory_allocation_function();
    pugi::set_memory_management_functions(allocator, deallocator);
    // A failing QVERIFY returns from the function at once, so these three checks wait until the
    // original functions are back.
    QVERIFY(refused);
    QVERIFY(counted > 0);
    QVERIFY(after == pugi::allocation_function(counting));
}
void TestWordDocument::saveWritesUtf8_data() {
    QTest::addColumn<QByteArray>("mainPart");
    const QString xml = QString::fromUtf8(DocxBuilder::documentXml(DocxBuilder::paragraph("中文")));
    QString utf16Xml = xml;
    // The declaration has to match the new encoding, since the row is meant to be a consistent
    // UTF-16 document.
    utf16Xml.replace("encoding=\"UTF-8\"", "encoding=\"UTF-16\"");
    QByteArray utf16("\xFF\xFE");
    // utf16() yields units in host byte order, which the FF FE mark describes on a little-endian
    // host. The length is passed explicitly because ASCII characters contain zero bytes that would
    // end a C string.
    utf16 += QByteArray(reinterpret_cast<const char*>(utf16Xml.utf16()), utf16Xml.size() * 2);
    QTest::newRow("UTF-16 with byte order mark") << utf16;
    QTest::newRow("UTF-8 with byte order mark") << "\xEF\xBB\xBF" + xml.toUtf8();
}
// Both rows carry the same document in different encodings, so one expected byte sequence serves
// for both.
void TestWordDocument::saveWritesUtf8() {
    QFETCH(QByteArray, mainPart);

    WordDocument document;
    QString error;
    QVERIFY2(succeeded(document.openData(withMainPart(mainPart)), &error), qPrintable(error));
    QCOMPARE(document.bodyParagraphs().first().text(), QStringLiteral("中文"));
    QVERIFY2(succeeded(document.save(path("out.docx")), &error), qPrintable(error));
    // No byte order mark, and a declaration that says what the bytes are.
    QCOMPARE(DocxBuilder::readEntry(path("out.docx"), "word/document.xml"),
             DocxBuilder::documentXml(DocxBuilder::paragraph("中文")));
}

void TestWordDocument::largePartsReadAndSaveAsTheyAre_data() {
    QTest::addColumn<QString>("paragraph");
    QTest::addColumn<int>("count");
    QTest::newRow("formatted runs")
        << R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Paragraph %1 with some text</w:t></w:r></w:p>)"
        << 15000;
    // Six characters times 180000 is 1,080,000, just above the 1,048,576 the test requires; fewer
    // than about 174,700 repeats would fail that check.
    QTest::newRow("empty paragraphs") << "<w:p/>" << 180000;
}

// Parts of several MiB: every text read back exactly, and the written-back copy too.
void TestWordDocument::largePartsReadAndSaveAsTheyAre() {
    QFETCH(QString, paragraph);
    QFETCH(int, count);
    QString body;
    // The check spares the plain row a call to arg() with no place marker, for which Qt prints a
    // warning.
    for (int i = 0; i < count; ++i)
        body += paragraph.contains("%1") ? paragraph.arg(i) : paragraph;
    const QString expected = QStringLiteral("Paragraph %1 with some text");
    const bool withText = paragraph.contains("%1");

    WordDocument document;
    QCOMPARE(openBody(&document, body), QString());
    QVERIFY(DocxBuilder::documentXml(body).size() > 1024 * 1024);
    int i = 0;
    for (Paragraph p : document.paragraphs()) {
        // Comparing against the running index also proves the order. A null QString equals an
        // empty one, so it suits the paragraphs without text.
        QCOMPARE(p.text(), withText ? expected.arg(i) : QString());
        // Edits happen during the walk, so replacing a paragraph's content, or giving an empty one
        // its first text, must not disturb the step to the next.
        p.replaceText(QStringLiteral("译文 %1").arg(i));
        ++i;
    }
    QCOMPARE(i, count);

    const QString out = path(QStringLiteral("large.docx"));
    QString error;
    QVERIFY2(succeeded(document.save(out), &error), qPrintable(error));
    const QStringList texts = DocxBuilder::paragraphTexts(out);
    // Checked before at() and last() below, which need the entries to exist.
    QCOMPARE(texts.size(), count);
    // A stride of 997 samples 16 of the 15000 paragraphs and 181 of the 180000. It stops short of
    // the end, at 14955 in the first case, so the last paragraph gets its own check.
    for (int k = 0; k < count; k += 997)
        QCOMPARE(texts.at(k), QStringLiteral("译文 %1").arg(k));
    QCOMPARE(texts.last(), QStringLiteral("译文 %1").arg(count - 1));
}

// Runs the tests under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestWordDocument)
#include "test_worddocument.moc"
