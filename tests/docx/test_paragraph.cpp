/*
 * Checks how one Word paragraph is read as plain text and how a translation is written back,
 * either after the original or in its place. Tables of WordprocessingML fragments drive the tests:
 * a fragment is wrapped in a paragraph, opened as a document body, and compared with the expected
 * text or exact XML. Most write-back tables run through one shared helper, which edits, compares
 * in memory, saves, parses the saved part strictly and reopens it. The deep-nesting test instead
 * compares in memory only. Expectations are literal strings, so a change in attribute order, run
 * splitting or whitespace handling shows up as a failure.
 */
#include "docx/DocxTestUtil.h"

#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// The descr attribute gives this picture alternative text, so a reader that took it for paragraph
// text would fail the inline picture row.
const QString kInlinePicture = QStringLiteral(
    R"(<w:r><w:drawing><wp:inline><wp:docPr id="2" name="Picture" descr="alt text"/><a:graphic>)"
    R"(<a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="image1"/></pic:blipFill></pic:pic>)"
    R"(</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)");

// The run has properties of its own, and the rows that use it expect the whole run back unchanged,
// noProof included.
const QString kPicture = QStringLiteral(
    R"(<w:r><w:rPr><w:noProof/></w:rPr><w:drawing><wp:inline><wp:docPr id="2" name="Picture"/><a:graphic>)"
    R"(<a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="image1"/></pic:blipFill></pic:pic>)"
    R"(</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>)");

// The box holds a complete inner paragraph with a run and a w:t. A search through all descendants
// would wrongly count "boxed" as text of the outer paragraph or replace it.
const QString kTextBox = QStringLiteral(
    R"(<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor><a:graphic><a:graphicData>)"
    R"(<wps:wsp><wps:txbx><w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r></w:p></w:txbxContent></wps:txbx>)"
    R"(</wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice></mc:AlternateContent></w:r>)");

// Two runs with different formatting, plus a w:rPr inside the paragraph properties, which formats
// the paragraph mark and must not be mistaken for a run's formatting.
const QString kFormatted = QStringLiteral(
    R"(<w:pPr><w:pStyle w:val="Heading1"/><w:jc w:val="center"/><w:rPr><w:b/></w:rPr></w:pPr>)"
    R"(<w:r><w:rPr><w:b/><w:color w:val="FF0000"/></w:rPr><w:t>Hello</w:t></w:r>)"
    R"(<w:r><w:rPr><w:i/></w:rPr><w:t xml:space="preserve"> world</w:t></w:r>)");

// Builds a run without w:rPr, the form an appended translation must have. The argument is XML,
// inserted as it stands.
QString plainRun(const QString& inner) {
    return "<w:r>" + inner + "</w:r>";
}

// The text goes in unescaped, so callers pass entities themselves, as the markup characters row
// does. xml:space="preserve" is expected on written text even when it has no outer spaces.
QString t(const QString& text) {
    return QStringLiteral(R"(<w:t xml:space="preserve">%1</w:t>)").arg(text);
}

// A strict XML 1.0 reader: Word refuses a part that this rejects.
QString xmlError(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    // atEnd() also turns true after a parse error, so the loop stops on broken input, and
    // hasError() then tells the two endings apart. An undeclared namespace prefix is an error here
    // too.
    while (!reader.atEnd())
        reader.readNext();
    return reader.hasError() ? reader.errorString() : QString();
}

} // namespace

// A paragraph's text as read, and the two write-backs.
class TestParagraph : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs a slot with the one of the same name ending in _data: that one fills the
    // table, then the test runs once per row. Renaming only one of the two breaks the pair.
    void text_data();
    void text();
    void appendTranslation_data();
    void appendTranslation();
    void replaceText_data();
    void replaceText();
    void fieldsStayWhole_data();
    void fieldsStayWhole();
    void invalidXmlCharactersAreDropped_data();
    void invalidXmlCharactersAreDropped();
    void deepNestingIsRemoved_data();
    void deepNestingIsRemoved();

private:
    // Applies the write-back, checks the paragraph's XML and text, then saves,
    // reopens and checks that the saved paragraph reads the same.
    void checkWriteBack(const QString& content, bool bilingual, const QString& translation,
                        const QString& expectedContent, const QString& expectedText);
    // Shared by all rows and deleted with the test object. Each write-back saves to the same file
    // name in it, so no row may rely on a file from an earlier one.
    QTemporaryDir m_dir;
};

void TestParagraph::text_data() {
    QTest::addColumn<QString>("content"); // inside <w:p>
    QTest::addColumn<QString>("expected");

    // The space at the end stays in the expected text: reading joins runs without trimming.
    QTest::newRow("formatted runs")
        << R"(<w:r><w:rPr><w:b/></w:rPr><w:t>Hello</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t xml:space="preserve"> world </w:t></w:r>)"
        << "Hello world ";
    // One w:t may hold several child nodes. Here "a", the CDATA content, "c" and "d" must be
    // joined, while the comment between them adds nothing.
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
    // A field result counts as text when ordinary words stand beside it; the rows below with only
    // a field result expect an empty string.
    QTest::newRow("simple field")
        << run("Page ") + R"(<w:fldSimple w:instr=" PAGE "><w:r><w:t>3</w:t></w:r></w:fldSimple>)"
        << "Page 3";
    QTest::newRow("complex field: instruction is not text")
        << run("Printed ") +
               R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> DATE </w:instrText></w:r>)"
               R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>today</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)"
        << "Printed today";
    // What is displayed is "- 2 -", but outside the field there are only hyphens and spaces, so
    // there is nothing to translate and the text is empty.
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
    // The moved-away text sits in an ordinary w:t, unlike deleted text in w:delText. It can be
    // left out only by looking at the w:moveFrom wrapper, not at the text element.
    QTest::newRow("tracked changes: inserted is text, deleted is not")
        << run("keep ") +
               R"(<w:ins w:id="1" w:author="A"><w:r><w:t>new</w:t></w:r></w:ins>)"
               R"(<w:del w:id="2" w:author="A"><w:r><w:delText>old</w:delText></w:r></w:del>)"
               R"(<w:moveFrom w:id="3" w:author="A"><w:r><w:t>moved away</w:t></w:r></w:moveFrom>)"
               R"(<w:moveTo w:id="4" w:author="A"><w:r><w:t>!</w:t></w:r></w:moveTo>)"
        << "keep new!";
    // The content control's text lies outside the field. Without it the paragraph would hold a
    // field result alone, which reads as empty.
    QTest::newRow("nested wrappers")
        << R"(<w:customXml w:element="x"><w:smartTag w:element="y"><w:hyperlink w:anchor="a"><w:ins w:id="1" w:author="A">)"
           R"(<w:fldSimple w:instr=" REF a "><w:r><w:t>deep</w:t></w:r></w:fldSimple></w:ins></w:hyperlink></w:smartTag></w:customXml>)"
           R"(<w:sdt><w:sdtPr><w:alias w:val="Name"/></w:sdtPr><w:sdtContent><w:r><w:t xml:space="preserve"> control</w:t></w:r></w:sdtContent></w:sdt>)"
        << "deep control";
    // Both w:br and w:cr become a newline, and a break of type textWrapping counts the same as one
    // with no type. The last break still gives a newline at the end.
    QTest::newRow("breaks and tabs")
        << R"(<w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:cr/><w:t>c</w:t><w:tab/><w:t>d</w:t><w:br w:type="textWrapping"/></w:r>)"
        << "a\nb\nc\td\n";
    QTest::newRow("page and column breaks are layout")
        << R"(<w:r><w:t>a</w:t><w:br w:type="page"/><w:t>b</w:t><w:br w:type="column"/></w:r>)"
        << "ab";
    // w:tab names two things: a tab stop definition inside w:tabs and a tab character inside a
    // run. Only the one in the run may give a tab, so one is expected, not three.
    QTest::newRow("tab stops in paragraph properties")
        << R"(<w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/><w:tab w:val="right" w:pos="9000"/></w:tabs>)"
           R"(<w:rPr><w:b/></w:rPr></w:pPr><w:r><w:tab/><w:t>x</w:t></w:r>)"
        << "\tx";
    // The non-breaking hyphen becomes U+2011, while the soft hyphen adds nothing.
    QTest::newRow("non-breaking hyphen")
        << R"(<w:r><w:t>e</w:t><w:noBreakHyphen/><w:t>mail</w:t><w:softHyphen/></w:r>)"
        << QStringLiteral("e\u2011mail");
    QTest::newRow("text box content is not read")
        << run("before ") + kTextBoxWithFallback + run("after") << "before after";
    QTest::newRow("inline picture has no text") << run("see ") + kInlinePicture << "see ";
    QTest::newRow("bookmarks, comments, notes, proofing")
        << R"(<w:bookmarkStart w:id="0" w:name="b"/><w:commentRangeStart w:id="1"/><w:proofErr w:type="spellStart"/>)"
           R"(<w:r><w:t>Txet</w:t></w:r><w:proofErr w:type="spellEnd"/><w:bookmarkEnd w:id="0"/><w:commentRangeEnd w:id="1"/>)"
           R"(<w:r><w:commentReference w:id="1"/></w:r><w:r><w:footnoteReference w:id="2"/></w:r>)"
        << "Txet";
    // The last two characters are surrogate pairs, two QChars but four UTF-8 bytes each. With
    // three bytes for each of the first three, the byte count is 17 while the QString length is 7.
    QTest::newRow("Chinese and astral characters")
        << run(QStringLiteral("中文　𠀀😀")) << QStringLiteral("中文　𠀀😀");
    QTest::newRow("paragraph properties only") << R"(<w:pPr><w:jc w:val="center"/></w:pPr>)"
                                               << "";
}
void TestParagraph::text() {
    QFETCH(QString, content);
    QFETCH(QString, expected);

    WordDocument document;
    // openBody() returns an error message, so an empty string means the document opened.
    QCOMPARE(openBody(&document, "<w:p>" + content + "</w:p>"), QString());
    const QVector<Paragraph> paragraphs = document.bodyParagraphs();
    QCOMPARE(paragraphs.size(), 1);
    QCOMPARE(paragraphs.first().text(), expected);
    // Measured without being built, the text has the length it has when built.
    QCOMPARE(paragraphs.first().textBytes(), qint64(expected.toUtf8().size()));
}

// A failing QCOMPARE or QVERIFY2 returns only from this helper, not from the test that called it.
// Callers therefore make it their last statement; code after it would still run on a failure.
void TestParagraph::checkWriteBack(const QString& content, bool bilingual,
                                   const QString& translation, const QString& expectedContent,
                                   const QString& expectedText) {
    WordDocument document;
    // The second paragraph is a neighbour that the edit must leave alone; its text is checked
    // again after reopening.
    QCOMPARE(openBody(&document, "<w:p>" + content + "</w:p>" + DocxBuilder::paragraph("next")),
             QString());
    // Held by value, yet the saved file must contain the edit, so the object has to work on the
    // document's own content and not on a detached copy.
    Paragraph paragraph = document.bodyParagraphs().first();
    if (bilingual)
        paragraph.appendTranslation(translation);
    else
        paragraph.replaceText(translation);
    // Compared before saving, so a wrong edit is told apart from a fault in writing or reading the
    // file.
    QCOMPARE(xmlOf(paragraph), "<w:p>" + expectedContent + "</w:p>");
    QCOMPARE(paragraph.text(), expectedText);

    const QString path = m_dir.filePath(QStringLiteral("out.docx"));
    QString error;
    QVERIFY2(document.save(path, &error), qPrintable(error));
    // Parsed separately from WordDocument, because a lenient reader could reopen a part that is
    // not well-formed and hide the problem.
    QCOMPARE(xmlError(DocxBuilder::readEntry(path, "word/document.xml")), QString());
    WordDocument reopened;
    QVERIFY2(reopened.open(path, &error), qPrintable(error));
    const QVector<Paragraph> paragraphs = reopened.bodyParagraphs();
    QCOMPARE(paragraphs.size(), 2);
    QCOMPARE(paragraphs.at(0).text(), expectedText);
    // Equal text is not enough: wrappers, properties and run boundaries must also survive the trip
    // through the file.
    QCOMPARE(xmlOf(paragraphs.at(0)), xmlOf(paragraph));
    QCOMPARE(paragraphs.at(1).text(), QStringLiteral("next"));
}
void TestParagraph::appendTranslation_data() {
    QTest::addColumn<QString>("content"); // inside <w:p>
    QTest::addColumn<QString>("translation");
    // Holds only what is added. The test puts it after the original content, so each row also
    // demands that the original XML stays exactly as it was.
    QTest::addColumn<QString>("addedRun");
    QTest::addColumn<QString>("expectedText");

    // The added run has no properties although both original runs have some: direct formatting is
    // not carried over to the appended line.
    QTest::newRow("formatting kept")
        << kFormatted << "你好，世界" << plainRun("<w:br/>" + t("你好，世界"))
        << "Hello world\n你好，世界";
    QTest::newRow("original line breaks kept")
        << R"(<w:r><w:t>one</w:t><w:br/><w:t>two</w:t></w:r>)"
        << "一二" << plainRun("<w:br/>" + t("一二")) << "one\ntwo\n一二";
    // The pair \r\n must give one break, not two, and reads back as a single \n. The final newline
    // is kept as a break with no empty w:t after it.
    QTest::newRow("breaks and tabs in the translation")
        << run("a") << "x\ny\tz\r\nw\n"
        << plainRun("<w:br/>" + t("x") + "<w:br/>" + t("y") + "<w:tab/>" + t("z") + "<w:br/>" +
                    t("w") + "<w:br/>")
        << "a\nx\ny\tz\nw\n";
    // The new run goes after the hyperlink, at paragraph level, so the translation does not become
    // part of the link.
    QTest::newRow("hyperlink kept")
        << run("See ") + R"(<w:hyperlink r:id="rId9"><w:r><w:t>here</w:t></w:r></w:hyperlink>)"
        << "见此处" << plainRun("<w:br/>" + t("见此处")) << "See here\n见此处";
    QTest::newRow("inline picture kept") << kPicture + run("Figure 1") << "图 1"
                                         << plainRun("<w:br/>" + t("图 1")) << "Figure 1\n图 1";
    // In the XML only the angle brackets and the ampersand are escaped; quotation marks stay as
    // they are in element text. Reading back gives the unescaped characters.
    QTest::newRow("markup characters")
        << run("a") << "<b> & \"c\"" << plainRun("<w:br/>" + t("&lt;b&gt; &amp; \"c\""))
        << "a\n<b> & \"c\"";
    QTest::newRow("failure placeholder")
        << run("text") << "error" << plainRun("<w:br/>" + t("error")) << "text\nerror";
    // With no text before it, the translation still starts with a break, so the text read back
    // begins with a newline.
    QTest::newRow("only paragraph properties")
        << R"(<w:pPr><w:jc w:val="center"/></w:pPr>)"
        << "译文" << plainRun("<w:br/>" + t("译文")) << "\n译文";
}
void TestParagraph::appendTranslation() {
    QFETCH(QString, content);
    QFETCH(QString, translation);
    QFETCH(QString, addedRun);
    QFETCH(QString, expectedText);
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

    // " world" has 6 characters with its space and "Hello" has 5, yet the first run's bold red is
    // expected; without the space they tie at 5. The paragraph mark's own bold stays in w:pPr.
    QTest::newRow("paragraph properties kept, the formatting of most characters taken")
        << kFormatted << "译文"
        << R"(<w:pPr><w:pStyle w:val="Heading1"/><w:jc w:val="center"/><w:rPr><w:b/></w:rPr></w:pPr>)"
           R"(<w:r><w:rPr><w:b/><w:color w:val="FF0000"/></w:rPr>)" +
               t("译文") + "</w:r>";
    // "grep" occurs in both texts, so its bold run is placed on that word. The text before and
    // after it becomes separate plain runs.
    QTest::newRow("a run formatted otherwise keeps it where its text is unchanged")
        << run("Run ") + R"(<w:r><w:rPr><w:b/></w:rPr><w:t>grep</w:t></w:r>)" + run(" every day")
        << "每天运行 grep 一次"
        << plainRun(t("每天运行 ")) + R"(<w:r><w:rPr><w:b/></w:rPr>)" + t("grep") + "</w:r>" +
               plainRun(t(" 一次"));
    QTest::newRow("line breaks replaced")
        << R"(<w:r><w:t>one</w:t><w:br/><w:t>two</w:t><w:cr/><w:tab/></w:r>)"
        << "一\n二" << plainRun(t("一") + "<w:br/>" + t("二"));
    // The link covers characters 4 to 8 of "See here". Scaled to the two characters of the
    // translation that is 1 to 2, so only the second one is linked.
    QTest::newRow("hyperlink over the proportional stretch")
        << run("See ") +
               R"(<w:hyperlink r:id="rId9"><w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr><w:t>here</w:t></w:r></w:hyperlink>)"
        << "译文"
        << plainRun(t("译")) +
               R"(<w:hyperlink r:id="rId9"><w:r><w:rPr><w:rStyle w:val="Hyperlink"/></w:rPr>)" +
               t("文") + "</w:r></w:hyperlink>";
    // "README" appears unchanged in the translation, and that match decides where the link goes
    // rather than its share of the length.
    QTest::newRow("hyperlink over its unchanged text")
        << run("Read the ") +
               R"(<w:hyperlink r:id="rId9"><w:r><w:t>README</w:t></w:r></w:hyperlink>)" +
               run(" first.")
        << "先读 README 文件。"
        << plainRun(t("先读 ")) + R"(<w:hyperlink r:id="rId9">)" + plainRun(t("README")) +
               "</w:hyperlink>" + plainRun(t(" 文件。"));
    QTest::newRow("hyperlink over all of the text")
        << R"(<w:hyperlink w:anchor="a"><w:r><w:t>Whole link</w:t></w:r></w:hyperlink>)"
        << "整个链接"
        << R"(<w:hyperlink w:anchor="a">)" + plainRun(t("整个链接")) + "</w:hyperlink>";
    QTest::newRow("inline picture first stays first")
        << kPicture + run("Figure 1") << "译文" << kPicture + newRun;
    // The picture stands after 1 of 2 characters and stays there. The run is split in three, and
    // each part needs its own copy of the bold property.
    QTest::newRow("picture inside a text run at its proportional place")
        << R"(<w:r><w:rPr><w:b/></w:rPr><w:t>a</w:t><w:drawing><wp:inline/></w:drawing><w:t>b</w:t></w:r>)"
        << "译文"
        << R"(<w:r><w:rPr><w:b/></w:rPr>)" + t("译") +
               R"(</w:r><w:r><w:rPr><w:b/></w:rPr><w:drawing><wp:inline/></w:drawing></w:r>)"
               R"(<w:r><w:rPr><w:b/></w:rPr>)" +
               t("文") + "</w:r>";
    QTest::newRow("text box last stays last") << run("a") + kTextBox << "译文" << newRun + kTextBox;
    // The bookmark ends after 4 of the 5 characters in "Text.", which scales to 1.6 of 2, and is
    // expected after the whole translation. The end marks and both references keep their order,
    // and no run remains for the old full stop.
    QTest::newRow("bookmark, comment and footnote reference kept")
        << R"(<w:bookmarkStart w:id="0" w:name="intro"/><w:commentRangeStart w:id="5"/><w:r><w:t>Text</w:t></w:r>)"
           R"(<w:bookmarkEnd w:id="0"/><w:commentRangeEnd w:id="5"/><w:r><w:rPr><w:rStyle w:val="CommentReference"/></w:rPr><w:commentReference w:id="5"/></w:r>)"
           R"(<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="1"/></w:r><w:r><w:t>.</w:t></w:r>)"
        << "译文"
        << R"(<w:bookmarkStart w:id="0" w:name="intro"/><w:commentRangeStart w:id="5"/>)" + newRun +
               R"(<w:bookmarkEnd w:id="0"/><w:commentRangeEnd w:id="5"/><w:r><w:rPr><w:rStyle w:val="CommentReference"/></w:rPr><w:commentReference w:id="5"/></w:r>)"
               R"(<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="1"/></w:r>)";
    // The note follows 4 of 13 characters, which scales to about 4.9 of 16. It is expected at 5,
    // just before "ça", so no word is cut.
    QTest::newRow("note reference in the middle, snapped to a word")
        << run("Ouch") + R"(<w:r><w:footnoteReference w:id="1"/></w:r>)" + run(" it hurts")
        << "Aie, ça fait mal"
        << plainRun(t("Aie, ")) + R"(<w:r><w:footnoteReference w:id="1"/></w:r>)" +
               plainRun(t("ça fait mal"));
    // The range covers characters 7 to 8 of 18, which scales to about 0.8 and 0.9 of 2. Rounding
    // would put both ends at 1 and leave the range empty, so the expected range is widened over
    // the second character.
    QTest::newRow("a comment range that covered text covers a word")
        << run("Before ") + R"(<w:commentRangeStart w:id="1"/>)" + run("x") +
               R"(<w:commentRangeEnd w:id="1"/>)" + run(" and after")
        << "前后"
        << plainRun(t("前")) + R"(<w:commentRangeStart w:id="1"/>)" + plainRun(t("后")) +
               R"(<w:commentRangeEnd w:id="1"/>)";
    // One run mixes text and a whole field, so it is taken apart into a run per item. The field's
    // "3" is matched with the "3" in the translation, which must then not be written a second
    // time.
    QTest::newRow("a field character beside text in one run")
        << R"(<w:r><w:t xml:space="preserve">Page </w:t><w:fldChar w:fldCharType="begin"/><w:instrText> PAGE </w:instrText>)"
           R"(<w:fldChar w:fldCharType="separate"/><w:t>3</w:t><w:fldChar w:fldCharType="end"/></w:r>)"
        << "第 3 页"
        << plainRun(t("第 ")) +
               R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r>)"
               R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>3</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)" +
               plainRun(t(" 页"));
    // Unlike a page number, the result of a HYPERLINK field is translated. It also has to read
    // back as text although it is a field result standing alone.
    QTest::newRow("hyperlink field keeps its field around the translation")
        << R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> HYPERLINK "http://x" </w:instrText></w:r>)"
           R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>the site</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)"
        << "网站"
        << R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> HYPERLINK "http://x" </w:instrText></w:r>)"
           R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r>)" +
               plainRun(t("网站")) + R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)";
    QTest::newRow("page break that ends the paragraph still ends it")
        << R"(<w:r><w:t>end</w:t><w:br w:type="page"/></w:r>)"
        << "译文" << newRun + R"(<w:r><w:br w:type="page"/></w:r>)";
    QTest::newRow("page break that begins the paragraph still begins it")
        << R"(<w:r><w:br w:type="page"/></w:r>)" + run("start") << "译文"
        << R"(<w:r><w:br w:type="page"/></w:r>)" + newRun;
    // The old text is "new", "Paris", "c" and a non-breaking hyphen, 10 characters. The deletion
    // stands after 3 of them, 0.6 of 2, and lands after the first new character. The content
    // control held text, so it must still hold some and gets the second. The symbol is not text
    // and survives in a run of its own.
    QTest::newRow("deletion kept unsent, insertion dropped, wrappers kept")
        << R"(<w:ins w:id="1" w:author="A"><w:r><w:t>new</w:t></w:r></w:ins><w:del w:id="2" w:author="A"><w:r><w:delText>old</w:delText></w:r></w:del>)"
           R"(<w:smartTag w:element="City"><w:smartTagPr/><w:r><w:t>Paris</w:t></w:r></w:smartTag>)"
           R"(<w:sdt><w:sdtPr/><w:sdtContent><w:r><w:t>c</w:t></w:r></w:sdtContent></w:sdt>)"
           R"(<w:customXml w:element="x"><w:r><w:sym w:font="Wingdings" w:char="F0E0"/><w:noBreakHyphen/></w:r></w:customXml>)"
        << "译文"
        << plainRun(t("译")) +
               R"(<w:del w:id="2" w:author="A"><w:r><w:delText>old</w:delText></w:r></w:del>)"
               R"(<w:sdt><w:sdtPr/><w:sdtContent>)" +
               plainRun(t("文")) +
               R"(</w:sdtContent></w:sdt><w:r><w:sym w:font="Wingdings" w:char="F0E0"/></w:r><w:customXml w:element="x"/>)";
    // Both insertions together cover the whole text, so the translation is still a tracked
    // insertion. It goes into the first wrapper, and the second is not left behind empty.
    QTest::newRow("an insertion of all the text stays one")
        << R"(<w:ins w:id="1" w:author="A"><w:r><w:t>new</w:t></w:r></w:ins><w:ins w:id="3" w:author="A"><w:r><w:t xml:space="preserve"> words</w:t></w:r></w:ins>)"
        << "译文"
        << R"(<w:ins w:id="1" w:author="A">)" + newRun + "</w:ins>";
    QTest::newRow("wrapper around a picture kept")
        << R"(<w:hyperlink r:id="rId9"><w:r><w:t>a</w:t></w:r><w:r><w:drawing/></w:r></w:hyperlink>)"
        << "译文"
        << R"(<w:hyperlink r:id="rId9">)" + newRun + R"(<w:r><w:drawing/></w:r></w:hyperlink>)";
    // The added run may be made of a removed one: nothing of what that held may show.
    QTest::newRow("run attributes and odd text content dropped")
        << R"(<w:r w:rsidR="00AB12"><w:rPr><w:b/></w:rPr><w:t w:x="1"><![CDATA[a]]><!--c--></w:t></w:r>)"
        << "译文"
        << R"(<w:r><w:rPr><w:b/></w:rPr>)" + t("译文") + "</w:r>";
    // The tab in the first run is replaced along with the old text, and the formatting comes from
    // the run that holds the word. The written w:t has xml:space="preserve", not the old
    // "default".
    QTest::newRow("text after a run without text")
        << R"(<w:r><w:tab/></w:r><w:r><w:rPr><w:i/></w:rPr><w:t xml:space="default">old</w:t></w:r>)"
        << "译文"
        << R"(<w:r><w:rPr><w:i/></w:rPr>)" + t("译文") + "</w:r>";
    QTest::newRow("translation shorter than the old text")
        << run("a fairly long original text") + run("more") << "短" << plainRun(t("短"));
    QTest::newRow("translation starting with a tab")
        << run("a") << "\tx" << plainRun("<w:tab/>" + t("x"));
    // A break alone must not bring an empty w:t before or after it.
    QTest::newRow("translation of a line break alone") << run("a") << "\n" << plainRun("<w:br/>");
    QTest::newRow("last text inside a hyperlink")
        << R"(<w:pPr/><w:hyperlink r:id="rId9"><w:r><w:t>here</w:t></w:r></w:hyperlink>)"
        << "译文"
        << R"(<w:pPr/><w:hyperlink r:id="rId9">)" + newRun + "</w:hyperlink>";
    // The old runs are removed and no empty run takes their place, which leaves only the paragraph
    // properties.
    QTest::newRow("empty translation adds nothing")
        << R"(<w:pPr><w:jc w:val="left"/></w:pPr>)" + run("text") << ""
        << R"(<w:pPr><w:jc w:val="left"/></w:pPr>)";
}
void TestParagraph::replaceText() {
    QFETCH(QString, content);
    QFETCH(QString, translation);
    QFETCH(QString, expectedContent);
    // The translation is also the expected text: for these rows, reading the paragraph back must
    // return exactly what was written.
    checkWriteBack(content, false, translation, expectedContent, translation);
}
void TestParagraph::fieldsStayWhole_data() {
    QTest::addColumn<QString>("content"); // inside <w:p>
    QTest::addColumn<QString>("translation");
    QTest::addColumn<QString>("expectedContent");
    // A separate column, because a field kept beside the translation adds its own result to the
    // text read back.
    QTest::addColumn<QString>("expectedText");

    const QString newRun = plainRun(t("译文"));
    const QString fieldStart =
        R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r>)"
        R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r>)";
    const QString fieldEnd = R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)";
    // The translation has no "3" to match, so the field follows it with its result intact and the
    // text reads back with the 3 at the end.
    QTest::newRow("field kept whole where its result is not found: at the end")
        << run("Page ") + fieldStart + run("3") + fieldEnd << "译文"
        << newRun + fieldStart + run("3") + fieldEnd << QStringLiteral("译文3");
    // Here the "3" is found, so the field stands in for it and the translation is cut around it.
    // The text read back equals the translation, with no second 3.
    QTest::newRow("field kept whole where its result appears")
        << run("Page ") + fieldStart + run("3") + fieldEnd + run(" of the report") << "报告第 3 页"
        << plainRun(t("报告第 ")) + fieldStart + run("3") + fieldEnd + plainRun(t(" 页"))
        << QStringLiteral("报告第 3 页");
    // The field covers the paragraph from its start, so it stays first and the translation follows
    // it.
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
void TestParagraph::invalidXmlCharactersAreDropped_data() {
    QTest::addColumn<bool>("bilingual");
    QTest::newRow("bilingual") << true;
    QTest::newRow("single-language") << false;
}
void TestParagraph::invalidXmlCharactersAreDropped() {
    QFETCH(bool, bilingual);
    QString dirty = QStringLiteral("a");
    // Tab, line feed and carriage return are left out of the list because XML 1.0 allows them. The
    // "b" after each code shows that only the bad character goes, and makes 0xD800 a lone high
    // surrogate.
    for (const ushort code : {0x00, 0x01, 0x08, 0x0B, 0x0C, 0x0E, 0x1F, 0xD800, 0xFFFE, 0xFFFF})
        dirty += QChar(code) + QStringLiteral("b");
    dirty += QChar(0xDC00) + QStringLiteral("😀"); // a lone low surrogate before a valid pair
    // One "b" for each of the 10 codes above. The emoji must survive whole: dropping the lone low
    // surrogate must not take half of the valid pair after it.
    const QString clean = QStringLiteral("abbbbbbbbbb😀");
    checkWriteBack(run("x"), bilingual, dirty,
                   bilingual ? run("x") + plainRun("<w:br/>" + t(clean)) : plainRun(t(clean)),
                   bilingual ? "x\n" + clean : clean);
}

void TestParagraph::deepNestingIsRemoved_data() {
    QTest::addColumn<QString>("content");  // inside <w:p>, with %1 for the nesting
    QTest::addColumn<QString>("expected"); // the same
    const QString translated = plainRun(t("译文"));
    QTest::newRow("inside the text") << "<w:r><w:t>a%1</w:t></w:r>" << translated;
    // Both runs have one character, and the first, which has no properties, gives the formatting.
    // The nested properties must disappear with the second run.
    QTest::newRow("in a removed run's properties")
        << "<w:r><w:t>a</w:t></w:r><w:r><w:rPr>%1</w:rPr><w:t>b</w:t></w:r>" << translated;
    QTest::newRow("in the reused run's properties")
        << "<w:r><w:rPr>%1</w:rPr><w:t>a</w:t></w:r>"
        << "<w:r><w:rPr>%1</w:rPr>" + t("译文") + "</w:r>";
    // The nesting belongs to the hyperlink, not to a run, so it must remain in the wrapper exactly
    // once while the run inside is replaced.
    QTest::newRow("in a wrapper's properties, copied")
        << "<w:hyperlink><w:rPr>%1</w:rPr><w:r><w:t>a</w:t></w:r></w:hyperlink>"
        << "<w:hyperlink><w:rPr>%1</w:rPr>" + translated + "</w:hyperlink>";
}
// Far deeper than a stack that removed a subtree a level a call could take.
void TestParagraph::deepNestingIsRemoved() {
    QFETCH(QString, content);
    QFETCH(QString, expected);
    constexpr int levels = 500000;
    const QString nesting =
        QStringLiteral("<x>").repeated(levels) + QStringLiteral("</x>").repeated(levels);
    WordDocument document;
    // Rows place the nesting with %1, about 3.5 million characters of tags. Opening must cope with
    // the depth as well, before any edit is made.
    QCOMPARE(openBody(&document, "<w:p>" + content.arg(nesting) + "</w:p>"), QString());
    Paragraph paragraph = document.bodyParagraphs().first();
    paragraph.replaceText(QStringLiteral("译文"));
    // As saved: the innermost element is an empty one.
    const QString printed = QStringLiteral("<x>").repeated(levels - 1) + QStringLiteral("<x/>") +
                            QStringLiteral("</x>").repeated(levels - 1);
    // Rows that expect the nesting to be gone have no %1, and arg() then returns their string
    // unchanged. In the others, three levels, for example, would print as two opening tags, one
    // empty element and two closing tags.
    QCOMPARE(xmlOf(paragraph), "<w:p>" + expected.arg(printed) + "</w:p>");
}

// Supplies a main() with a QCoreApplication, so the tests run without a display. The moc output
// has to be included below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestParagraph)
#include "test_paragraph.moc"
