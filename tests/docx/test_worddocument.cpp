#include "docx/DocxTestUtil.h"
#include "docx/XmlParseBudget.h"

#include <QTemporaryDir>
#include <QtTest>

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

    void bodyParagraphsAreDirectChildrenOfBody();
    void otherNamespacePrefixes_data();
    void otherNamespacePrefixes();
    void treeLimit_data();
    void treeLimit();
    void saveWritesUtf8_data();
    void saveWritesUtf8();
    void lastSaveWritesTheSame_data();
    void lastSaveWritesTheSame();
    void lastSaveClosesEvenWhenRefused();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestWordDocument::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestWordDocument::bodyParagraphsAreDirectChildrenOfBody() {
    const QString body =
        DocxBuilder::paragraph("first") + "<w:p/>" +
        R"(<w:tbl><w:tblPr/><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p>)"
        R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>nested cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>)" +
        R"(<w:sdt><w:sdtPr/><w:sdtContent><w:p><w:r><w:t>control</w:t></w:r></w:p></w:sdtContent></w:sdt>)" +
        R"(<w:customXml w:element="c"><w:p><w:r><w:t>custom</w:t></w:r></w:p></w:customXml>)" +
        "<w:p>" + run("with box ") + kTextBoxWithFallback + "</w:p>" +
        R"(<w:p><w:r><w:t>with note</w:t></w:r><w:r><w:footnoteReference w:id="1"/></w:r></w:p>)" +
        DocxBuilder::paragraph("last");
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
    QVERIFY2(document.openData(DocxBuilder::build({}, {{"word/document.xml", mainPart.toUtf8()}}),
                               &error),
             qPrintable(error));
    const QVector<Paragraph> paragraphs = document.bodyParagraphs();
    QCOMPARE(paragraphs.size(), 1);
    QCOMPARE(paragraphs.first().text(), QStringLiteral("one\ttwo"));

    // Write-back uses the document's own prefix, so the text reads back.
    Paragraph paragraph = paragraphs.first();
    paragraph.appendTranslation("un");
    QCOMPARE(paragraph.text(), QStringLiteral("one\ttwo\nun"));
    paragraph.replaceText("deux");
    QCOMPARE(paragraph.text(), QStringLiteral("deux"));
}

void TestWordDocument::treeLimit_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("opens");

    const qint64 limit = 1024 * 1024;
    const auto repeated = [](const QString& unit, qint64 bytes) {
        return unit.repeated(int(bytes / XmlParseBudget::nodeBytes));
    };
    // A node per unit: the estimate sees what the tree will cost.
    QTest::newRow("empty paragraphs within the limit") << repeated("<w:p/>", limit / 2) << true;
    QTest::newRow("empty paragraphs over the limit") << repeated("<w:p/>", limit * 5 / 4) << false;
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
    document.setTreeLimit(1024 * 1024);
    QString error;
    QCOMPARE(document.openData(DocxBuilder::build(body), &error), opens);
    if (opens) {
        QCOMPARE(document.bodyParagraphs().size(), body.count("<w:p"));
        QVERIFY2(document.save(path("out.docx"), &error), qPrintable(error));
    } else {
        QCOMPARE(error, QStringLiteral("正文元素过多：解析所需内存超过 1 MiB 的上限"));
        QVERIFY(document.bodyParagraphs().isEmpty());
    }
}
void TestWordDocument::saveWritesUtf8_data() {
    QTest::addColumn<QByteArray>("mainPart");
    const QString xml = QString::fromUtf8(DocxBuilder::documentXml(DocxBuilder::paragraph("中文")));
    QString utf16Xml = xml;
    utf16Xml.replace("encoding=\"UTF-8\"", "encoding=\"UTF-16\"");
    QByteArray utf16("\xFF\xFE");
    utf16 += QByteArray(reinterpret_cast<const char*>(utf16Xml.utf16()), utf16Xml.size() * 2);
    QTest::newRow("UTF-16 with byte order mark") << utf16;
    QTest::newRow("UTF-8 with byte order mark") << "\xEF\xBB\xBF" + xml.toUtf8();
}
void TestWordDocument::saveWritesUtf8() {
    QFETCH(QByteArray, mainPart);

    WordDocument document;
    QString error;
    QVERIFY2(document.openData(withMainPart(mainPart), &error), qPrintable(error));
    QCOMPARE(document.bodyParagraphs().first().text(), QStringLiteral("中文"));
    QVERIFY2(document.save(path("out.docx"), &error), qPrintable(error));
    // No byte order mark, and a declaration that says what the bytes are.
    QCOMPARE(DocxBuilder::readEntry(path("out.docx"), "word/document.xml"),
             DocxBuilder::documentXml(DocxBuilder::paragraph("中文")));
}

enum class WriteBack { None, Single, Bilingual };
Q_DECLARE_METATYPE(WriteBack)

void TestWordDocument::lastSaveWritesTheSame_data() {
    QTest::addColumn<QByteArray>("mainPart");
    QTest::addColumn<WriteBack>("writeBack");
    const QByteArray declaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    const QByteArray root =
        R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
    const QByteArray usual = wordDocument("w", "xmlns:w").toUtf8();
    QTest::newRow("paragraphs and a table") << usual << WriteBack::None;
    QTest::newRow("paragraphs and a table, single-language") << usual << WriteBack::Single;
    QTest::newRow("empty body") << declaration + root + "><w:body/></w:document>"
                                << WriteBack::None;
    QTest::newRow("spaces around everything")
        << declaration + "\n" + root + ">\n <w:body>\n  " + DocxBuilder::paragraph("a").toUtf8() +
               "\n  <w:p/>\n </w:body>\n</w:document>\n"
        << WriteBack::Bilingual;
    // The split is marked by an instruction that must occur nowhere else in what is written
    // around the body's content.
    QTest::newRow("siblings of the body, instructions and comments")
        << declaration + "<!-- <?split0?> -->" + root +
               R"( w:conformance="strict"><w:background w:color="FFFFFF"><?split1?></w:background>)" +
               R"(<w:body w:x="&lt;&amp;&quot;"><?split3?><!-- x -->)" +
               DocxBuilder::paragraph("a").toUtf8() +
               "<w:sectPr/></w:body><w:extra><![CDATA[<?split2?>]]></w:extra></w:document>" +
               "<?after?>"
        << WriteBack::Single;
    QTest::newRow("a carriage return in the text")
        << declaration + root + "><w:body>" + DocxBuilder::paragraph("a&#13;b").toUtf8() +
               "</w:body></w:document>"
        << WriteBack::None;
    // Parts of a MiB and more: the tree lives in an arena, and the text goes back in steps.
    QByteArray large = declaration + root + "><w:body>";
    for (int i = 0; i < 15000; ++i)
        large += QStringLiteral(R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Paragraph %1 </w:t></w:r>)"
                                R"(<w:r><w:t>with some text</w:t></w:r></w:p>)")
                     .arg(i)
                     .toUtf8();
    large += "<w:sectPr/></w:body></w:document>";
    QTest::newRow("large, as it was") << large << WriteBack::None;
    QTest::newRow("large, single-language") << large << WriteBack::Single;
    QTest::newRow("large, bilingual") << large << WriteBack::Bilingual;
}
// The last save of a document writes what a save writes, and leaves the document closed.
void TestWordDocument::lastSaveWritesTheSame() {
    QFETCH(QByteArray, mainPart);
    QFETCH(WriteBack, writeBack);
    const QByteArray package = withMainPart(mainPart);
    const auto written = [&](bool last, qint64 giveBackBytes) {
        WordDocument document;
        QString error;
        if (!document.openData(package, &error))
            return QByteArray();
        document.setGiveBackBytes(giveBackBytes);
        int i = 0;
        for (Paragraph p : document.paragraphs()) {
            const QString translation = QStringLiteral("译文 %1").arg(i++);
            if (writeBack == WriteBack::Single)
                p.replaceText(translation);
            else if (writeBack == WriteBack::Bilingual)
                p.appendTranslation(translation);
        }
        const QString out = path(last ? "last.docx" : "saved.docx");
        if (!(last ? document.saveAndClose(out, &error) : document.save(out, &error)))
            return QByteArray();
        // Closed: nothing left to read or save.
        if (last && (document.paragraphs().begin() != document.paragraphs().end() ||
                     document.save(path("again.docx"), &error)))
            return QByteArray();
        return DocxBuilder::readEntry(out, "word/document.xml");
    };
    const QByteArray saved = written(false, WordDocument::giveBackBytes);
    QVERIFY(!saved.isEmpty());
    // As the job saves, and giving back after every child, so that the small parts do too.
    QCOMPARE(written(true, WordDocument::giveBackBytes), saved);
    QCOMPARE(written(true, 1), saved);
}
void TestWordDocument::lastSaveClosesEvenWhenRefused() {
    WordDocument document;
    QCOMPARE(openBody(&document, DocxBuilder::paragraph("a")), QString());
    QString error;
    QVERIFY(!document.saveAndClose(m_dir->path(), &error)); // a folder
    QVERIFY(!error.isEmpty());
    QVERIFY(!(document.paragraphs().begin() != document.paragraphs().end()));
}

QTEST_GUILESS_MAIN(TestWordDocument)
#include "test_worddocument.moc"
