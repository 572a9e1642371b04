// A run over the whole document (the check box ticked) against the stand-in service, and
// the run without it, which must stay what it was.
#include "docx/WordDocument.h"
#include "job/WorkThread.h"
#include "service/SentText.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/FailureSentence.h"
#include "support/JobLines.h"
#include "support/JobRun.h"
#include "support/ServiceSandbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <string_view>

using namespace std::chrono_literals;

namespace {

using Parts = QMap<QString, QByteArray>; // extra parts of a built package

// The sandbox is constructed with this pair and runJob hands the same pair to the job, so both
// ends of a run work from one set of credentials. Change a value here, not in one of the two
// places.
const QString appid = QStringLiteral("20240001000003");
const QString secret = QStringLiteral("whole-secret");

// STORY_FIXTURES has to be a string literal macro from the build, since it is joined to "/" at
// compile time. The tests fetch a column that is also named fixture, which hides this function
// inside them; that is why they call it as ::fixture.
QString fixture(const QString& name) {
    return QStringLiteral(STORY_FIXTURES "/") + name;
}

// Drops the namespace prefix, so "w:p" gives "p" and a name without a colon comes back whole. The
// result is a view into the name held by the pugixml document and is valid only while that
// document lives and the node keeps its name.
std::string_view localName(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Every w:p below node, in document order (text boxes inside their anchors included).
void collectParagraphs(const pugi::xml_node& node, QVector<pugi::xml_node>* paragraphs) {
    for (const pugi::xml_node child : node.children()) {
        // Text, comments and processing instructions have no paragraphs below them and no element
        // name to compare.
        if (child.type() != pugi::node_element)
            continue;
        // Appending before going down is what gives document order: a paragraph that anchors a
        // text box comes out ahead of the paragraphs inside the box.
        if (localName(child) == "p")
            paragraphs->append(child);
        // The walk goes into w:p elements as well, because a text box puts further paragraphs
        // inside the one that anchors it. Stopping at the first w:p would lose them.
        collectParagraphs(child, paragraphs);
    }
}

// How many elements of each kind the run must keep: "drawing:2 footnoteReference:1 ...".
QString keptElements(const pugi::xml_node& root) {
    // Kinds with no element in the part are listed too, as "tbl:0", so an element that appears in
    // the copy shows up just as one that is lost. The counts say nothing of position or content;
    // the text lists and the entry comparison cover other sides of that.
    static const char* const kinds[] = {"drawing",
                                        "pict",
                                        "AlternateContent",
                                        "txbxContent",
                                        "tbl",
                                        "sdt",
                                        "footnoteReference",
                                        "endnoteReference",
                                        "commentReference",
                                        "commentRangeStart",
                                        "bookmarkStart",
                                        "sectPr",
                                        "footnote",
                                        "endnote",
                                        "comment",
                                        "separator",
                                        "continuationSeparator"};
    QString counts;
    for (const char* kind : kinds) {
        int n = 0;
        // The XPath test uses local-name(), so a count does not depend on the prefix an element
        // carries. The leading // searches from the document root, so the whole part is counted
        // whichever of its nodes is passed in.
        for (const pugi::xpath_node& found : root.select_nodes(
                 (QStringLiteral("//*[local-name()='") + kind + "']").toUtf8().constData()))
            n += found.node() ? 1 : 0;
        counts += QStringLiteral("%1:%2 ").arg(QLatin1String(kind)).arg(n);
    }
    // The string keeps its trailing space. That does no harm, as it is compared with another
    // string built here and not with a literal.
    return counts;
}

// The paragraphs of each part the document's units are in, in the order of the units: the
// texts every w:p of the part reads, and the elements the part keeps.
struct PartView {
    // One entry for each w:p found in the part, paragraphs without text included, so a paragraph
    // that is added, lost or moved shifts the list.
    QStringList texts;
    // The string from keptElements, compared as a whole between input and copy.
    QString kept;
};

// Builds either side of a comparison. Without expected it reads the document as it stands. With
// it, the paragraphs a translation lands in read as predicted and the others keep their own text,
// so the input opened untouched can describe the copy it should lead to. The views hold copies of
// the strings and no handles into the document.
QVector<PartView> viewOf(WordDocument& document,
                         const std::function<QString(const Paragraph&)>& expected = nullptr) {
    QVector<PartView> parts;
    QVector<const void*> roots;
    QHash<const void*, QString> targets; // what a target is to read, when expected is given
    // The first pass gathers the distinct parts and the predicted texts; the second walks each
    // part from its root. The split is needed because the walk also meets paragraphs that belong
    // to no unit, and these have to appear in the view as well.
    for (const WordDocument::Unit& unit : document.units()) {
        // The first target speaks for the unit: its text is what expected gets, and the result is
        // applied to the unit's other targets too.
        const Paragraph read = unit.targets.value(0);
        for (const Paragraph& target : unit.targets) {
            const pugi::xml_node node(target.handle());
            // Two paragraphs are in the same part when their trees share a root, so the root's
            // address serves as the part's identity. Appending on first sight keeps the parts in
            // the order in which the units reach them.
            if (!roots.contains(node.root().internal_object()))
                roots.append(node.root().internal_object());
            if (expected) {
                const QString translated = expected(read);
                // A null result means that nothing is predicted and the target keeps its text. A
                // result that begins with a line break is added to the target's own text, so
                // "Head" with "\n[en] Head" reads "Head\n[en] Head"; one without it takes the
                // text's place.
                if (!translated.isNull())
                    targets.insert(target.handle(), translated.startsWith(QLatin1Char('\n'))
                                                        ? target.text() + translated
                                                        : translated);
            }
        }
    }
    for (const void* root : roots) {
        // The cast only undoes the const of the list's element type. The pointer came from
        // internal_object() above, and the document passed in is still open, so the node is valid
        // here.
        const pugi::xml_node part(static_cast<pugi::xml_node_struct*>(const_cast<void*>(root)));
        QVector<pugi::xml_node> paragraphs;
        collectParagraphs(part, &paragraphs);
        PartView view;
        // The lookup works by node address, which is the same whether a paragraph is reached
        // through a unit or through this walk. A paragraph with no prediction falls back to the
        // text it reads now.
        for (const pugi::xml_node& p : paragraphs)
            view.texts << targets.value(p.internal_object(), Paragraph(p.internal_object()).text());
        view.kept = keptElements(part);
        parts.append(view);
    }
    return parts;
}

// Compares the stored, compressed bytes along with the metadata and not the unpacked content. An
// entry that was unpacked and packed again counts as changed if its time, attributes, extra fields
// or compressed bytes come out different.
bool sameEntry(const DocxBuilder::Entry& a, const DocxBuilder::Entry& b) {
    return a.name == b.name && a.method == b.method && a.crc == b.crc && a.size == b.size &&
           a.compressedSize == b.compressedSize && a.mtime == b.mtime &&
           a.externalAttributes == b.externalAttributes && a.extraFields == b.extraFields &&
           a.rawData == b.rawData;
}

// Every entry of copy but those named in rewritten is the input's, byte for byte, in the
// same order; a message naming the first that is not, or empty.
QString entriesKept(const QString& input, const QString& copy, const QStringList& rewritten) {
    const QVector<DocxBuilder::Entry> before = DocxBuilder::entries(input);
    const QVector<DocxBuilder::Entry> after = DocxBuilder::entries(copy);
    // An empty list also fails. Without that check, two packages that both yield no entries would
    // count as equal.
    if (before.size() != after.size() || before.isEmpty())
        return QStringLiteral("%1 entries, not %2").arg(after.size()).arg(before.size());
    for (int i = 0; i < before.size(); ++i) {
        // Entries are paired by index, so a changed order is reported here as a wrong name. The
        // two names go into one arg call, which fills both places in a single pass, so a percent
        // sign in the first name cannot be taken for a place marker.
        if (after[i].name != before[i].name)
            return QStringLiteral("entry %1 is %2, not %3")
                .arg(i)
                .arg(after[i].name, before[i].name);
        // Fails in both directions. A listed entry that is still the same gives true != false and
        // reads "was not rewritten"; an unlisted entry that differs gives false != true and reads
        // "changed". A name in rewritten is therefore a claim that the run really altered that
        // entry.
        if (rewritten.contains(before[i].name) != !sameEntry(before[i], after[i]))
            return before[i].name + (rewritten.contains(before[i].name)
                                         ? QStringLiteral(" was not rewritten")
                                         : QStringLiteral(" changed"));
    }
    return QString();
}

// Returns lower-case hex, the form in which the expected hashes are written in the data table.
QByteArray sha256(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Markup of the paragraph kinds: a run of text, a field with its current result.
QString textRun(const QString& text) {
    // The text goes into the markup unescaped, so callers must pass text without characters that
    // XML reserves. xml:space="preserve" keeps leading and trailing blanks such as those in "Page
    // " and " of ".
    return QStringLiteral(R"(<w:r><w:t xml:space="preserve">%1</w:t></w:r>)").arg(text);
}
// Wraps finished markup in a run and adds nothing to it. Together with tText it gives runs that
// hold more than text, such as a line break followed by a translation.
QString lineRun(const QString& inner) {
    return "<w:r>" + inner + "</w:r>";
}
QString tText(const QString& text) {
    return QStringLiteral(R"(<w:t xml:space="preserve">%1</w:t>)").arg(text);
}
// Opens a complex field: begin, instruction, separate. What follows, up to fieldClose, is the
// field's current result. It stays open so that a result can consist of several runs or hold
// another field, as the table of contents row needs.
QString fieldOpen(const QString& instruction) {
    return QStringLiteral(R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)"
                          R"(<w:r><w:instrText xml:space="preserve"> %1 </w:instrText></w:r>)"
                          R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r>)")
        .arg(instruction);
}
const QString fieldClose = QStringLiteral(R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)");
// The result is written without xml:space, so it should not begin or end with a blank.
QString field(const QString& instruction, const QString& result) {
    return fieldOpen(instruction) + QStringLiteral("<w:r><w:t>%1</w:t></w:r>").arg(result) +
           fieldClose;
}

// Where a paragraph kind is put: the main part's body, and the part and path of the paragraph.
struct Place {
    // The content of the main part's body. For a header or a footnote it holds none of the
    // paragraph's own text.
    QString body;
    // Extra entries for the package, keyed by entry name; empty when the paragraph is in the main
    // part.
    Parts parts;
    // The entry to read back from the copy, which is where the paragraph's translation must show.
    QString part;
    // An XPath whose first match in that part is the paragraph under test. It still has to match
    // after the run.
    const char* path;
};

// The attribute list for the root element of a header or footnotes part. It ends without a space,
// so the users close the tag directly after it.
const QByteArray storyNamespaces =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

Place placeOf(const QString& where, const QString& paragraph) {
    const QString p = "<w:p>" + paragraph + "</w:p>";
    // The empty paragraph follows the table in the body; the path goes through the cell, so the
    // two cannot be confused.
    if (where == QLatin1String("table cell"))
        return {"<w:tbl><w:tr><w:tc>" + p + "</w:tc></w:tr></w:tbl><w:p/>",
                {},
                "word/document.xml",
                "//w:tc/w:p"};
    // The body has one empty paragraph, so a request in this row can only come from the header.
    if (where == QLatin1String("header"))
        return {"<w:p/>",
                {{"word/header1.xml", "<w:hdr " + storyNamespaces + ">" + p.toUtf8() + "</w:hdr>"}},
                "word/header1.xml",
                "//w:hdr/w:p"};
    // The body's reference and the note share the id 1, which ties the note to the text. The
    // reference paragraph has no words of its own, so nothing but the note's paragraph is expected
    // to be sent.
    if (where == QLatin1String("footnote"))
        return {R"(<w:p><w:r><w:footnoteReference w:id="1"/></w:r></w:p>)",
                {{"word/footnotes.xml", "<w:footnotes " + storyNamespaces +
                                            R"(><w:footnote w:id="1">)" + p.toUtf8() +
                                            "</w:footnote></w:footnotes>"}},
                "word/footnotes.xml",
                "//w:footnote/w:p"};
    // The box is written as a single Choice without a Fallback, so the path has one paragraph to
    // find. Boxes held twice are the subject of textBoxCopies.
    if (where == QLatin1String("text box"))
        return {
            R"(<w:p><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor>)"
            R"(<wp:docPr id="1" name="Box"/><a:graphic><a:graphicData><wps:wsp><wps:txbx>)"
            R"(<w:txbxContent>)" +
                p +
                R"(</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor>)"
                R"(</w:drawing></mc:Choice></mc:AlternateContent></w:r></w:p>)",
            {},
            "word/document.xml",
            "//w:txbxContent/w:p"};
    // The remaining name, "body", ends up here, as would a misspelt one. The index picks the first
    // paragraph of the body.
    return {p, {}, "word/document.xml", "//w:body/w:p[1]"};
}

// Serialises the children and leaves out the node's own tag. The raw format adds no indentation or
// line breaks, which lets paragraphKinds compare the result with a literal character by character.
QString innerXml(const pugi::xml_node& node) {
    std::ostringstream out;
    for (const pugi::xml_node child : node.children())
        child.print(out, "", pugi::format_raw, pugi::encoding_utf8);
    return QString::fromStdString(out.str());
}

} // namespace

// Drives one WorkThread against a local service and checks three things after a run: the lines the
// job reports, the texts the service received, and the saved package compared with the input. The
// job, the service and the translation memory are shared by all rows, so init clears what one row
// could pass to the next. The data functions hold the expected requests and output as literals;
// the helpers above turn packages into comparable values.
class TestWholeDocument : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void fixturesTicked_data();
    void fixturesTicked();
    void untickedIsAsBefore_data();
    void untickedIsAsBefore();
    void withoutStoriesTickingChangesNothing_data();
    void withoutStoriesTickingChangesNothing();
    void paragraphKinds_data();
    void paragraphKinds();
    void partsWithoutTranslationAreCopied_data();
    void partsWithoutTranslationAreCopied();
    void partsThatAreMissingOrBroken_data();
    void partsThatAreMissingOrBroken();
    void storyParagraphsFailAndCountAsBodyOnes();
    void textBoxCopies_data();
    void textBoxCopies();
    void theMemoryCoversTheStories();

private:
    // Runs the job to its end and returns its messages without the lines that don't concern these
    // tests, so that a plain success is just "ok".
    QStringList runJob(const QString& input, int mode, bool wholeDocument);
    // The texts received since the last clearRequests, in the order they arrived.
    QStringList sent() const;
    // The text of the only paragraph of a header or footer part.
    static QByteArray story(const char* element, const QString& text);

    // Must stay above the two references below. Members are initialised in the order of their
    // declaration, and workDir and service bind to objects inside the sandbox.
    ServiceSandbox sandbox{appid, secret};
    QTemporaryDir& workDir = sandbox.workDir;
    StandInService& service = sandbox.service;
    // One job for all tests: its pause and retry settings are made once in initTestCase, while
    // runJob sets the inputs again for each run.
    WorkThread job;
    // Not reset between runs, so a run that reports no progress leaves the number of the one
    // before it. Read it after a run that is known to have sent something.
    int m_lastTotal = -1; // of the last progress the run reported
};

void TestWholeDocument::initTestCase() {
    QVERIFY(sandbox.setUp());
    // Keeps the waits short, since the data rows add up to hundreds of runs.
    job.setPause(1ms);
    // A fault here stands for a text that fails; sending again is tested on its own.
    job.setRetryWaits({});
}

// Qt Test calls this before each data row as well as before each test function. A text remembered
// from an earlier row would not be sent again, and the request lists would come out too short.
// Tests that run the job twice have to do the same between their runs, unless the memory is what
// they test.
void TestWholeDocument::init() {
    service.clearRequests();
    QVERIFY(sandbox.forgetMemory());
}

QStringList TestWholeDocument::runJob(const QString& input, int mode, bool wholeDocument) {
    // The inputs are set anew each time because the job outlives the run, and a value left from an
    // earlier row would otherwise carry over.
    job.appid = appid;
    job.secretkey = secret;
    job.modelindex = mode;
    job.dstindex = 1; // English: the stand-in answers "[en] " and the text
    job.wholeDocument = wholeDocument;
    job.fpath = input;
    // The connection is kept so that it can be undone after the run; otherwise each further run on
    // the shared job would add another copy of the slot.
    auto p = connect(&job, &WorkThread::progress, this,
                     [this](int, int total, qint64) { m_lastTotal = total; });
    QStringList messages = runToEnd(job);
    disconnect(p);
    // The notice depends on the address of the service and not on the document, so it is taken out
    // before the messages are compared.
    messages.removeOne(ServiceSettings::unencryptedNotice(service.baseUrl()));
    messages = withoutPlanLine(messages);
    // Progress lines depend on batching alone, which the other tests look at.
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [](const QString& m) { return m.startsWith("-----"); }),
                   messages.end());
    return messages;
}

// A paragraph with several lines counts as one text, with its line breaks inside: "Two\nlines" is
// one entry.
QStringList TestWholeDocument::sent() const {
    QStringList texts;
    for (const StandInService::Record& r : service.requests())
        texts << r.q;
    return texts;
}

void TestWholeDocument::fixturesTicked_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("rewritten");

    // "Footer text" stands here twice because two footer parts are expected to be rewritten and
    // equal words in separate parts are each sent. The memory test relies on this count of 17 as
    // well.
    const QStringList libreOffice{"First body paragraph.",
                                  "Anchor paragraph",
                                  "Text box first",
                                  "Text box second",
                                  "Cell A1",
                                  "Cell B1",
                                  "Cell A2",
                                  "Cell B2",
                                  "Commented paragraph",
                                  "Last body paragraph",
                                  "Even header text",
                                  "Header text",
                                  "Footer text",
                                  "Footer text",
                                  "Footnote text",
                                  "Endnote text",
                                  "Comment text"};
    // The order of the names doesn't matter, but their number does: the test also requires as many
    // parts with units in the copy as there are names here.
    const QStringList libreOfficeParts{
        "word/document.xml", "word/header1.xml",   "word/header2.xml",  "word/footer1.xml",
        "word/footer2.xml",  "word/footnotes.xml", "word/endnotes.xml", "word/comments.xml"};
    // The cells of the nested tables come between "Outer B1" and "Outer A2": a table inside a cell
    // is read where it stands, before the next row of the outer table.
    const QStringList python{
        "Body first",         "Outer A1",          "Outer B1",       "Inner A1",
        "Inner B1",           "Innermost",         "Outer A2",       "Outer B2",
        "Before the control", "Control first",     "Control cell",   "Control last",
        "Body last",          "First page header", "Default header", "Default footer"};
    const QStringList pythonParts{"word/document.xml", "word/header1.xml", "word/header2.xml",
                                  "word/footer1.xml"};
    // Mode 1 keeps the original and adds the translation below it; mode 0 puts the translation in
    // its place. The other data functions use the same two numbers.
    for (const int mode : {1, 0}) {
        const char* const modeName = mode ? "bilingual" : "single-language";
        QTest::addRow("LibreOffice, %s", modeName)
            << "stories-libreoffice.docx" << mode << libreOffice << libreOfficeParts;
        QTest::addRow("python-docx, %s", modeName)
            << "stories-python-docx.docx" << mode << python << pythonParts;
    }
}

// Every paragraph of the whole document is sent once, in reading order, and its translation
// lands in each of its copies; everything else stays as it was.
void TestWholeDocument::fixturesTicked() {
    QFETCH(QString, fixture);
    QFETCH(int, mode);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, rewritten);
    const QString input = ::fixture(fixture);

    QCOMPARE(JobLines::outcome(runJob(input, mode, true)), QStringList{"ok"});
    QCOMPARE(sent(), requests);

    QString error;
    // Both packages are opened with their stories, so that the units cover the same parts on both
    // sides. The input supplies the prediction and the saved copy the facts.
    WordDocument before;
    QVERIFY2(succeeded(before.open(input), &error) && succeeded(before.openStories(), &error),
             qPrintable(error));
    WordDocument after;
    QVERIFY2(succeeded(after.open(job.savedPath()), &error) &&
                 succeeded(after.openStories(), &error),
             qPrintable(error));
    // Predicts what the service's answer turns a paragraph into. It starts from SentText::of, the
    // form of the text that the requests are compared with, and gives a null string where nothing
    // is sent, which tells viewOf to leave the paragraph as it is.
    const auto translated = [mode](const Paragraph& read) {
        const QString text = SentText::of(read.text());
        if (text.isEmpty())
            return QString();
        // The line break at the front is the sign by which viewOf adds this to the original
        // instead of replacing it.
        if (mode == 1)
            return QStringLiteral("\n[en] ") + text;
        // What began the text (the tab after a note's number) begins the translation.
        const QString whole = read.text();
        // Counts the blanks at the front. For a note that reads "\tFootnote text" lead is 1, and
        // the prediction is "\t[en] Footnote text".
        int lead = 0;
        while (lead < whole.size() && whole.at(lead).isSpace())
            ++lead;
        return whole.left(lead) + QStringLiteral("[en] ") + text;
    };
    // The element counts in expected come straight from the input, so comparing them below asks
    // that the run neither drops nor duplicates a drawing, reference, note or table.
    const QVector<PartView> expected = viewOf(before, translated);
    const QVector<PartView> saved = viewOf(after);
    QCOMPARE(saved.size(), rewritten.size());
    for (int i = 0; i < saved.size(); ++i) {
        QCOMPARE(saved[i].texts, expected[i].texts);
        QCOMPARE(saved[i].kept, expected[i].kept); // drawings, references, notes, tables
    }
    // Relationships, content types, styles, pictures: as they were.
    QCOMPARE(entriesKept(input, job.savedPath(), rewritten), QString());

    // The copy opens again as a package whose parts are all well-formed.
    for (const QString& name : rewritten) {
        // A new document for each part. The parse result converts to false when the XML is
        // malformed, and the part's name is then the failure message.
        pugi::xml_document part;
        const QByteArray xml = DocxBuilder::readEntry(job.savedPath(), name);
        QVERIFY2(part.load_buffer(xml.constData(), size_t(xml.size())), qPrintable(name));
    }
}

void TestWholeDocument::untickedIsAsBefore_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("requests");
    // A hash pins the part to the byte. A change in how the body is written, even one that means
    // the same to a reader, breaks these rows, and the values then have to be worked out anew from
    // a copy known to be right.
    QTest::addColumn<QByteArray>("mainPart"); // SHA-256 of the copy's word/document.xml

    // Compared with the ticked list, the text boxes, table cells, headers, footers, notes and
    // comments are absent: an unticked run takes the paragraphs that stand directly in the body.
    const QStringList libreOffice{"First body paragraph.", "Anchor paragraph",
                                  "Commented paragraph", "Last body paragraph"};
    // "Before the control" and "Body last" remain, while the paragraphs inside the content control
    // and the tables are left out.
    const QStringList python{"Body first", "Before the control", "Body last"};
    QTest::newRow("LibreOffice, bilingual")
        << "stories-libreoffice.docx" << 1 << libreOffice
        << QByteArray("b35f3559dcc56ee8a014bdfc98a196e05596aa2e25406883a5194136f3196947");
    QTest::newRow("LibreOffice, single-language")
        << "stories-libreoffice.docx" << 0 << libreOffice
        << QByteArray("46271fcd7b900b7629f8b59b9395017d0ca2d9d08ea0ba4bc51f014412aed08c");
    QTest::newRow("python-docx, bilingual")
        << "stories-python-docx.docx" << 1 << python
        << QByteArray("20ba4c1d08b814faaea066ad673608745c28b095238aa3466d253e0daf7e8cb6");
    QTest::newRow("python-docx, single-language")
        << "stories-python-docx.docx" << 0 << python
        << QByteArray("c6275982e83f001a1b5d5a1c9916fa3d3d9b3e310b81418d5403984c41267adc");
}

// Unticked, the run is the one the program made before the check box existed: the body's
// own paragraphs, the same requests, the same main part, every other entry as it was.
void TestWholeDocument::untickedIsAsBefore() {
    QFETCH(QString, fixture);
    QFETCH(int, mode);
    QFETCH(QStringList, requests);
    QFETCH(QByteArray, mainPart);
    const QString input = ::fixture(fixture);
    QCOMPARE(JobLines::outcome(runJob(input, mode, false)), QStringList{"ok"});
    QCOMPARE(sent(), requests);
    // The hash is taken of the unpacked XML, so it doesn't depend on the compression or the time
    // stored in the package.
    QCOMPARE(sha256(DocxBuilder::readEntry(job.savedPath(), "word/document.xml")), mainPart);
    // Naming the main part here also demands that it did change; the other entries must match in
    // content, metadata and order.
    QCOMPARE(entriesKept(input, job.savedPath(), {"word/document.xml"}), QString());
}

void TestWholeDocument::withoutStoriesTickingChangesNothing_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<Parts>("parts");

    // One paragraph has a style and no run, the other a run with a single blank. Neither has text
    // to send, so a ticked run must leave this part out of its rewriting even though it reads it.
    const QByteArray emptyHeader =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<w:hdr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
        R"(<w:p><w:pPr><w:pStyle w:val="Header"/></w:pPr></w:p><w:p><w:r><w:t> </w:t></w:r></w:p>)"
        R"(</w:hdr>)";
    for (const int mode : {1, 0}) {
        const char* const modeName = mode ? "bilingual" : "single-language";
        QTest::addRow("body only, %s", modeName) << mode << Parts();
        QTest::addRow("a header without text, %s", modeName)
            << mode << Parts{{"word/header1.xml", emptyHeader}};
    }
}

// A document that holds nothing beyond its body's paragraphs gives the same copy and the same
// requests whether the box is ticked or not; a part without text is not rewritten.
void TestWholeDocument::withoutStoriesTickingChangesNothing() {
    QFETCH(int, mode);
    QFETCH(Parts, parts);
    const QString input = workDir.filePath(QStringLiteral("plain.docx"));
    // The body covers three cases: plain text, a paragraph without text, and one with a line break
    // inside. Only the first and the last are expected as requests.
    QVERIFY(DocxBuilder::write(input,
                               DocxBuilder::paragraph("One") + DocxBuilder::paragraph("") +
                                   DocxBuilder::paragraph("Two\nlines"),
                               parts));
    const QString copy = workDir.filePath(QStringLiteral("translated-plain.docx"));

    QCOMPARE(JobLines::outcome(runJob(input, mode, false)), QStringList{"ok"});
    const QStringList unticked = sent();
    // Read into memory before the second run, which is expected to leave its copy under the same
    // name.
    const QByteArray untickedMain = DocxBuilder::readEntry(copy, "word/document.xml");
    QCOMPARE(unticked, (QStringList{"One", "Two\nlines"}));

    // Both resets are needed. The first makes sent() count the second run alone; the second makes
    // that run ask for the texts again instead of finding them in the memory.
    service.clearRequests();
    QVERIFY(sandbox.forgetMemory());
    QCOMPARE(JobLines::outcome(runJob(input, mode, true)), QStringList{"ok"});
    QCOMPARE(sent(), unticked);
    QCOMPARE(DocxBuilder::readEntry(copy, "word/document.xml"), untickedMain);
    // The header must not be listed: entriesKept would then report that it was not rewritten.
    QCOMPARE(entriesKept(input, copy, {"word/document.xml"}), QString());
}

void TestWholeDocument::paragraphKinds_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("content");  // inside <w:p>
    // Null is meant literally here. The test asks isNull(), and the null string passes through the
    // table unchanged.
    QTest::addColumn<QString>("request");  // null: nothing
    QTest::addColumn<QString>("expected"); // inside <w:p> after the run

    // One paragraph's markup with its expected request and its expected markup in both modes. An
    // empty bilingual stands for the usual outcome, which the loop below builds; a kind whose
    // bilingual result is something else has to spell it out, even if it is just the content
    // again.
    struct Kind {
        const char* name;
        QString content;
        QString sent;
        QString single;
        QString bilingual; // empty: the content and one plain run of the translation
    };
    // The fields have results such as "1" and "3" because these are part of the text that is sent:
    // "Page " and " of " with the two fields give "Page 1 of 3".
    const QString page = field("PAGE", "1");
    const QString pages = field("NUMPAGES", "3");
    const QString pageBreak = R"(<w:r><w:br w:type="page"/></w:r>)";
    // A template: the %1 takes the content of the bold run.
    const QString bold = R"(<w:r><w:rPr><w:b/></w:rPr>%1</w:r>)";
    const QString noteMark =
        R"(<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:endnoteReference w:id="4"/></w:r>)";
    // The symbol adds no character to the request. The blanks on either side of it meet, which is
    // why that row expects "Tick  done" with two.
    const QString symbol = R"(<w:r><w:sym w:font="Wingdings" w:char="F0FC"/></w:r>)";
    // An opening tag only. The rows that use it add the closing one, as they do for control below.
    const QString insertion = R"(<w:ins w:id="1" w:author="A" w:date="2024-01-01T00:00:00Z">)";
    // The word in w:delText is no longer part of the text, so it must appear in no request, while
    // the element itself has to survive in the output.
    const QString deletion =
        R"(<w:del w:id="2" w:author="A"><w:r><w:delText>gone</w:delText></w:r></w:del>)";
    const QString date = field("DATE \\@ \"d/M/yyyy\"", "19/12/2026");
    const QString pageRef = field("PAGEREF _Toc1 \\h", "3");
    const QString control = R"(<w:sdt><w:sdtPr><w:alias w:val="Name"/></w:sdtPr><w:sdtContent>)";
    const QString picture =
        R"(<w:r><w:drawing><wp:inline><wp:docPr id="9" name="P"/></wp:inline></w:drawing></w:r>)";
    // What isn't plain text must stay live and in place. In "page of pages" the answer "[en] Page
    // 1 of 3" is split around the field results, so just the first run changes and both fields
    // remain fields. Bilingual output repeats the fields after a line break. Page and column
    // breaks stay last, behind the added translation; where one shares a run with the text, the
    // run is split. "page number alone" has nothing to translate and gives its own content in both
    // modes.
    const QVector<Kind> kinds{
        {"page of pages", textRun("Page ") + page + textRun(" of ") + pages, "Page 1 of 3",
         textRun("[en] Page ") + page + textRun(" of ") + pages,
         textRun("Page ") + page + textRun(" of ") + pages +
             lineRun("<w:br/>" + tText("[en] Page ")) + page + textRun(" of ") + pages},
        {"page number alone", page, QString(), page, page},
        {"date in a sentence", textRun("Printed ") + date, "Printed 19/12/2026",
         textRun("[en] Printed ") + date,
         textRun("Printed ") + date + lineRun("<w:br/>" + tText("[en] Printed ")) + date},
        {"ends in a page break", textRun("End") + pageBreak, "End", textRun("[en] End") + pageBreak,
         textRun("End") + lineRun("<w:br/>" + tText("[en] End")) + pageBreak},
        {"ends in a column break", textRun("Column") + R"(<w:r><w:br w:type="column"/></w:r>)",
         "Column", textRun("[en] Column") + R"(<w:r><w:br w:type="column"/></w:r>)",
         textRun("Column") + lineRun("<w:br/>" + tText("[en] Column")) +
             R"(<w:r><w:br w:type="column"/></w:r>)"},
        {"page break inside the last run", R"(<w:r><w:t>End</w:t><w:br w:type="page"/></w:r>)",
         "End", textRun("[en] End") + pageBreak,
         "<w:r><w:t>End</w:t></w:r>" + lineRun("<w:br/><w:t>[en] End</w:t>") + pageBreak},
        {"table of contents entry",
         fieldOpen("HYPERLINK \\l \"_Toc1\"") + textRun("Introduction") + lineRun("<w:tab/>") +
             pageRef + fieldClose,
         "Introduction\t3",
         fieldOpen("HYPERLINK \\l \"_Toc1\"") + lineRun(tText("[en] Introduction") + "<w:tab/>") +
             pageRef + fieldClose,
         fieldOpen("HYPERLINK \\l \"_Toc1\"") + textRun("Introduction") + lineRun("<w:tab/>") +
             pageRef + fieldClose + lineRun("<w:br/>") + fieldOpen("HYPERLINK \\l \"_Toc1\"") +
             lineRun(tText("[en] Introduction") + "<w:tab/>") + pageRef + fieldClose},
        {"hyperlink over part",
         textRun("See ") +
             R"(<w:hyperlink w:anchor="top"><w:r><w:t>here</w:t></w:r></w:hyperlink>)" +
             textRun("."),
         "See here.",
         textRun("[en] See ") + R"(<w:hyperlink w:anchor="top"><w:r><w:t>here</w:t></w:r>)" +
             "</w:hyperlink>" + textRun("."),
         textRun("See ") +
             R"(<w:hyperlink w:anchor="top"><w:r><w:t>here</w:t></w:r></w:hyperlink>)" +
             textRun(".") + lineRun("<w:br/>" + tText("[en] See ")) +
             R"(<w:hyperlink w:anchor="top"><w:r><w:t>here</w:t></w:r></w:hyperlink>)" +
             textRun(".")},
        {"content control", control + "<w:r><w:t>Control text</w:t></w:r></w:sdtContent></w:sdt>",
         "Control text", control + "<w:r><w:t>[en] Control text</w:t></w:r></w:sdtContent></w:sdt>",
         control + "<w:r><w:t>Control text</w:t></w:r></w:sdtContent></w:sdt>" +
             lineRun("<w:br/><w:t>[en] Control text</w:t>")},
        {"bold term", textRun("Use ") + bold.arg("<w:t>grep</w:t>") + textRun(" daily"),
         "Use grep daily", textRun("[en] Use ") + bold.arg("<w:t>grep</w:t>") + textRun(" daily"),
         textRun("Use ") + bold.arg("<w:t>grep</w:t>") + textRun(" daily") +
             lineRun("<w:br/>" + tText("[en] Use ")) + bold.arg("<w:t>grep</w:t>") +
             textRun(" daily")},
        {"note mark at the end", textRun("Ouch.") + noteMark, "Ouch.",
         textRun("[en] Ouch.") + noteMark, QString()},
        {"comment over the text",
         R"(<w:commentRangeStart w:id="0"/>)" + textRun("Note this") +
             R"(<w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r>)",
         "Note this",
         R"(<w:commentRangeStart w:id="0"/>)" + textRun("[en] Note this") +
             R"(<w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r>)",
         QString()},
        {"symbol", textRun("Tick ") + symbol + textRun(" done"), "Tick  done",
         textRun("[en] Tick") + symbol + textRun("  done"),
         textRun("Tick ") + symbol + textRun(" done") + lineRun("<w:br/>" + tText("[en] Tick")) +
             symbol + textRun("  done")},
        {"all inserted", insertion + "<w:r><w:t>Added</w:t></w:r></w:ins>", "Added",
         insertion + "<w:r><w:t>[en] Added</w:t></w:r></w:ins>",
         insertion + "<w:r><w:t>Added</w:t></w:r></w:ins>" +
             lineRun("<w:br/><w:t>[en] Added</w:t>")},
        {"tracked deletion", textRun("Kept ") + deletion, "Kept", textRun("[en] Kept") + deletion,
         QString()},
        {"picture first", picture + textRun(" Figure 1"), "Figure 1",
         picture + textRun(" [en] Figure 1"), QString()},
    };
    // The 16 kinds stand in five places with the box ticked and in the body without it, each in
    // two modes: 16 × 6 × 2 makes 192 rows.
    for (const Kind& kind : kinds)
        for (const char* where : {"body", "table cell", "header", "footnote", "text box"})
            for (const bool ticked : {true, false}) {
                // Without the tick the other places are not translated, as untickedIsAsBefore
                // shows, so the expected markup would not apply there.
                if (!ticked && qstrcmp(where, "body") != 0)
                    continue;
                for (const int mode : {1, 0}) {
                    // The usual outcome appends one run to the paragraph. For "note mark at the
                    // end" that is the content, mark included, then a run with a line break and
                    // "[en] Ouch.".
                    const QString bilingual =
                        kind.bilingual.isEmpty()
                            ? kind.content + lineRun("<w:br/>" + tText("[en] " + kind.sent))
                            : kind.bilingual;
                    QTest::addRow("%s, %s, %s, %s", kind.name, where,
                                  ticked ? "ticked" : "unticked",
                                  mode ? "bilingual" : "single-language")
                        << QString(where) << ticked << mode << kind.content << kind.sent
                        << (mode ? bilingual : kind.single);
                }
            }
}

// Each kind of paragraph, wherever it stands, sends its text and gets its translation with
// what is not text where a reader expects it.
void TestWholeDocument::paragraphKinds() {
    QFETCH(QString, where);
    QFETCH(bool, ticked);
    QFETCH(int, mode);
    QFETCH(QString, content);
    QFETCH(QString, request);
    QFETCH(QString, expected);
    // The same markup goes into each place, so a kind must come out alike in a cell, a header, a
    // note and a box.
    const Place place = placeOf(where, content);
    const QString input = workDir.filePath(QStringLiteral("kind.docx"));
    QVERIFY(DocxBuilder::write(input, place.body, place.parts));
    // The whole message list is compared and not just its outcome, so a warning or a failure line
    // would fail the row as well.
    QCOMPARE(runJob(input, mode, ticked), QStringList{"ok"});
    QCOMPARE(sent(), request.isNull() ? QStringList() : QStringList{request});

    const QByteArray xml = DocxBuilder::readEntry(job.savedPath(), place.part);
    pugi::xml_document part;
    QVERIFY(part.load_buffer(xml.constData(), size_t(xml.size())));
    // The path is evaluated on the saved part, so a paragraph that was moved out of its cell, note
    // or box fails here before its content is compared.
    const pugi::xml_node paragraph = part.select_node(place.path).node();
    QVERIFY(paragraph);
    // An exact comparison of serialised markup: the order of attributes and the way the text is
    // divided into runs count too.
    QCOMPARE(innerXml(paragraph), expected);
    // With nothing to translate, the package itself must come out unchanged, including the main
    // part, which is therefore not named.
    if (request.isNull())
        QCOMPARE(entriesKept(input, job.savedPath(), {}), QString());
}

void TestWholeDocument::partsWithoutTranslationAreCopied_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("rewritten");

    // This paragraph's only words are inside the text box. Without the tick the box isn't read, so
    // the main part has nothing to translate.
    const QString box = QStringLiteral(
        R"(<w:p><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor>)"
        R"(<wp:docPr id="1" name="Box"/><a:graphic><a:graphicData><wps:wsp><wps:txbx><w:txbxContent>)"
        R"(<w:p><w:r><w:t>Boxed</w:t></w:r></w:p></w:txbxContent></wps:txbx></wps:wsp></a:graphicData>)"
        R"(</a:graphic></wp:anchor></w:drawing></mc:Choice></mc:AlternateContent></w:r></w:p>)");
    // A paragraph without text and one with a single blank: neither leads to a request.
    const QString empty = DocxBuilder::paragraph("") + DocxBuilder::paragraph(" ");
    // The mode is not a column of this table. The test reads it from the end of the row's name, so
    // the names have to keep ending in "bilingual" or "single-language".
    for (const int mode : {1, 0}) {
        const char* const modeName = mode ? "bilingual" : "single-language";
        QTest::addRow("empty body, unticked, %s", modeName)
            << empty << false << QStringList() << QStringList();
        // The header has text and the body has none, so the header alone is rewritten and the main
        // part must stay byte for byte.
        QTest::addRow("empty body, header, ticked, %s", modeName)
            << empty << true << QStringList{"Head"} << QStringList{"word/header1.xml"};
        QTest::addRow("a text box alone, unticked, %s", modeName)
            << box << false << QStringList() << QStringList();
    }
}

// A part the run translates nothing in, the main part too, is the input's entry byte for byte.
void TestWholeDocument::partsWithoutTranslationAreCopied() {
    QFETCH(QString, body);
    QFETCH(bool, ticked);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, rewritten);
    const QString tag = QTest::currentDataTag();
    // A name that doesn't end in "bilingual" gives mode 0, so a renamed row could change its mode
    // without a failure.
    const int mode = tag.endsWith(QLatin1String("bilingual")) ? 1 : 0;
    const QString input = workDir.filePath(QStringLiteral("untranslated.docx"));
    // The header is in the package for the unticked rows too, where its text must not be sent.
    QVERIFY(DocxBuilder::write(input, body, {{"word/header1.xml", story("hdr", "Head")}}));
    QCOMPARE(runJob(input, mode, ticked), QStringList{"ok"});
    QCOMPARE(sent(), requests);
    QCOMPARE(entriesKept(input, job.savedPath(), rewritten), QString());
}

void TestWholeDocument::partsThatAreMissingOrBroken_data() {
    QTest::addColumn<Parts>("parts");
    // Ticked, the run's lines of missing parts and the line it ends with, joined by '|'.
    QTest::addColumn<QString>("ticked");

    // The error messages below name byte offsets counted from the start of the part. This
    // declaration and the namespace below are part of that count, so a change to either moves the
    // numbers.
    const QByteArray head = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    const QByteArray w =
        R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
    // Left without its closing tag: most users add their entries and close it, and the last row
    // uses it as it is, to be malformed.
    const QByteArray relsHead =
        head +
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    const QByteArray footerType =
        R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer")";
    // The %1 is still open here; the test fills in the native path of the input.
    const QString refused = QStringLiteral("无法打开文档 %1：");

    // The relationship names a footer for which the package has no entry. That leads to a line
    // about the skipped part and the run still ends with "ok".
    QTest::newRow("a part the relationships name is missing")
        << Parts{{"word/_rels/document.xml.rels", relsHead + R"(<Relationship Id="rId9" )" +
                                                      footerType +
                                                      R"( Target="footer9.xml"/></Relationships>)"}}
        << "找不到文档部分 word/footer9.xml，已跳过。|ok";
    // The offset points at the name in the closing tag that doesn't match: 55 bytes of
    // declaration, 7 of "<w:hdr ", 70 of namespace, 1 for ">", 5 for "<w:p>" and 2 for "</" make
    // 140.
    QTest::newRow("a header that is not well-formed")
        << Parts{{"word/header1.xml", head + "<w:hdr " + w + "><w:p></w:hdr>"}}
        << refused + "word/header1.xml XML 格式错误：Start-end tags mismatch (偏移 140)";
    QTest::newRow("footnotes with a DOCTYPE")
        << Parts{{"word/footnotes.xml",
                  head + "<!DOCTYPE x [<!ENTITY e \"boom\">]><w:footnotes " + w + "/>"}}
        << refused + "文档包含 DOCTYPE 声明，已拒绝";
    // The loop runs up to and including the limit, so there is one relationship more than a run
    // reads. No entries for these footers are in the package, yet the expected end is the refusal
    // and not a list of missing parts.
    QByteArray flood = relsHead;
    for (int i = 0; i <= WordDocument::maxStoryParts; ++i)
        flood += R"(<Relationship Id="rIdF)" + QByteArray::number(i) + "\" " + footerType +
                 R"( Target="footer)" + QByteArray::number(i) + R"(.xml"/>)";
    // The message has the limit written out as 10000, so this row must follow if maxStoryParts
    // changes.
    QTest::newRow("more story parts than a run reads")
        << Parts{{"word/_rels/document.xml.rels", flood + "</Relationships>"}}
        << refused + "页眉页脚、脚注、尾注和批注部分过多（超过 10000 个）";
    // The unclosed root element is 139 bytes long, and the error is placed at 138, its last byte.
    QTest::newRow("relationships that are not well-formed")
        << Parts{{"word/_rels/document.xml.rels", relsHead}}
        << refused +
               "word/_rels/document.xml.rels XML 格式错误：Start-end tags mismatch (偏移 138)";
}

// Ticked, a part that is listed but missing is left out with a line; one that is broken
// refuses the document as a broken main part does: no request, no copy. Unticked, none of
// them is read.
void TestWholeDocument::partsThatAreMissingOrBroken() {
    QFETCH(Parts, parts);
    QFETCH(QString, ticked);
    const QString input = workDir.filePath(QStringLiteral("broken.docx"));
    QVERIFY(DocxBuilder::write(input, DocxBuilder::paragraph("Body"), parts));
    const QString copy = workDir.filePath(QStringLiteral("translated-broken.docx"));
    // The rows share one file name. A copy left by an earlier row would make a refused run look as
    // if it had saved something.
    QFile::remove(copy);

    const QString expected = ticked.arg(QDir::toNativeSeparators(input));
    const QStringList messages = runJob(input, 1, true);
    // Reduces the run to what the column holds: the lines about missing parts, then the final
    // line, joined by '|'. For a refused document this is the refusal alone.
    QCOMPARE((messages.filter(QStringLiteral("找不到文档部分")) << JobLines::ending(messages))
                 .join(QLatin1Char('|')),
             expected);
    // Taken from the expected text, so the table needs no further column. A refused run must leave
    // no copy and send nothing, not even "Body", whose own part is sound.
    const bool refused = !expected.endsWith(QLatin1String("ok"));
    QCOMPARE(QFile::exists(copy), !refused);
    QCOMPARE(sent(), refused ? QStringList() : QStringList{"Body"});

    // The same package is run again without the tick. It must end well in all the rows, which
    // shows that the damage in the story parts goes unnoticed there.
    QFile::remove(copy);
    QVERIFY(sandbox.forgetMemory());
    QCOMPARE(JobLines::outcome(runJob(input, 1, false)), QStringList{"ok"});
}

// The %1 occurs twice, so one argument fills both the opening and the closing tag. "hdr" gives a
// header part and "ftr" a footer part.
QByteArray TestWholeDocument::story(const char* element, const QString& text) {
    return QStringLiteral("<w:%1 xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/"
                          "2006/main\">%2</w:%1>")
        .arg(QLatin1String(element), DocxBuilder::paragraph(text))
        .toUtf8();
}

// A header's or footer's paragraph is one more of the run's: it fails into the placeholder
// and the report, counts in the progress, and in the number the 1 MiB guard names.
void TestWholeDocument::storyParagraphsFailAndCountAsBodyOnes() {
    const QString input = workDir.filePath(QStringLiteral("stories.docx"));
    QVERIFY(DocxBuilder::write(
        input, DocxBuilder::paragraph("Body"),
        {{"word/header1.xml", story("hdr", "Head")}, {"word/footer1.xml", story("ftr", "Foot")}}));
    // Faults are taken in the order of the requests: "Body" is answered, "Head" meets the limit,
    // and "Foot" comes after the queue is used up and is answered normally. This relies on the
    // retry waits being empty; a second try for "Head" would show in the list of requests.
    service.queueFaults({StandInService::Fault::None, StandInService::Fault::AccessLimit});
    const QStringList messages = runJob(input, 0, true);
    // A failed paragraph doesn't fail the run: it still ends with "ok", and the failure is told in
    // a line of its own.
    QCOMPARE(JobLines::ending(messages), QStringLiteral("ok"));
    QVERIFY2(JobLines::failures(messages).join('\n').contains(QStringLiteral("1 段翻译失败")),
             qPrintable(messages.join('\n')));
    QCOMPARE(sent(), (QStringList{"Body", "Head", "Foot"}));
    // The body, the header and the footer have one paragraph each, and the one that failed counts
    // in the total as well.
    QCOMPARE(m_lastTotal, 3);
    WordDocument copy;
    QString error;
    QVERIFY2(succeeded(copy.open(job.savedPath()), &error) && succeeded(copy.openStories(), &error),
             qPrintable(error));
    QStringList texts;
    // The first target is enough here, as these paragraphs have no further copies.
    for (const WordDocument::Unit& unit : copy.units())
        texts << unit.targets.value(0).text();
    QCOMPARE(texts, (QStringList{"[en] Body", "error", "[en] Foot"}));

    service.clearRequests();
    QVERIFY(sandbox.forgetMemory());
    const QString long_ = workDir.filePath(QStringLiteral("long.docx"));
    // The footer's text is one byte over the limit, since each 'a' takes one byte. It is the third
    // paragraph after "Body" and "Head", and the message has to give that number.
    QVERIFY(
        DocxBuilder::write(long_, DocxBuilder::paragraph("Body"),
                           {{"word/header1.xml", story("hdr", "Head")},
                            {"word/footer1.xml",
                             story("ftr", QString(int(WorkThread::maxParagraphBytes) + 1, 'a'))}}));
    QCOMPARE(JobLines::ending(runJob(long_, 1, true)),
             QStringLiteral("无法打开文档 %1：第 3 段文字过长（超过 1 MiB）")
                 .arg(QDir::toNativeSeparators(long_)));
    // The two short paragraphs aren't sent either, so the length is checked for the whole document
    // before the first request goes out.
    QVERIFY(sent().isEmpty());
}

void TestWholeDocument::textBoxCopies_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("fallback");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("copy"); // every w:p of the saved body, in document order

    // Three requests lead to four paragraphs: both copies of the box get the one answer.
    QTest::newRow("equal copies: one request, both translated")
        << "Box text"
        << "Box text" << QStringList{"Anchor", "Box text", "After"}
        << QStringList{"[en] Anchor", "[en] Box text", "[en] Box text", "[en] After"};
    // With different words the copies can't share an answer, so there are four requests, and each
    // copy must show the translation of its own words.
    QTest::newRow("different copies: each its own translation")
        << "New words"
        << "Old words" << QStringList{"Anchor", "New words", "Old words", "After"}
        << QStringList{"[en] Anchor", "[en] New words", "[en] Old words", "[en] After"};
}

// A text box held as a drawing and as its fallback for older readers: each copy ends with the
// translation of its own words.
void TestWholeDocument::textBoxCopies() {
    QFETCH(QString, choice);
    QFETCH(QString, fallback);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, copy);
    const QString box =
        QStringLiteral("<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing>"
                       "<wps:wsp><wps:txbx><w:txbxContent>%1</w:txbxContent></wps:txbx></wps:wsp>"
                       "</w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox>"
                       "<w:txbxContent>%2</w:txbxContent></v:textbox></v:shape></w:pict>"
                       "</mc:Fallback></mc:AlternateContent></w:r>")
            .arg(DocxBuilder::paragraph(choice), DocxBuilder::paragraph(fallback));
    // The box is inserted ahead of the last closing tag and so becomes a run inside the anchor
    // paragraph, after its text. The anchor's request must still be "Anchor" without the words of
    // the box.
    QString anchor = DocxBuilder::paragraph(QStringLiteral("Anchor"));
    anchor.insert(anchor.lastIndexOf(QLatin1String("</w:p>")), box);
    const QString input = workDir.filePath(QStringLiteral("boxes.docx"));
    QVERIFY(DocxBuilder::write(input, anchor + DocxBuilder::paragraph(QStringLiteral("After"))));

    QCOMPARE(runJob(input, 0, true), QStringList{"ok"});
    QCOMPARE(sent(), requests);
    const QByteArray xml = DocxBuilder::readEntry(job.savedPath(), "word/document.xml");
    pugi::xml_document saved;
    // Parsed with WordDocument's own options, because the texts are then read through Paragraph,
    // which works on such a tree.
    QVERIFY(saved.load_buffer(xml.constData(), size_t(xml.size()), WordDocument::parseOptions));
    QVector<pugi::xml_node> paragraphs;
    // The walk gives the anchor, the drawing's copy, the fallback's copy and the last paragraph,
    // which is the order of the expected list.
    collectParagraphs(saved, &paragraphs);
    QStringList texts;
    for (const pugi::xml_node& p : paragraphs)
        texts << Paragraph(p.internal_object()).text();
    QCOMPARE(texts, copy);
}

// What a run of the body stored is not sent again when the whole document follows, and a
// ticked run in the other mode sends nothing.
void TestWholeDocument::theMemoryCoversTheStories() {
    const QString input = ::fixture(QStringLiteral("stories-libreoffice.docx"));
    QCOMPARE(JobLines::outcome(runJob(input, 1, true)), QStringList{"ok"});
    // The first run serves to learn the full list of texts. Its memory is cleared right after, so
    // that the next run starts from nothing.
    const QStringList everything = sent();

    QVERIFY(sandbox.forgetMemory());
    service.clearRequests();
    QCOMPARE(JobLines::outcome(runJob(input, 1, false)), QStringList{"ok"});
    const QStringList body = sent();
    QVERIFY(!body.isEmpty());

    // Here only the requests are cleared. The memory must keep what the body's run stored, as that
    // is what the next run is checked against.
    service.clearRequests();
    const QStringList messages = runJob(input, 0, true);
    QCOMPARE(messages.last(), QStringLiteral("ok"));
    QStringList rest = everything;
    // Of the 17 texts the 4 of the body go out, which leaves 13, with "Footer text" still in
    // twice.
    rest.erase(std::remove_if(rest.begin(), rest.end(),
                              [&body](const QString& t) { return body.contains(t); }),
               rest.end());
    QVERIFY(!rest.isEmpty());
    QCOMPARE(sent(), rest);
    // The progress counts the paragraphs that still have to be sent, so the total is 13 and not
    // 17.
    QCOMPARE(m_lastTotal, int(rest.size()));

    service.clearRequests();
    // Between them the two earlier runs stored the body and the rest, in different modes. That
    // nothing is sent now shows that a stored translation serves both modes.
    QCOMPARE(runJob(input, 1, true).last(), QStringLiteral("ok"));
    QVERIFY(sent().isEmpty());
}

// Runs the tests without a GUI application. The moc file is included below because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestWholeDocument)
#include "test_wholedocument.moc"
