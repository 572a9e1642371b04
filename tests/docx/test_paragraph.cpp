/*
 * Tests how a Word paragraph is read as plain text and how a translation is written back, either
 * over the text or as a further line under it. Most tests are tables: a data slot gives a fragment
 * of paragraph XML, a translation and the expected result, and the slot of the same name builds a
 * document in memory, edits its first paragraph and compares the XML exactly. Both write-backs
 * share one checker, which also saves and reopens the file. Rows that must not duplicate ids count
 * markers before and after instead. The last test compares the indexed search of a long
 * translation with the plain scan.
 */
#include "docx/DocxTestUtil.h"
#include "docx/Placement.h"
#include "support/FailureSentence.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// The alt text in descr is there to be ignored: the row that uses this picture expects no text
// from it.
const QString kInlinePicture = QStringLiteral(
    R"(<w:r><w:drawing><wp:inline><wp:docPr id="2" name="Picture" descr="alt text"/><a:graphic>)"
    R"(<a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="image1"/></pic:blipFill></pic:pic>)"
    R"(</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)");

// Unlike the picture above, the run has properties of its own, so a write-back that rebuilt the
// run rather than keeping it would show in the compared XML.
const QString kPicture = QStringLiteral(
    R"(<w:r><w:rPr><w:noProof/></w:rPr><w:drawing><wp:inline><wp:docPr id="2" name="Picture"/><a:graphic>)"
    R"(<a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="image1"/></pic:blipFill></pic:pic>)"
    R"(</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)");

// The box holds a whole w:p inside a run of the outer paragraph. Its word "boxed" must survive a
// replacement of the outer text untouched.
const QString kTextBox = QStringLiteral(
    R"(<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor><a:graphic><a:graphicData>)"
    R"(<wps:wsp><wps:txbx><w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r></w:p></w:txbxContent></wps:txbx>)"
    R"(</wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice></mc:AlternateContent></w:r>)");

// Two runs whose formats compete for the translation. " world" is one character longer than
// "Hello" with its space and level with it at five without, and the rows expect the bold red of
// "Hello". The bold in the paragraph properties belongs to the paragraph mark and has to stay
// there.
const QString kFormatted = QStringLiteral(
    R"(<w:pPr><w:pStyle w:val="Heading1"/><w:jc w:val="center"/><w:rPr><w:b/></w:rPr></w:pPr>)"
    R"(<w:r><w:rPr><w:b/><w:color w:val="FF0000"/></w:rPr><w:t>Hello</w:t></w:r>)"
    R"(<w:r><w:rPr><w:i/></w:rPr><w:t xml:space="preserve"> world</w:t></w:r>)");

// The argument is markup, not text: callers pass finished elements such as w:t or w:br, and
// nothing is escaped here.
QString plainRun(const QString& inner) {
    return "<w:r>" + inner + "</w:r>";
}

// The text goes in as it stands, so a row with markup characters has to pass them already escaped,
// as &lt; for <. The attribute keeps spaces at the ends, which XML readers of Word files may
// otherwise drop.
QString t(const QString& text) {
    return QStringLiteral(R"(<w:t xml:space="preserve">%1</w:t>)").arg(text);
}

// A w:t the write-back took over from one without the attribute: none is added where the text
// has no spaces at its ends.
QString bare(const QString& text) {
    return QStringLiteral("<w:t>%1</w:t>").arg(text);
}

// A strict XML 1.0 reader: Word refuses a part that this rejects.
QString xmlError(const QByteArray& xml) {
    // Malformed input also ends the loop, since atEnd() turns true once an error is raised. An
    // empty return value therefore means that the whole part was read without one.
    QXmlStreamReader reader(xml);
    while (!reader.atEnd())
        reader.readNext();
    return reader.hasError() ? reader.errorString() : QString();
}

} // namespace

// A paragraph's text as read, and the two write-backs.
class TestParagraph : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs the private slots as tests and calls the slot with the _data suffix first, to
    // fill the rows. A renamed test needs its data slot renamed with it, or QFETCH finds no data.
    void text_data();
    void text();
    void appendTranslation_data();
    void appendTranslation();
    void replaceText_data();
    void replaceText();
    void fieldsStayWhole_data();
    void fieldsStayWhole();
    void bilingualLineCopiesNoId_data();
    void bilingualLineCopiesNoId();
    void reopenedControlGetsFreshId();
    void invalidXmlCharactersAreDropped_data();
    void invalidXmlCharactersAreDropped();
    void deepNestingIsRemoved_data();
    void deepNestingIsRemoved();
    void longTranslationIsSearchedAsAShortOne_data();
    void longTranslationIsSearchedAsAShortOne();

private:
    // Applies the write-back, checks the paragraph's XML and text, then saves,
    // reopens and checks that the saved paragraph reads the same.
    void checkWriteBack(const QString& content, bool bilingual, const QString& translation,
                        const QString& expectedContent, const QString& expectedText);
    // Rows save to the same out.docx in here, each over the last one. The directory and its
    // content go when the test object is destroyed.
    QTemporaryDir m_dir;
};

void TestParagraph::text_data() {
    QTest::addColumn<QString>("content"); // inside <w:p>
    QTest::addColumn<QString>("expected");

    // Runs are joined with nothing between them, and the space at the very end is kept: the text
    // is not trimmed.
    QTest::newRow("formatted runs")
        << R"(<w:r><w:rPr><w:b/></w:rPr><w:t>Hello</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t xml:space="preserve"> world </w:t></w:r>)"
        << "Hello world ";
    // CDATA counts as characters, so its "<b>" is text and not an element, while the comment adds
    // nothing: "a", "<b>", "c" and "d" give "a<b>cd".
    QTest::newRow("text around CDATA and a comment")
        << R"(<w:r><w:t>a<![CDATA[<b>]]>c<!-- x -->d</w:t></w:r>)"
        << "a<b>cd";
    QTest::newRow("escaped characters")
        << R"(<w:r><w:t>a &amp; b &lt;c&gt; &quot;d&quot;</w:t></w:r>)"
        << "a & b <c> \"d\"";
    QTest::newRow("hyperlink")
        << run("See ") +
               R"(<w:hyperlink r:id="rId9"><w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr><w:t>here</w:t></w:r></w:hyperlink>)" +
               run(".")
        << "See here.";
    // A field's result is text when the paragraph also has words outside the field. The rows
    // further down, where nothing but results and punctuation is left, expect an empty string.
    QTest::newRow("simple field")
        << run("Page ") + R"(<w:fldSimple w:instr=" PAGE "><w:r><w:t>3</w:t></w:r></w:fldSimple>)"
        << "Page 3";
    // The result between the separate and end characters is read, and the instruction between
    // begin and separate is not, so " DATE " must not appear.
    QTest::newRow("complex field: instruction is not text")
        << run("Printed ") +
               R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> DATE </w:instrText></w:r>)"
               R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>today</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)"
        << "Printed today";
    // The visible line is "- 2 -". Outside the field only dashes and spaces remain, so the whole
    // paragraph reads as empty, dashes included, and there is nothing to translate.
    QTest::newRow("field results alone are not text")
        << R"(<w:r><w:t xml:space="preserve">- </w:t></w:r><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>)"
           R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>2</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)"
           R"(<w:r><w:t xml:space="preserve"> -</w:t></w:r>)"
        << "";
    QTest::newRow("a simple field's result alone is not text")
        << R"(<w:fldSimple w:instr=" NUMPAGES "><w:r><w:t>12</w:t></w:r></w:fldSimple>)"
        << "";
    QTest::newRow("smart tag")
        << R"(<w:smartTag w:uri="urn:x" w:element="City"><w:smartTagPr><w:attr w:name="n" w:val="v"/></w:smartTagPr>)"
           R"(<w:r><w:t>Paris</w:t></w:r></w:smartTag>)"
        << "Paris";
    // The moved-away text sits in an ordinary w:t, not in a w:delText, so the reader has to go by
    // the w:moveFrom around it. Skipping w:delText alone would give "keep newmoved away!".
    QTest::newRow("tracked changes: inserted is text, deleted is not")
        << run("keep ") +
               R"(<w:ins w:id="1" w:author="A"><w:r><w:t>new</w:t></w:r></w:ins>)"
               R"(<w:del w:id="2" w:author="A"><w:r><w:delText>old</w:delText></w:r></w:del>)"
               R"(<w:moveFrom w:id="3" w:author="A"><w:r><w:t>moved away</w:t></w:r></w:moveFrom>)"
               R"(<w:moveTo w:id="4" w:author="A"><w:r><w:t>!</w:t></w:r></w:moveTo>)"
        << "keep new!";
    // Text is found through six kinds of wrapper, one inside another. The control's alias "Name"
    // is a property and stays out, and "deep" counts although it is a field result, because "
    // control" stands outside the field.
    QTest::newRow("nested wrappers")
        << R"(<w:customXml w:element="x"><w:smartTag w:element="y"><w:hyperlink w:anchor="a"><w:ins w:id="1" w:author="A">)"
           R"(<w:fldSimple w:instr=" REF a "><w:r><w:t>deep</w:t></w:r></w:fldSimple></w:ins></w:hyperlink></w:smartTag></w:customXml>)"
           R"(<w:sdt><w:sdtPr><w:alias w:val="Name"/></w:sdtPr><w:sdtContent><w:r><w:t xml:space="preserve"> control</w:t></w:r></w:sdtContent></w:sdt>)"
        << "deep control";
    // w:br and w:cr both read as a line feed, so the text alone does not tell them apart. The
    // write-back rows check that the kind is still remembered.
    QTest::newRow("breaks and tabs")
        << R"(<w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/><w:t>c</w:t><w:tab/><w:t>d</w:t><w:br w:type="textWrapping"/></w:r>)"
        << "a\nb\nc\td\n";
    // Page and column breaks use the same element as a line break and differ by w:type alone. They
    // add no character, not even a space, hence "ab".
    QTest::newRow("page and column breaks are layout")
        << R"(<w:r><w:t>a</w:t><w:br w:type="page"/><w:t>b</w:t><w:br w:type="column"/></w:r>)"
        << "ab";
    // The same element name means a tab stop inside w:tabs and a tab character inside a run. Only
    // the one in the run is read; taking all three would give three tabs before the "x".
    QTest::newRow("tab stops in paragraph properties")
        << R"(<w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/><w:tab w:val="right" w:pos="9000"/></w:tabs>)"
           R"(<w:rPr><w:b/></w:rPr></w:pPr><w:r><w:tab/><w:t>x</w:t></w:r>)"
        << "\tx";
    // The non-breaking hyphen has a visible character, U+2011, and becomes it. The soft hyphen
    // adds nothing to the text.
    QTest::newRow("non-breaking hyphen")
        << R"(<w:r><w:t>e</w:t><w:noBreakHyphen/><w:t>mail</w:t><w:softHyphen/></w:r>)"
        << QStringLiteral("e\u2011mail");
    // The box's own paragraph lies within a run of this one. The test also counts the body
    // paragraphs, so a nested paragraph listed beside the outer one would fail here too.
    QTest::newRow("text box content is not read")
        << run("before ") + kTextBoxWithFallback + run("after") << "before after";
    QTest::newRow("inline picture has no text") << run("see ") + kInlinePicture << "see ";
    QTest::newRow("bookmarks, comments, notes, proofing")
        << R"(<w:bookmarkStart w:id="0" w:name="b"/><w:commentRangeStart w:id="1"/><w:proofErr w:type="spellStart"/>)"
           R"(<w:r><w:t>Txet</w:t></w:r><w:proofErr w:type="spellEnd"/><w:bookmarkEnd w:id="0"/><w:commentRangeEnd w:id="1"/>)"
           R"(<w:r><w:commentReference w:id="1"/></w:r><w:r><w:footnoteReference w:id="2"/></w:r>)"
        << "Txet";
    // The row matters for the byte count as well: three characters of three bytes and two of four
    // make 17 bytes of UTF-8, while the string has 7 UTF-16 units because the last two are
    // surrogate pairs.
    QTest::newRow("Chinese and astral characters")
        << run(QStringLiteral("中文　𠀀😀")) << QStringLiteral("中文　𠀀😀");
    // A paragraph without a run still counts as one body paragraph, with an empty text.
    QTest::newRow("paragraph properties only") << R"(<w:pPr><w:jc w:val="center"/></w:pPr>)"
                                               << "";
}
void TestParagraph::text() {
    QFETCH(QString, content);
    QFETCH(QString, expected);

    WordDocument document;
    // openBody gives back an error message, and an empty one means that the body was read.
    QCOMPARE(openBody(&document, "<w:p>" + content + "</w:p>"), QString());
    const QVector<Paragraph> paragraphs = document.bodyParagraphs();
    QCOMPARE(paragraphs.size(), 1);
    QCOMPARE(paragraphs.first().text(), expected);
    // Measured without being built, the text has the length it has when built.
    QCOMPARE(paragraphs.first().textBytes(), qint64(expected.toUtf8().size()));
}

// A failing QCOMPARE or QVERIFY2 returns from this helper alone, not from the slot that called it.
// The callers have the call as their last statement, so nothing runs on after a failure.
void TestParagraph::checkWriteBack(const QString& content, bool bilingual,
                                   const QString& translation, const QString& expectedContent,
                                   const QString& expectedText) {
    WordDocument document;
    // The second paragraph is a sentinel: it must come back as "next" after saving, which shows
    // that the edit neither swallowed nor split its neighbour.
    QCOMPARE(openBody(&document, "<w:p>" + content + "</w:p>" + DocxBuilder::paragraph("next")),
             QString());
    Paragraph paragraph = document.bodyParagraphs().first();
    if (bilingual)
        paragraph.appendTranslation(translation);
    else
        paragraph.replaceText(translation);
    // An exact comparison of the markup. Two adjacent runs where one is expected, or an extra
    // xml:space attribute, fail the row even though the text would read the same.
    QCOMPARE(xmlOf(paragraph), "<w:p>" + expectedContent + "</w:p>");
    QCOMPARE(paragraph.text(), expectedText);

    const QString path = m_dir.filePath(QStringLiteral("out.docx"));
    QString error;
    QVERIFY2(succeeded(document.save(path), &error), qPrintable(error));
    // The saved part is read by Qt's reader before the document class opens it, so leniency in the
    // project's own parser cannot hide a malformed file.
    QCOMPARE(xmlError(DocxBuilder::readEntry(path, "word/document.xml")), QString());
    WordDocument reopened;
    QVERIFY2(succeeded(reopened.open(path), &error), qPrintable(error));
    const QVector<Paragraph> paragraphs = reopened.bodyParagraphs();
    QCOMPARE(paragraphs.size(), 2);
    QCOMPARE(paragraphs.at(0).text(), expectedText);
    // The edited tree and the one read back must print alike, so nothing was lost or normalised on
    // the way through the file.
    QCOMPARE(xmlOf(paragraphs.at(0)), xmlOf(paragraph));
    QCOMPARE(paragraphs.at(1).text(), QStringLiteral("next"));
}
void TestParagraph::appendTranslation_data() {
    QTest::addColumn<QString>("content"); // inside <w:p>
    QTest::addColumn<QString>("translation");
    // Only what is added is listed: the test puts the untouched content in front of it, so a
    // change to the source line fails every row.
    QTest::addColumn<QString>("addedRun");
    QTest::addColumn<QString>("expectedText");

    // The break that opens the new line sits inside the added run, after its properties, and takes
    // the same bold red format as the words.
    QTest::newRow("the formatting of most characters")
        << kFormatted << "你好，世界"
        << R"(<w:r><w:rPr><w:b/><w:color w:val="FF0000"/></w:rPr><w:br/>)" + bare("你好，世界") +
               "</w:r>"
        << "Hello world\n你好，世界";
    // The source's own break stays where it was, and the translation, having no break, gets just
    // the one that starts its line.
    QTest::newRow("original line breaks kept")
        << R"(<w:r><w:t>one</w:t><w:br/><w:t>two</w:t></w:r>)"
        << "一二" << plainRun("<w:br/>" + bare("一二")) << "one\ntwo\n一二";
    // The first break in the added run opens the line and is a w:br. The one inside the
    // translation answers the source's first break, which is a w:cr, and so becomes a w:cr.
    QTest::newRow("the kind of each line break")
        << R"(<w:r><w:t>Name: Ann</w:t><w:cr/><w:t>Tel: 1</w:t></w:r>)"
        << "姓名：安\n电话：1" << plainRun("<w:br/>" + bare("姓名：安") + "<w:cr/>" + t("电话：1"))
        << "Name: Ann\nTel: 1\n姓名：安\n电话：1";
    // "grep" is found unchanged in the translation and takes its bold with it, although it has
    // moved from the middle of the sentence to the end. The words around it take the plain format.
    QTest::newRow("a run formatted otherwise, where its text is unchanged")
        << run("Run ") + R"(<w:r><w:rPr><w:b/></w:rPr><w:t>grep</w:t></w:r>)" + run(" daily")
        << "每天运行 grep"
        << plainRun("<w:br/>" + t("每天运行 ")) + R"(<w:r><w:rPr><w:b/></w:rPr>)" + bare("grep") +
               "</w:r>"
        << "Run grep daily\n每天运行 grep";
    // "\r\n" is one break, not two, and the break at the end is written too. The source has no
    // breaks to copy a kind from, so plain w:br elements are used.
    QTest::newRow("breaks and tabs in the translation")
        << run("a") << "x\ny\tz\r\nw\n"
        << plainRun("<w:br/>" + t("x") + "<w:br/>" + t("y") + "<w:tab/>" + t("z") + "<w:br/>" +
                    t("w") + "<w:br/>")
        << "a\nx\ny\tz\nw\n";
    // The link's text is not found in the translation, so its place is reckoned: it begins at
    // character 4 of 8, half of three characters is 1.5, and the cut is expected after the second.
    // The relationship id may be used by both links.
    QTest::newRow("hyperlink over the proportional stretch")
        << run("See ") + R"(<w:hyperlink r:id="rId9"><w:r><w:t>here</w:t></w:r></w:hyperlink>)"
        << "见此处"
        << plainRun("<w:br/>" + t("见此")) + R"(<w:hyperlink r:id="rId9">)" + plainRun(bare("处")) +
               "</w:hyperlink>"
        << "See here\n见此处";
    // The picture stays in the source line, and the added run has no second copy of it.
    QTest::newRow("inline picture kept") << kPicture + run("Figure 1") << "图 1"
                                         << plainRun("<w:br/>" + t("图 1")) << "Figure 1\n图 1";
    // Angle brackets and the ampersand are escaped on writing, quotation marks are not, and
    // reading returns the characters as given.
    QTest::newRow("markup characters")
        << run("a") << "<b> & \"c\"" << plainRun("<w:br/>" + t("&lt;b&gt; &amp; \"c\""))
        << "a\n<b> & \"c\"";
    QTest::newRow("failure placeholder")
        << run("text") << "error" << plainRun("<w:br/>" + t("error")) << "text\nerror";
    // With no source text the new line still opens with a break, so the paragraph reads as an
    // empty line followed by the translation.
    QTest::newRow("only paragraph properties")
        << R"(<w:pPr><w:jc w:val="center"/></w:pPr>)"
        << "译文" << plainRun("<w:br/>" + t("译文")) << "\n译文";
}
void TestParagraph::appendTranslation() {
    QFETCH(QString, content);
    QFETCH(QString, translation);
    QFETCH(QString, addedRun);
    QFETCH(QString, expectedText);
    // The expected content starts with the source exactly as it went in, which is the promise of
    // the bilingual mode: it adds after the original and alters nothing in it.
    checkWriteBack(content, true, translation, content + addedRun, expectedText);
}
void TestParagraph::replaceText_data() {
    QTest::addColumn<QString>("content"); // inside <w:p>
    QTest::addColumn<QString>("translation");
    QTest::addColumn<QString>("expectedContent");

    const QString newRun = plainRun(t("译文"));
    const QString fieldStart =
        R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r>)"
        R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r>)";
    const QString fieldEnd = R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)";

    // The paragraph properties stay the first child, with the bold of the paragraph mark in them,
    // and both old runs give way to one with the first run's format.
    QTest::newRow("paragraph properties kept, the formatting of most characters taken")
        << kFormatted << "译文"
        << R"(<w:pPr><w:pStyle w:val="Heading1"/><w:jc w:val="center"/><w:rPr><w:b/></w:rPr></w:pPr>)"
           R"(<w:r><w:rPr><w:b/><w:color w:val="FF0000"/></w:rPr>)" +
               bare("译文") + "</w:r>";
    // The source has three runs and so does the result, but they are cut where "grep" stands in
    // the translation, not at the old lengths.
    QTest::newRow("a run formatted otherwise keeps it where its text is unchanged")
        << run("Run ") + R"(<w:r><w:rPr><w:b/></w:rPr><w:t>grep</w:t></w:r>)" + run(" every day")
        << "每天运行 grep 一次"
        << plainRun(t("每天运行 ")) + R"(<w:r><w:rPr><w:b/></w:rPr>)" + bare("grep") + "</w:r>" +
               plainRun(t(" 一次"));
    // Breaks are matched by order: the first becomes w:br, the second w:cr and the third keeps its
    // type and clear attributes. The text of two source runs ends up in one, since their formats
    // are the same.
    QTest::newRow("line breaks replaced, each of its kind")
        << R"(<w:r><w:t>one</w:t><w:br/><w:t>two</w:t><w:cr/><w:t>three</w:t></w:r>)"
           R"(<w:r><w:br w:type="textWrapping" w:clear="all"/><w:t>four</w:t></w:r>)"
        << "一\n二\n三\n四"
        << plainRun(bare("一") + "<w:br/>" + t("二") + "<w:cr/>" + t("三") +
                    R"(<w:br w:type="textWrapping" w:clear="all"/>)" + t("四"));
    // The link covers the second half of "See here", so it gets the second of the two characters,
    // with the link's own run style.
    QTest::newRow("hyperlink over the proportional stretch")
        << run("See ") +
               R"(<w:hyperlink r:id="rId9"><w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr><w:t>here</w:t></w:r></w:hyperlink>)"
        << "译文"
        << plainRun(t("译")) +
               R"(<w:hyperlink r:id="rId9"><w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr>)" +
               bare("文") + "</w:r></w:hyperlink>";
    // README is found as it stands, and that decides over the proportion: the link moves onto the
    // word and takes in neither the space before nor the one after it.
    QTest::newRow("hyperlink over its unchanged text")
        << run("Read the ") +
               R"(<w:hyperlink r:id="rId9"><w:r><w:t>README</w:t></w:r></w:hyperlink>)" +
               run(" first.")
        << "先读 README 文件。"
        << plainRun(t("先读 ")) + R"(<w:hyperlink r:id="rId9">)" + plainRun(bare("README")) +
               "</w:hyperlink>" + plainRun(t(" 文件。"));
    // Nothing lies outside the link, so the whole translation goes inside it and no run is added
    // beside it.
    QTest::newRow("hyperlink over all of the text")
        << R"(<w:hyperlink w:anchor="a"><w:r><w:t>Whole link</w:t></w:r></w:hyperlink>)"
        << "整个链接"
        << R"(<w:hyperlink w:anchor="a">)" + plainRun(bare("整个链接")) + "</w:hyperlink>";
    QTest::newRow("inline picture first stays first")
        << kPicture + run("Figure 1") << "译文" << kPicture + newRun;
    // One run becomes three, since the drawing has to stand between two pieces of text. Each piece
    // repeats the bold, or the parts after the cut would lose it.
    QTest::newRow("picture inside a text run at its proportional place")
        << R"(<w:r><w:rPr><w:b/></w:rPr><w:t>a</w:t><w:drawing><wp:inline/></w:drawing><w:t>b</w:t></w:r>)"
        << "译文"
        << R"(<w:r><w:rPr><w:b/></w:rPr>)" + t("译") +
               R"(</w:r><w:r><w:rPr><w:b/></w:rPr><w:drawing><wp:inline/></w:drawing></w:r>)"
               R"(<w:r><w:rPr><w:b/></w:rPr>)" +
               t("文") + "</w:r>";
    QTest::newRow("text box last stays last") << run("a") + kTextBox << "译文" << newRun + kTextBox;
    // The range ends and the two reference runs stay in order with their own properties. The full
    // stop after the note is old text and goes, and the translation lands between the starts and
    // the ends, so the bookmark still covers it.
    QTest::newRow("bookmark, comment and footnote reference kept")
        << R"(<w:bookmarkStart w:id="0" w:name="intro"/><w:commentRangeStart w:id="5"/><w:r><w:t>Text</w:t></w:r>)"
           R"(<w:bookmarkEnd w:id="0"/><w:commentRangeEnd w:id="5"/><w:r><w:rPr><w:rStyle w:val="CommentReference"/></w:rPr><w:commentReference w:id="5"/></w:r>)"
           R"(<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="1"/></w:r><w:r><w:t>.</w:t></w:r>)"
        << "译文"
        << R"(<w:bookmarkStart w:id="0" w:name="intro"/><w:commentRangeStart w:id="5"/>)" +
               plainRun(bare("译文")) +
               R"(<w:bookmarkEnd w:id="0"/><w:commentRangeEnd w:id="5"/><w:r><w:rPr><w:rStyle w:val="CommentReference"/></w:rPr><w:commentReference w:id="5"/></w:r>)"
               R"(<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="1"/></w:r>)";
    // The note follows character 4 of 13, which is about 4.9 of the 16 in the translation. The cut
    // is expected at the word's end, after "Aie,", with the space on the far side of the note as
    // in the source.
    QTest::newRow("note reference in the middle, the space after it kept after it")
        << run("Ouch") + R"(<w:r><w:footnoteReference w:id="1"/></w:r>)" + run(" it hurts")
        << "Aie, ça fait mal"
        << plainRun(t("Aie,")) + R"(<w:r><w:footnoteReference w:id="1"/></w:r>)" +
               plainRun(t(" ça fait mal"));
    // The "x" is character 7 to 8 of 18, which scales to 0.78 and 0.89 of two characters. Both
    // ends would round to the same spot and leave an empty range, so the row expects it to take in
    // "后".
    QTest::newRow("a comment range that covered text covers a word")
        << run("Before ") + R"(<w:commentRangeStart w:id="1"/>)" + run("x") +
               R"(<w:commentRangeEnd w:id="1"/>)" + run(" and after")
        << "前后"
        << plainRun(t("前")) + R"(<w:commentRangeStart w:id="1"/>)" + plainRun(t("后")) +
               R"(<w:commentRangeEnd w:id="1"/>)";
    // A single source run holds text, field characters and instruction. It is split into a run for
    // each piece, so that the field can stand whole between the two parts of the translation
    // around the found "3".
    QTest::newRow("a field character beside text in one run")
        << R"(<w:r><w:t xml:space="preserve">Page </w:t><w:fldChar w:fldCharType="begin"/><w:instrText> PAGE </w:instrText>)"
           R"(<w:fldChar w:fldCharType="separate"/><w:t>3</w:t><w:fldChar w:fldCharType="end"/></w:r>)"
        << "第 3 页"
        << plainRun(t("第 ")) +
               R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>)"
               R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>3</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)" +
               plainRun(t(" 页"));
    // A HYPERLINK field is treated as a link and not as a value: its result is ordinary words, so
    // it is replaced by the translation while the field characters and the target stay.
    QTest::newRow("hyperlink field keeps its field around the translation")
        << R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> HYPERLINK "http://x" </w:instrText></w:r>)"
           R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>the site</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)"
        << "网站"
        << R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> HYPERLINK "http://x" </w:instrText></w:r>)"
           R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r>)" +
               plainRun(bare("网站")) + R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)";
    // The break is parted from the text it shared a run with. Were it left in front of the new
    // text, the translation would move to the next page.
    QTest::newRow("page break that ends the paragraph still ends it")
        << R"(<w:r><w:t>end</w:t><w:br w:type="page"/></w:r>)"
        << "译文" << newRun + R"(<w:r><w:br w:type="page"/></w:r>)";
    QTest::newRow("page break that begins the paragraph still begins it")
        << R"(<w:r><w:br w:type="page"/></w:r>)" + run("start") << "译文"
        << R"(<w:r><w:br w:type="page"/></w:r>)" + newRun;
    // One word ("newParisc"): the deletion inside it stays before the translation.
    QTest::newRow("deletion kept unsent, insertion dropped, wrappers kept")
        << R"(<w:ins w:id="1" w:author="A"><w:r><w:t>new</w:t></w:r></w:ins><w:del w:id="2" w:author="A"><w:r><w:delText>old</w:delText></w:r></w:del>)"
           R"(<w:smartTag w:element="City"><w:smartTagPr/><w:r><w:t>Paris</w:t></w:r></w:smartTag>)"
           R"(<w:sdt><w:sdtPr/><w:sdtContent><w:r><w:t>c</w:t></w:r></w:sdtContent></w:sdt>)"
           R"(<w:customXml w:element="x"><w:r><w:sym w:font="Wingdings" w:char="F0E0"/><w:noBreakHyphen/></w:r></w:customXml>)"
        << "译文"
        << R"(<w:del w:id="2" w:author="A"><w:r><w:delText>old</w:delText></w:r></w:del>)" +
               plainRun(bare("译")) + R"(<w:sdt><w:sdtPr/><w:sdtContent>)" + plainRun(bare("文")) +
               R"(</w:sdtContent></w:sdt><w:r><w:sym w:font="Wingdings" w:char="F0E0"/></w:r><w:customXml w:element="x"/>)";
    // Two insertions in a row cover all of the old text, so the translation is marked as inserted
    // too. It goes into the first, id 1, and the emptied second one is removed.
    QTest::newRow("an insertion of all the text stays one")
        << R"(<w:ins w:id="1" w:author="A"><w:r><w:t>new</w:t></w:r></w:ins><w:ins w:id="3" w:author="A"><w:r><w:t xml:space="preserve"> words</w:t></w:r></w:ins>)"
        << "译文"
        << R"(<w:ins w:id="1" w:author="A">)" + plainRun(bare("译文")) + "</w:ins>";
    // The link would hold the picture even without text, so the run with the drawing stays inside
    // it, after the translation.
    QTest::newRow("wrapper around a picture kept")
        << R"(<w:hyperlink r:id="rId9"><w:r><w:t>a</w:t></w:r><w:r><w:drawing/></w:r></w:hyperlink>)"
        << "译文"
        << R"(<w:hyperlink r:id="rId9">)" + plainRun(bare("译文")) +
               R"(<w:r><w:drawing/></w:r></w:hyperlink>)";
    // The added run may be made of a removed one: nothing of what that held may show.
    QTest::newRow("run attributes and odd text content dropped")
        << R"(<w:r w:rsidR="00AB12"><w:rPr><w:b/></w:rPr><w:t w:x="1"><![CDATA[a]]><!--c--></w:t></w:r>)"
        << "译文"
        << R"(<w:r><w:rPr><w:b/></w:rPr>)" + bare("译文") + "</w:r>";
    // Two runs of the same format leave one behind, with no empty run after it.
    QTest::newRow("translation shorter than the old text")
        << run("a fairly long original text") + run("more") << "短" << plainRun(t("短"));
    // Tabs and line feeds in the translation become elements. Left as characters inside w:t, they
    // would not be a tab or a break in Word.
    QTest::newRow("translation starting with a tab")
        << run("a") << "\tx" << plainRun("<w:tab/>" + t("x"));
    QTest::newRow("translation beginning with a line break")
        << run("a") << "\n文" << plainRun("<w:br/>" + t("文"));
    // The last position in the paragraph is inside the link, and the text must be put there rather
    // than in a new run after it. The empty w:pPr is kept as it is.
    QTest::newRow("last text inside a hyperlink")
        << R"(<w:pPr/><w:hyperlink r:id="rId9"><w:r><w:t>here</w:t></w:r></w:hyperlink>)"
        << "译文"
        << R"(<w:pPr/><w:hyperlink r:id="rId9">)" + plainRun(bare("译文")) + "</w:hyperlink>";
    // The old run goes altogether instead of staying as an empty one, and the properties alone
    // remain.
    QTest::newRow("empty translation adds nothing")
        << R"(<w:pPr><w:jc w:val="left"/></w:pPr>)" + run("text") << ""
        << R"(<w:pPr><w:jc w:val="left"/></w:pPr>)";
}
void TestParagraph::replaceText() {
    QFETCH(QString, content);
    QFETCH(QString, translation);
    QFETCH(QString, expectedContent);
    // The translation doubles as the expected text: after a replacement the paragraph reads
    // exactly as what was written. Rows where something kept adds to the text belong in
    // fieldsStayWhole, which has a column for it.
    checkWriteBack(content, false, translation, expectedContent, translation);
}
void TestParagraph::fieldsStayWhole_data() {
    QTest::addColumn<QString>("content"); // inside <w:p>
    QTest::addColumn<QString>("translation");
    QTest::addColumn<QString>("expectedContent");
    QTest::addColumn<QString>("expectedText");

    const QString newRun = plainRun(t("译文"));
    // The field is given in two halves so that a row can put the result between them. Source and
    // expectation use the same pieces, so a lost or reordered field character shows up.
    const QString fieldStart =
        R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r>)"
        R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r>)";
    const QString fieldEnd = R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)";
    // "译文" has no "3" in it, so the field has no place of its own in the sentence. It is kept
    // where the text ends, and the paragraph reads "译文3", more than was translated.
    QTest::newRow("field kept whole where its result is not found: at the end")
        << run("Page ") + fieldStart + run("3") + fieldEnd << "译文"
        << newRun + fieldStart + run("3") + fieldEnd << QStringLiteral("译文3");
    // The "3" in the translation is taken up by the field's own result: it is not written a second
    // time beside it, and the text on either side is split there.
    QTest::newRow("field kept whole where its result appears")
        << run("Page ") + fieldStart + run("3") + fieldEnd + run(" of the report") << "报告第 3 页"
        << plainRun(t("报告第 ")) + fieldStart + run("3") + fieldEnd + plainRun(t(" 页"))
        << QStringLiteral("报告第 3 页");
    // The tab is layout that the translation did not repeat, so it is put back in front. It moves
    // into the italic run that carries the text, and the run that held it alone disappears.
    QTest::newRow("a tab that began the text begins the translation")
        << R"(<w:r><w:tab/></w:r><w:r><w:rPr><w:i/></w:rPr><w:t xml:space="default">old</w:t></w:r>)"
        << "译文"
        << R"(<w:r><w:rPr><w:i/></w:rPr><w:tab/>)" + t("译文") + "</w:r>"
        << QStringLiteral("\t译文");
    // The source begins with a space that parts the note's mark from its words. The translation
    // lacks it, and the write-back adds it, so the text reads with one leading space.
    QTest::newRow("the space after a note's mark stays after it")
        << R"(<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteRef/></w:r>)" +
               run(" The August draft")
        << "八月草案"
        << R"(<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteRef/></w:r>)" +
               plainRun(t(" 八月草案"))
        << QStringLiteral(" 八月草案");
    // Deleted text is no part of what is translated, but the record of it has to remain, and in
    // the same place before the first word.
    QTest::newRow("a deletion that begins the paragraph stays before the translation")
        << R"(<w:del w:id="2" w:author="A"><w:r><w:delText>Old</w:delText></w:r></w:del>)" +
               run("New text")
        << "新文本"
        << R"(<w:del w:id="2" w:author="A"><w:r><w:delText>Old</w:delText></w:r></w:del>)" +
               plainRun(t("新文本"))
        << QStringLiteral("新文本");
    // A field with no separate character and no result, so it adds nothing to the paragraph's text
    // and cannot be located by searching for its value.
    const auto noResult = [](const char* name) {
        return QStringLiteral(R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)"
                              R"(<w:r><w:instrText xml:space="preserve"> %1 </w:instrText></w:r>)"
                              R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)")
            .arg(QLatin1String(name));
    };
    // As a common recipe writes page numbers: no result, so nothing to find.
    QTest::newRow("fields without a result go into the translation's gaps")
        << run("Page ") + noResult("PAGE") + run(" of ") + noResult("NUMPAGES") << "第 页，共 页"
        << plainRun(t("第 ")) + noResult("PAGE") + plainRun(t("页，共 ")) + noResult("NUMPAGES") +
               plainRun(t("页"))
        << QStringLiteral("第 页，共 页");
    // The math namespace is declared on the element itself, so the fragment carries it wherever it
    // is placed.
    const QString equation =
        R"(<m:oMath xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"><m:r><m:t>=ma</m:t></m:r></m:oMath>)";
    // The equation is not in the text, but the "F" before it is found again in the translation,
    // and the equation goes right behind it. The space that followed "F" in the translation then
    // comes after the equation.
    QTest::newRow("an equation beside the word it followed, held unchanged")
        << run("Here the force F ") + equation + run(" holds at every instant.")
        << "在每一时刻力 F 都成立。"
        << plainRun(t("在每一时刻力 F")) + equation + plainRun(t(" 都成立。"))
        << QStringLiteral("在每一时刻力 F 都成立。");
    // The word "The" is made of the inserted "T" and the "he" after the deletion. Cutting the
    // translation inside that word would be meaningless, so the deletion goes in front. The
    // insertion covered only part of the text and is dropped.
    QTest::newRow("a deletion inside the first word stays before the translation")
        << R"(<w:ins w:id="1" w:author="A"><w:r><w:t>T</w:t></w:r></w:ins>)"
           R"(<w:del w:id="2" w:author="A"><w:r><w:delText>t</w:delText></w:r></w:del>)" +
               run("he results")
        << "结果如下所示"
        << R"(<w:del w:id="2" w:author="A"><w:r><w:delText>t</w:delText></w:r></w:del>)" +
               plainRun(bare("结果如下所示"))
        << QStringLiteral("结果如下所示");
    // Such a paragraph reads as empty before the write-back, as a field result alone is not text.
    // Once the translation stands beside it the "3" counts again, hence "3译文".
    QTest::newRow("simple field kept whole")
        << R"(<w:fldSimple w:instr=" PAGE "><w:r><w:t>3</w:t></w:r></w:fldSimple>)"
        << "译文"
        << R"(<w:fldSimple w:instr=" PAGE "><w:r><w:t>3</w:t></w:r></w:fldSimple>)" + newRun
        << QStringLiteral("3译文");
}
// Single-language: a field that travels with the sentence is moved whole, its result with it.
void TestParagraph::fieldsStayWhole() {
    QFETCH(QString, content);
    QFETCH(QString, translation);
    QFETCH(QString, expectedContent);
    QFETCH(QString, expectedText);
    checkWriteBack(content, false, translation, expectedContent, expectedText);
}
namespace {
// Builds a complex field with its separate character in place even when the result is empty. The
// third argument goes inside the begin character, where form field data belongs. The three values
// are filled in by one arg() call, so a percent sign in one of them is not taken for a place
// marker.
QString field(const QString& instruction, const QString& result, const QString& begin = {}) {
    return QStringLiteral(R"(<w:r><w:fldChar w:fldCharType="begin">%3</w:fldChar></w:r>)"
                          R"(<w:r><w:instrText xml:space="preserve"> %1 </w:instrText></w:r>)"
                          R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r>%2)"
                          R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)")
        .arg(instruction, result.isEmpty() ? QString() : run(result), begin);
}
} // namespace

void TestParagraph::bilingualLineCopiesNoId_data() {
    QTest::addColumn<QString>("content"); // inside <w:p>
    QTest::addColumn<QString>("translation");
    QTest::addColumn<QString>("line");      // the translation line as read
    QTest::addColumn<QStringList>("once");  // in the paragraph as often as before
    QTest::addColumn<QStringList>("twice"); // copied into the line

    // "John" is found in the translation but written as plain text. Copying the form field would
    // give the document two fields and two bookmarks named Text1, and such names have to be
    // unique.
    QTest::newRow("a form field's name and bookmark")
        << R"(<w:bookmarkStart w:id="0" w:name="Text1"/>)" +
               field("FORMTEXT", "John",
                     R"(<w:ffData><w:name w:val="Text1"/><w:enabled/></w:ffData>)") +
               R"(<w:bookmarkEnd w:id="0"/>)" + run(" signs here")
        << "John 在此签名"
        << "John 在此签名"
        << QStringList{"w:ffData", "w:bookmarkStart", "w:bookmarkEnd", "FORMTEXT", "fldChar"}
        << QStringList();
    QTest::newRow("a comment's range and reference")
        << R"(<w:commentRangeStart w:id="1"/>)" + run("Check this") +
               R"(<w:commentRangeEnd w:id="1"/><w:r><w:commentReference w:id="1"/></w:r>)"
        << "检查此处"
        << "检查此处" << QStringList{"commentRangeStart", "commentRangeEnd", "commentReference"}
        << QStringList();
    // The reference is not repeated, so the new line reads straight on where the source has the
    // note's mark.
    QTest::newRow("a footnote's reference")
        << run("Sales rose") + R"(<w:r><w:footnoteReference w:id="2"/></w:r>)" + run(" again.")
        << "销售再次上升。"
        << "销售再次上升。" << QStringList{"footnoteReference"} << QStringList();
    // The id in wp:docPr would be doubled if the drawing were copied into the new line.
    QTest::newRow("a picture's id")
        << kPicture + run("Figure 1 shows it") << "图 1 显示了它"
        << "图 1 显示了它" << QStringList{"wp:docPr", "w:drawing"} << QStringList();
    // The words of the control are written without the control around them: a second w:sdt would
    // repeat the id 42.
    QTest::newRow("a content control")
        << R"(<w:sdt><w:sdtPr><w:id w:val="42"/><w:tag w:val="client"/></w:sdtPr><w:sdtContent>)" +
               run("Acme") + "</w:sdtContent></w:sdt>" + run(" signs")
        << "Acme 签字"
        << "Acme 签字" << QStringList{"w:sdtPr", "w:sdtContent", "w:val=\"42\""} << QStringList();
    // A field copied live holds none of what its result holds with an id.
    QTest::newRow("what a live field's result holds")
        << run("See ") +
               QStringLiteral(
                   R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> REF _Ref1 \h </w:instrText></w:r>)"
                   R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:commentRangeStart w:id="7"/>)") +
               run("Clause 4") +
               R"(<w:commentRangeEnd w:id="7"/><w:r><w:commentReference w:id="7"/></w:r>)"
               R"(<w:r><w:footnoteReference w:id="2"/></w:r>)" +
               kPicture + R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)" + run(" first")
        << "先看 Clause 4"
        << "先看 Clause 4"
        << QStringList{"commentRangeStart", "commentRangeEnd", "commentReference",
                       "footnoteReference", "wp:docPr"}
        << QStringList{" REF _Ref1 "};
    // A second live SEQ field would count one further when Word updates its fields, and the
    // translated line would show Table 2. The "1" is therefore written as plain text.
    QTest::newRow("a counting field gives its result alone")
        << run("Table ") + field("SEQ Table \\* ARABIC", "1") + run(": Sales") << "表 1：销售"
        << "表 1：销售" << QStringList{"SEQ", "fldChar"} << QStringList();
    // The marker "w:del " ends in a space so that it matches the opening tag of the deletion and
    // not w:delText, which has a marker of its own.
    QTest::newRow("a tracked deletion and a page break")
        << run("End") +
               R"(<w:del w:id="3" w:author="A"><w:r><w:delText>old</w:delText></w:r></w:del>)"
               R"(<w:r><w:br w:type="page"/></w:r>)"
        << "结束"
        << "结束" << QStringList{"w:del ", "delText", "w:type=\"page\""} << QStringList();
    // Two fields in one run: each result is found in the translation, and copied once.
    QTest::newRow("fields sharing one run are kept apart")
        << run("Page ") +
               R"(<w:r><w:fldChar w:fldCharType="begin"/><w:instrText> PAGE </w:instrText>)"
               R"(<w:fldChar w:fldCharType="separate"/><w:t>3</w:t><w:fldChar w:fldCharType="end"/>)"
               R"(<w:t xml:space="preserve"> of </w:t><w:fldChar w:fldCharType="begin"/><w:instrText> NUMPAGES </w:instrText>)"
               R"(<w:fldChar w:fldCharType="separate"/><w:t>9</w:t><w:fldChar w:fldCharType="end"/></w:r>)" +
               run(".")
        << "第 3 页，共 9 页。"
        << "第 3 页，共 9 页。" << QStringList() << QStringList{" PAGE ", " NUMPAGES "};
    // An equation has no id or name to clash, so unlike the objects in the rows above it is copied
    // into the new line, and its opening tag is then found twice.
    QTest::newRow("an equation")
        << run("where ") +
               R"(<m:oMath xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math"><m:r><m:t>x</m:t></m:r></m:oMath>)" +
               run(" is the mass")
        << "其中 x 是质量"
        << "其中 x 是质量" << QStringList() << QStringList{"<m:oMath"};
}
// Bilingual: what has an id or a name exists once, in the source line; a field that counts
// shows its number once.
void TestParagraph::bilingualLineCopiesNoId() {
    QFETCH(QString, content);
    QFETCH(QString, translation);
    QFETCH(QString, line);
    QFETCH(QStringList, once);
    QFETCH(QStringList, twice);

    WordDocument document;
    QCOMPARE(openBody(&document, "<w:p>" + content + "</w:p>"), QString());
    Paragraph paragraph = document.bodyParagraphs().first();
    // Both the text and the XML are taken before the write-back, because the paragraph is changed
    // in place and the counts below need the earlier state.
    const QString source = paragraph.text();
    const QString before = xmlOf(paragraph);
    paragraph.appendTranslation(translation);
    const QString after = xmlOf(paragraph);
    QCOMPARE(paragraph.text(), source + "\n" + line);
    // The count before must be above zero, or a misspelt marker would pass as unchanged with none
    // before and none after.
    for (const QString& marker : once)
        QVERIFY2(before.count(marker) > 0 && after.count(marker) == before.count(marker),
                 qPrintable(marker + ": " + after));
    for (const QString& marker : twice)
        QVERIFY2(after.count(marker) == 2 * before.count(marker),
                 qPrintable(marker + ": " + after));
}

// Single-language: a content control that the translation cuts in two is two controls, each
// with an id of its own.
void TestParagraph::reopenedControlGetsFreshId() {
    // The note stands a third of the way into the source, after 10 of 30 characters. A third of
    // the 19 characters in the translation is about 6, and that falls within "New York",
    // characters 2 to 10, so the note has to break the control open.
    WordDocument document;
    QCOMPARE(openBody(&document,
                      "<w:p>" + run("The office") +
                          R"(<w:r><w:footnoteReference w:id="1"/></w:r>)" + run(" in ") +
                          R"(<w:sdt><w:sdtPr><w:id w:val="42"/></w:sdtPr><w:sdtContent>)" +
                          run("New York") + "</w:sdtContent></w:sdt>" + run(" closed.") + "</w:p>"),
             QString());
    Paragraph paragraph = document.bodyParagraphs().first();
    paragraph.replaceText(QStringLiteral("在 New York 的办公室关闭了。"));
    const QString xml = xmlOf(paragraph);
    // The raw string needs the "re" delimiter because the pattern itself contains a closing
    // bracket followed by a quotation mark, which would end a plain raw string early. The pattern
    // takes w:id elements, so the w:id attribute of the footnote reference is not counted.
    QRegularExpression id(QStringLiteral(R"re(<w:id w:val="(\d+)"/>)re"));
    QStringList ids;
    for (auto match = id.globalMatch(xml); match.hasNext();)
        ids << match.next().captured(1);
    QVERIFY2(ids.size() == 2, qPrintable(xml));
    // Matches come in document order: the first part keeps the id it had, and the part after the
    // cut gets the other one.
    QCOMPARE(ids.first(), QStringLiteral("42"));
    QVERIFY(ids.last() != ids.first());
    QCOMPARE(paragraph.text(), QStringLiteral("在 New York 的办公室关闭了。"));
}

void TestParagraph::invalidXmlCharactersAreDropped_data() {
    QTest::addColumn<bool>("bilingual");
    QTest::newRow("bilingual") << true;
    QTest::newRow("single-language") << false;
}
void TestParagraph::invalidXmlCharactersAreDropped() {
    QFETCH(bool, bilingual);
    QString dirty = QStringLiteral("a");
    // Tab, line feed and carriage return are left out of the list, as XML 1.0 allows them. The "b"
    // after each code shows that just the one unit is dropped, and it leaves 0xD800 without its
    // other half.
    for (const ushort code : {0x00, 0x01, 0x08, 0x0B, 0x0C, 0x0E, 0x1F, 0xD800, 0xFFFE, 0xFFFF})
        dirty += QChar(code) + QStringLiteral("b");
    // Dropping surrogates one by one without looking at the neighbour would damage the emoji here:
    // the stray low half must go and the pair after it must stay.
    dirty += QChar(0xDC00) + QStringLiteral("😀"); // a lone low surrogate before a valid pair
    const QString clean = QStringLiteral("abbbbbbbbbb😀");
    checkWriteBack(run("x"), bilingual, dirty,
                   bilingual ? run("x") + plainRun("<w:br/>" + t(clean)) : plainRun(t(clean)),
                   bilingual ? "x\n" + clean : clean);
}

void TestParagraph::deepNestingIsRemoved_data() {
    // %1 is filled with the nested elements in the source and with their printed form in the
    // expectation. A row without %1 in its expected column demands that the nesting is gone.
    QTest::addColumn<QString>("content");  // inside <w:p>, with %1 for the nesting
    QTest::addColumn<QString>("expected"); // the same
    const QString translated = plainRun(bare("译文"));
    QTest::newRow("inside the text") << "<w:r><w:t>a%1</w:t></w:r>" << translated;
    QTest::newRow("in a removed run's properties")
        << "<w:r><w:t>a</w:t></w:r><w:r><w:rPr>%1</w:rPr><w:t>b</w:t></w:r>" << translated;
    // These properties are kept, so here the deep tree must survive the edit and come out
    // unchanged.
    QTest::newRow("in the reused run's properties")
        << "<w:r><w:rPr>%1</w:rPr><w:t>a</w:t></w:r>"
        << "<w:r><w:rPr>%1</w:rPr>" + bare("译文") + "</w:r>";
    QTest::newRow("in a wrapper's properties, copied")
        << "<w:hyperlink><w:rPr>%1</w:rPr><w:r><w:t>a</w:t></w:r></w:hyperlink>"
        << "<w:hyperlink><w:rPr>%1</w:rPr>" + translated + "</w:hyperlink>";
}
// Far deeper than a stack that removed a subtree a level a call could take.
void TestParagraph::deepNestingIsRemoved() {
    QFETCH(QString, content);
    QFETCH(QString, expected);
    // At as little as 100 bytes a call, a recursion of this depth would need 50 MB of stack.
    // Opening, editing and printing the document all run at this depth in the test, so each has to
    // manage without a call per level.
    constexpr int levels = 500000;
    const QString nesting =
        QStringLiteral("<x>").repeated(levels) + QStringLiteral("</x>").repeated(levels);
    WordDocument document;
    QCOMPARE(openBody(&document, "<w:p>" + content.arg(nesting) + "</w:p>"), QString());
    Paragraph paragraph = document.bodyParagraphs().first();
    paragraph.replaceText(QStringLiteral("译文"));
    // As saved: the innermost element is an empty one.
    const QString printed = QStringLiteral("<x>").repeated(levels - 1) + QStringLiteral("<x/>") +
                            QStringLiteral("</x>").repeated(levels - 1);
    QCOMPARE(xmlOf(paragraph), "<w:p>" + expected.arg(printed) + "</w:p>");
}

void TestParagraph::longTranslationIsSearchedAsAShortOne_data() {
    QTest::addColumn<QString>("needle");
    // The needles cover word borders from several sides: "item" stands only inside longer words,
    // "item1" also begins "item12", "s a" and "e, s" start and end in the middle of words, Chinese
    // has no spaces between words, and "absent" is nowhere. The escaped bytes are an emoji in
    // UTF-8.
    for (const char* needle : {"report", "rise,", "(a)", "报告", "显示增长", "\xF0\x9F\x98\x80",
                               "item1", "item", "itemized item1", "final words", "words here",
                               "here", "absent", "s a", "e, s", "2024 shows", "end.", ".", "r"})
        QTest::newRow(needle) << QString::fromUtf8(needle);
}

// A long translation is searched through an index of its words: a text is found where a scan of
// the whole translation finds it as whole words, between from and to, and nowhere else.
void TestParagraph::longTranslationIsSearchedAsAShortOne() {
    QFETCH(QString, needle);
    // This local string hides the helper t() for the rest of the function.
    QString t;
    // The loop runs until the text is longer than the limit, since a shorter one would not go
    // through the index and the comparison would prove little.
    while (t.size() <= Placement::Finder::indexedFrom)
        t += QString::fromUtf8(
            "The report 2024 shows a rise, see (a) and 报告显示增长 \xF0\x9F\x98\x80 item12 "
            "itemized item1 end. ");
    // This ending occurs once, so its needles can be found only in a window that reaches the last
    // words, far from the repeated sentences.
    t += QStringLiteral("final words here");
    Placement::Finder finder(t);
    const int size = int(t.size());
    // Fifteen windows for each needle, among them empty and reversed ones such as from size to
    // size / 2 + 40, where both searches must still agree. The end at size - 5 falls just behind
    // "words", so "final words" still fits and "here" does not.
    for (const int from : {0, 5, size / 2, size - 20, size})
        for (const int to : {size, size / 2 + 40, size - 5})
            QCOMPARE(finder.find(needle, from, to), Placement::findWhole(t, needle, from, to));
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file
// has to be included because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestParagraph)
#include "test_paragraph.moc"
