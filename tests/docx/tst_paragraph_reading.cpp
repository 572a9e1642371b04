/*
 * Checks what text a paragraph of a Word document yields and which paragraphs count as the body's.
 * Snippets of WordprocessingML are wrapped into a document, opened as a WordDocument, and the
 * resulting Paragraph objects are compared with the expected strings. The data-driven cases give
 * one paragraph's content per row, and the other tests vary the structure around the paragraphs or
 * the namespace prefix. The last test also writes to a paragraph and reads it again.
 */
#include "DocxTestUtil.h"

#include <QtTest>

namespace {

// The box holds its text twice, once in mc:Choice and once in mc:Fallback, each in a w:p nested
// inside the run. A reader that descended into either branch would show "boxed" in the results.
const QString kTextBox = QStringLiteral(
    R"(<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor><wp:docPr id="1" name="Box"/>)"
    R"(<a:graphic><a:graphicData><wps:wsp><wps:txbx><w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r></w:p>)"
    R"(</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>)"
    R"(<mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r></w:p>)"
    R"(</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>)");

// The name and the alt text are attributes and there is no w:t at all, so this run must contribute
// nothing.
const QString kInlinePicture = QStringLiteral(
    R"(<w:r><w:drawing><wp:inline><wp:docPr id="2" name="Picture" descr="alt text"/><a:graphic>)"
    R"(<a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="image1"/></pic:blipFill></pic:pic>)"
    R"(</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)");

// The text goes in unescaped, so callers must pass valid XML character data. xml:space="preserve"
// marks edge spaces as significant, which rows such as "See " rely on.
QString run(const QString& text) {
    return QStringLiteral(R"(<w:r><w:t xml:space="preserve">%1</w:t></w:r>)").arg(text);
}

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

} // namespace

// Qt Test runs each private slot as a test, except those ending in _data, which supply the rows
// for the slot of the same name without the suffix.
class ParagraphReadingTest : public QObject {
    Q_OBJECT

private slots:
    void text_data();
    void text();
    void bodyParagraphsAreDirectChildrenOfBody();
    void otherNamespacePrefixes_data();
    void otherNamespacePrefixes();
};

void ParagraphReadingTest::text_data() {
    QTest::addColumn<QString>("content"); // inside <w:p>
    QTest::addColumn<QString>("expected");

    QTest::newRow("formatted runs")
        << R"(<w:r><w:rPr><w:b/></w:rPr><w:t>Hello</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t xml:space="preserve"> world </w:t></w:r>)"
        << "Hello world ";
    QTest::newRow("escaped characters")
        << R"(<w:r><w:t>a &amp; b &lt;c&gt; &quot;d&quot;</w:t></w:r>)"
        << "a & b <c> \"d\"";
    QTest::newRow("hyperlink")
        << run("See ") +
               R"(<w:hyperlink r:id="rId9"><w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr><w:t>here</w:t></w:r></w:hyperlink>)" +
               run(".")
        << "See here.";
    QTest::newRow("simple field")
        << run("Page ") + R"(<w:fldSimple w:instr=" PAGE "><w:r><w:t>3</w:t></w:r></w:fldSimple>)"
        << "Page 3";
    // Only the run between "separate" and "end" holds a w:t. The instruction sits in w:instrText
    // and must not leak into the result.
    QTest::newRow("complex field: instruction is not text")
        << R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> DATE </w:instrText></w:r>)"
           R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>today</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)"
        << "today";
    QTest::newRow("smart tag")
        << R"(<w:smartTag w:uri="urn:x" w:element="City"><w:smartTagPr><w:attr w:name="n" w:val="v"/></w:smartTagPr>)"
           R"(<w:r><w:t>Paris</w:t></w:r></w:smartTag>)"
        << "Paris";
    // The moved-away run uses an ordinary w:t, unlike the deletion with its w:delText, so it has
    // to be skipped because of its w:moveFrom wrapper. What remains is "keep " + "new" + "!".
    QTest::newRow("tracked changes: inserted is text, deleted is not")
        << run("keep ") +
               R"(<w:ins w:id="1" w:author="A"><w:r><w:t>new</w:t></w:r></w:ins>)"
               R"(<w:del w:id="2" w:author="A"><w:r><w:delText>old</w:delText></w:r></w:del>)"
               R"(<w:moveFrom w:id="3" w:author="A"><w:r><w:t>moved away</w:t></w:r></w:moveFrom>)"
               R"(<w:moveTo w:id="4" w:author="A"><w:r><w:t>!</w:t></w:r></w:moveTo>)"
        << "keep new!";
    // Five wrappers surround the first run, so the reader has to descend through any mix of them.
    // The alias in w:sdtPr is a property and not text.
    QTest::newRow("nested wrappers")
        << R"(<w:customXml w:element="x"><w:smartTag w:element="y"><w:hyperlink w:anchor="a"><w:ins w:id="1" w:author="A">)"
           R"(<w:fldSimple w:instr=" REF a "><w:r><w:t>deep</w:t></w:r></w:fldSimple></w:ins></w:hyperlink></w:smartTag></w:customXml>)"
           R"(<w:sdt><w:sdtPr><w:alias w:val="Name"/></w:sdtPr><w:sdtContent><w:r><w:t xml:space="preserve"> control</w:t></w:r></w:sdtContent></w:sdt>)"
        << "deep control";
    // A w:br without a type, one of type textWrapping and a w:cr each read as a newline, and the
    // trailing break is kept.
    QTest::newRow("breaks and tabs")
        << R"(<w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/><w:t>c</w:t><w:tab/><w:t>d</w:t><w:br w:type="textWrapping"/></w:r>)"
        << "a\nb\nc\td\n";
    QTest::newRow("page and column breaks are layout")
        << R"(<w:r><w:t>a</w:t><w:br w:type="page"/><w:t>b</w:t><w:br w:type="column"/></w:r>)"
        << "ab";
    // w:tab names both a tab stop definition and a tab character. Only the one inside the run
    // counts, giving one tab and not three.
    QTest::newRow("tab stops in paragraph properties")
        << R"(<w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/><w:tab w:val="right" w:pos="9000"/></w:tabs>)"
           R"(<w:rPr><w:b/></w:rPr></w:pPr><w:r><w:tab/><w:t>x</w:t></w:r>)"
        << "\tx";
    // The non-breaking hyphen becomes U+2011, whereas the soft hyphen adds nothing.
    QTest::newRow("non-breaking hyphen")
        << R"(<w:r><w:t>e</w:t><w:noBreakHyphen/><w:t>mail</w:t><w:softHyphen/></w:r>)"
        << QStringLiteral("e\u2011mail");
    QTest::newRow("text box content is not read")
        << run("before ") + kTextBox + run("after") << "before after";
    QTest::newRow("inline picture has no text") << run("see ") + kInlinePicture << "see ";
    QTest::newRow("bookmarks, comments, notes, proofing")
        << R"(<w:bookmarkStart w:id="0" w:name="b"/><w:commentRangeStart w:id="1"/><w:proofErr w:type="spellStart"/>)"
           R"(<w:r><w:t>Txet</w:t></w:r><w:proofErr w:type="spellEnd"/><w:bookmarkEnd w:id="0"/><w:commentRangeEnd w:id="1"/>)"
           R"(<w:r><w:commentReference w:id="1"/></w:r><w:r><w:footnoteReference w:id="2"/></w:r>)"
        << "Txet";
    // Tells UTF-8 bytes from UTF-16 units in the length check of text(): three characters of three
    // bytes and two of four make 17 bytes, but only 7 QChars.
    QTest::newRow("Chinese and astral characters")
        << run(QStringLiteral("中文　𠀀😀")) << QStringLiteral("中文　𠀀😀");
    // A paragraph without runs still counts as one paragraph, with empty text and a length of 0.
    QTest::newRow("paragraph properties only") << R"(<w:pPr><w:jc w:val="center"/></w:pPr>)"
                                               << "";
}

void ParagraphReadingTest::text() {
    QFETCH(QString, content);
    QFETCH(QString, expected);

    WordDocument document;
    // openBody() yields an empty string on success, so a failure shows its message in the
    // comparison.
    QCOMPARE(openBody(&document, "<w:p>" + content + "</w:p>"), QString());
    const QVector<Paragraph> paragraphs = document.bodyParagraphs();
    // QCOMPARE leaves the function on a mismatch, which keeps first() below from being called on
    // an empty list.
    QCOMPARE(paragraphs.size(), 1);
    QCOMPARE(paragraphs.first().text(), expected);
    // Measured without being built, the text has the length it has when built.
    QCOMPARE(paragraphs.first().textBytes(), qint64(expected.toUtf8().size()));
}

void ParagraphReadingTest::bodyParagraphsAreDirectChildrenOfBody() {
    // Block-level w:sdt and w:customXml hide their paragraphs from the body list, although the
    // same wrappers inside a paragraph are read through. The empty <w:p/> stays in the list as "".
    const QString body =
        DocxBuilder::paragraph("first") + "<w:p/>" +
        R"(<w:tbl><w:tblPr/><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p>)"
        R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>nested cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:tc></w:tr></w:tbl>)" +
        R"(<w:sdt><w:sdtPr/><w:sdtContent><w:p><w:r><w:t>control</w:t></w:r></w:p></w:sdtContent></w:sdt>)" +
        R"(<w:customXml w:element="c"><w:p><w:r><w:t>custom</w:t></w:r></w:p></w:customXml>)" +
        "<w:p>" + run("with box ") + kTextBox + "</w:p>" +
        R"(<w:p><w:r><w:t>with note</w:t></w:r><w:r><w:footnoteReference w:id="1"/></w:r></w:p>)" +
        DocxBuilder::paragraph("last");
    // Each of these parts has a paragraph of its own, none of which may appear among the body's.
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
    // The comparison covers order as well as content: five direct children of w:body, without
    // cells, controls, header, footer or note.
    QCOMPARE(texts, QStringList({"first", "", "with box ", "with note", "last"}));
    // Walked in place, the same paragraphs.
    QStringList walked;
    for (const Paragraph paragraph : document.paragraphs())
        walked << paragraph.text();
    QCOMPARE(walked, texts);
}

void ParagraphReadingTest::otherNamespacePrefixes_data() {
    QTest::addColumn<QString>("mainPart");
    // The prefix is arbitrary; elements have to be recognised by the namespace it is bound to, not
    // by a literal "w:".
    QTest::newRow("prefix x") << wordDocument("x", "xmlns:x");
    QTest::newRow("default namespace") << wordDocument("", "xmlns");
}

void ParagraphReadingTest::otherNamespacePrefixes() {
    QFETCH(QString, mainPart);

    WordDocument document;
    QString error;
    QVERIFY2(document.openData(DocxBuilder::build({}, {{"word/document.xml", mainPart.toUtf8()}}),
                               &error),
             qPrintable(error));
    const QVector<Paragraph> paragraphs = document.bodyParagraphs();
    // The main part also has a table, whose cell paragraph must stay out under these prefixes too.
    QCOMPARE(paragraphs.size(), 1);
    QCOMPARE(paragraphs.first().text(), QStringLiteral("one\ttwo"));

    // Write-back uses the document's own prefix, so the text reads back.
    Paragraph paragraph = paragraphs.first();
    // The list is const, so writing needs a Paragraph of its own. The translation lands after a
    // newline, behind the untouched original.
    paragraph.appendTranslation("un");
    QCOMPARE(paragraph.text(), QStringLiteral("one\ttwo\nun"));
    // Replacing drops everything read so far, the original with its tab as well as the "un"
    // appended before.
    paragraph.replaceText("deux");
    QCOMPARE(paragraph.text(), QStringLiteral("deux"));
}

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(ParagraphReadingTest)
#include "tst_paragraph_reading.moc"
