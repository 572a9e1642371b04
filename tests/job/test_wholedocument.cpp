// A run over the whole document (the check box ticked) against the stand-in service, and
// the run without it, which must stay what it was.
#include "docx/WordDocument.h"
#include "job/WorkThread.h"
#include "service/SentText.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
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
#include <string_view>

using namespace std::chrono_literals;

namespace {

using Parts = QMap<QString, QByteArray>; // extra parts of a built package

const QString appid = QStringLiteral("20240001000003");
const QString secret = QStringLiteral("whole-secret");

QString fixture(const QString& name) {
    return QStringLiteral(STORY_FIXTURES "/") + name;
}

std::string_view localName(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Every w:p below node, in document order (text boxes inside their anchors included).
void collectParagraphs(const pugi::xml_node& node, QVector<pugi::xml_node>* paragraphs) {
    for (const pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (localName(child) == "p")
            paragraphs->append(child);
        collectParagraphs(child, paragraphs);
    }
}

// How many elements of each kind the run must keep: "drawing:2 footnoteReference:1 ...".
QString keptElements(const pugi::xml_node& root) {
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
        for (const pugi::xpath_node& found : root.select_nodes(
                 (QStringLiteral("//*[local-name()='") + kind + "']").toUtf8().constData()))
            n += found.node() ? 1 : 0;
        counts += QStringLiteral("%1:%2 ").arg(QLatin1String(kind)).arg(n);
    }
    return counts;
}

// The paragraphs of each part the document's units are in, in the order of the units: the
// texts every w:p of the part reads, and the elements the part keeps.
struct PartView {
    QStringList texts;
    QString kept;
};

QVector<PartView> viewOf(WordDocument& document,
                         const std::function<QString(const Paragraph&)>& expected = nullptr) {
    QVector<PartView> parts;
    QVector<const void*> roots;
    QHash<const void*, QString> targets; // what a target is to read, when expected is given
    for (const WordDocument::Unit& unit : document.units()) {
        const Paragraph read = unit.targets.value(0);
        for (const Paragraph& target : unit.targets) {
            const pugi::xml_node node(target.handle());
            if (!roots.contains(node.root().internal_object()))
                roots.append(node.root().internal_object());
            if (expected) {
                const QString translated = expected(read);
                if (!translated.isNull())
                    targets.insert(target.handle(), translated.startsWith(QLatin1Char('\n'))
                                                        ? target.text() + translated
                                                        : translated);
            }
        }
    }
    for (const void* root : roots) {
        const pugi::xml_node part(static_cast<pugi::xml_node_struct*>(const_cast<void*>(root)));
        QVector<pugi::xml_node> paragraphs;
        collectParagraphs(part, &paragraphs);
        PartView view;
        for (const pugi::xml_node& p : paragraphs)
            view.texts << targets.value(p.internal_object(), Paragraph(p.internal_object()).text());
        view.kept = keptElements(part);
        parts.append(view);
    }
    return parts;
}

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
    if (before.size() != after.size() || before.isEmpty())
        return QStringLiteral("%1 entries, not %2").arg(after.size()).arg(before.size());
    for (int i = 0; i < before.size(); ++i) {
        if (after[i].name != before[i].name)
            return QStringLiteral("entry %1 is %2, not %3")
                .arg(i)
                .arg(after[i].name, before[i].name);
        if (rewritten.contains(before[i].name) != !sameEntry(before[i], after[i]))
            return before[i].name + (rewritten.contains(before[i].name)
                                         ? QStringLiteral(" was not rewritten")
                                         : QStringLiteral(" changed"));
    }
    return QString();
}

QByteArray sha256(const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

} // namespace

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
    void partsThatAreMissingOrBroken_data();
    void partsThatAreMissingOrBroken();
    void storyParagraphsFailAndCountAsBodyOnes();
    void theMemoryCoversTheStories();

private:
    QStringList runJob(const QString& input, int mode, bool wholeDocument);
    QStringList sent() const;
    // The text of the only paragraph of a header or footer part.
    static QByteArray story(const char* element, const QString& text);

    ServiceSandbox sandbox{appid, secret};
    QTemporaryDir& workDir = sandbox.workDir;
    StandInService& service = sandbox.service;
    WorkThread job;
    int m_lastTotal = -1; // of the last progress the run reported
};

void TestWholeDocument::initTestCase() {
    QVERIFY(sandbox.setUp());
    job.setPause(1ms);
    // A fault here stands for a text that fails; sending again is tested on its own.
    job.setRetryWaits({});
}

void TestWholeDocument::init() {
    service.clearRequests();
    QVERIFY(sandbox.forgetMemory());
}

QStringList TestWholeDocument::runJob(const QString& input, int mode, bool wholeDocument) {
    job.appid = appid;
    job.secretkey = secret;
    job.modelindex = mode;
    job.dstindex = 1; // English: the stand-in answers "[en] " and the text
    job.wholeDocument = wholeDocument;
    job.fpath = input;
    auto p = connect(&job, &WorkThread::progress, this,
                     [this](int, int total, qint64) { m_lastTotal = total; });
    QStringList messages = runToEnd(job);
    disconnect(p);
    messages.removeOne(ServiceSettings::unencryptedNotice(service.baseUrl()));
    // Progress lines depend on batching alone, which the other tests look at.
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [](const QString& m) { return m.startsWith("-----"); }),
                   messages.end());
    return messages;
}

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
    const QStringList libreOfficeParts{
        "word/document.xml", "word/header1.xml",   "word/header2.xml",  "word/footer1.xml",
        "word/footer2.xml",  "word/footnotes.xml", "word/endnotes.xml", "word/comments.xml"};
    const QStringList python{
        "Body first",         "Outer A1",          "Outer B1",       "Inner A1",
        "Inner B1",           "Innermost",         "Outer A2",       "Outer B2",
        "Before the control", "Control first",     "Control cell",   "Control last",
        "Body last",          "First page header", "Default header", "Default footer"};
    const QStringList pythonParts{"word/document.xml", "word/header1.xml", "word/header2.xml",
                                  "word/footer1.xml"};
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

    QCOMPARE(runJob(input, mode, true), QStringList{"ok"});
    QCOMPARE(sent(), requests);

    QString error;
    WordDocument before;
    QVERIFY2(before.open(input, &error) && before.openStories(&error), qPrintable(error));
    WordDocument after;
    QVERIFY2(after.open(job.savedPath(), &error) && after.openStories(&error), qPrintable(error));
    const auto translated = [mode](const Paragraph& read) {
        const QString text = SentText::of(read.text());
        if (text.isEmpty())
            return QString();
        return (mode == 1 ? QStringLiteral("\n[en] ") : QStringLiteral("[en] ")) + text;
    };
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
        pugi::xml_document part;
        const QByteArray xml = DocxBuilder::readEntry(job.savedPath(), name);
        QVERIFY2(part.load_buffer(xml.constData(), size_t(xml.size())), qPrintable(name));
    }
}

void TestWholeDocument::untickedIsAsBefore_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QByteArray>("mainPart"); // SHA-256 of the copy's word/document.xml

    const QStringList libreOffice{"First body paragraph.", "Anchor paragraph",
                                  "Commented paragraph", "Last body paragraph"};
    const QStringList python{"Body first", "Before the control", "Body last"};
    QTest::newRow("LibreOffice, bilingual")
        << "stories-libreoffice.docx" << 1 << libreOffice
        << QByteArray("84e0bcbd1857e04cbc9c581c8f17d5ce02215ec6de75904c9b111b173b080c12");
    QTest::newRow("LibreOffice, single-language")
        << "stories-libreoffice.docx" << 0 << libreOffice
        << QByteArray("a2b10721f0e0bf03b8e3c45d34ad768c489c08727894233d420dead2ef9ce84a");
    QTest::newRow("python-docx, bilingual")
        << "stories-python-docx.docx" << 1 << python
        << QByteArray("4525555946f0203199fb248751ecfe7ebc95079438907043ab13034f80ba47de");
    QTest::newRow("python-docx, single-language")
        << "stories-python-docx.docx" << 0 << python
        << QByteArray("a4e8f0ef715905bd92ce32acf31a2d5033bee4c6f4244d5a1fd010a66691ae85");
}

// Unticked, the run is the one the program made before the check box existed: the body's
// own paragraphs, the same requests, the same main part, every other entry as it was.
void TestWholeDocument::untickedIsAsBefore() {
    QFETCH(QString, fixture);
    QFETCH(int, mode);
    QFETCH(QStringList, requests);
    QFETCH(QByteArray, mainPart);
    const QString input = ::fixture(fixture);
    QCOMPARE(runJob(input, mode, false), QStringList{"ok"});
    QCOMPARE(sent(), requests);
    QCOMPARE(sha256(DocxBuilder::readEntry(job.savedPath(), "word/document.xml")), mainPart);
    QCOMPARE(entriesKept(input, job.savedPath(), {"word/document.xml"}), QString());
}

void TestWholeDocument::withoutStoriesTickingChangesNothing_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<Parts>("parts");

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
    QVERIFY(DocxBuilder::write(input,
                               DocxBuilder::paragraph("One") + DocxBuilder::paragraph("") +
                                   DocxBuilder::paragraph("Two\nlines"),
                               parts));
    const QString copy = workDir.filePath(QStringLiteral("translated-plain.docx"));

    QCOMPARE(runJob(input, mode, false), QStringList{"ok"});
    const QStringList unticked = sent();
    const QByteArray untickedMain = DocxBuilder::readEntry(copy, "word/document.xml");
    QCOMPARE(unticked, (QStringList{"One", "Two lines"}));

    service.clearRequests();
    QVERIFY(sandbox.forgetMemory());
    QCOMPARE(runJob(input, mode, true), QStringList{"ok"});
    QCOMPARE(sent(), unticked);
    QCOMPARE(DocxBuilder::readEntry(copy, "word/document.xml"), untickedMain);
    QCOMPARE(entriesKept(input, copy, {"word/document.xml"}), QString());
}

void TestWholeDocument::partsThatAreMissingOrBroken_data() {
    QTest::addColumn<Parts>("parts");
    QTest::addColumn<QString>("ticked"); // the run's messages, joined by '|'

    const QByteArray head = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    const QByteArray w =
        R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
    const QByteArray relsHead =
        head +
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    const QByteArray footerType =
        R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer")";
    const QString refused = QStringLiteral("无法打开文档 %1：");

    QTest::newRow("a part the relationships name is missing")
        << Parts{{"word/_rels/document.xml.rels", relsHead + R"(<Relationship Id="rId9" )" +
                                                      footerType +
                                                      R"( Target="footer9.xml"/></Relationships>)"}}
        << "找不到文档部分 word/footer9.xml，已跳过。|ok";
    QTest::newRow("a header that is not well-formed")
        << Parts{{"word/header1.xml", head + "<w:hdr " + w + "><w:p></w:hdr>"}}
        << refused + "word/header1.xml XML 格式错误：Start-end tags mismatch (偏移 140)";
    QTest::newRow("footnotes with a DOCTYPE")
        << Parts{{"word/footnotes.xml",
                  head + "<!DOCTYPE x [<!ENTITY e \"boom\">]><w:footnotes " + w + "/>"}}
        << refused + "文档包含 DOCTYPE 声明，已拒绝";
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
    QFile::remove(copy);

    const QString expected = ticked.arg(QDir::toNativeSeparators(input));
    const QStringList messages = runJob(input, 1, true);
    QCOMPARE(messages.join(QLatin1Char('|')), expected);
    const bool refused = !expected.endsWith(QLatin1String("ok"));
    QCOMPARE(QFile::exists(copy), !refused);
    QCOMPARE(sent(), refused ? QStringList() : QStringList{"Body"});

    QFile::remove(copy);
    QVERIFY(sandbox.forgetMemory());
    QCOMPARE(runJob(input, 1, false), QStringList{"ok"});
}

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
    service.queueFaults({StandInService::Fault::None, StandInService::Fault::AccessLimit});
    const QStringList messages = runJob(input, 0, true);
    QCOMPARE(messages.last(), QStringLiteral("ok"));
    QVERIFY2(messages.join('\n').contains(QStringLiteral("1 段翻译失败")),
             qPrintable(messages.join('\n')));
    QCOMPARE(sent(), (QStringList{"Body", "Head", "Foot"}));
    QCOMPARE(m_lastTotal, 3);
    WordDocument copy;
    QString error;
    QVERIFY2(copy.open(job.savedPath(), &error) && copy.openStories(&error), qPrintable(error));
    QStringList texts;
    for (const WordDocument::Unit& unit : copy.units())
        texts << unit.targets.value(0).text();
    QCOMPARE(texts, (QStringList{"[en] Body", "error", "[en] Foot"}));

    service.clearRequests();
    QVERIFY(sandbox.forgetMemory());
    const QString long_ = workDir.filePath(QStringLiteral("long.docx"));
    QVERIFY(
        DocxBuilder::write(long_, DocxBuilder::paragraph("Body"),
                           {{"word/header1.xml", story("hdr", "Head")},
                            {"word/footer1.xml",
                             story("ftr", QString(int(WorkThread::maxParagraphBytes) + 1, 'a'))}}));
    QCOMPARE(runJob(long_, 1, true),
             QStringList{QStringLiteral("无法打开文档 %1：第 3 段文字过长（超过 1 MiB）")
                             .arg(QDir::toNativeSeparators(long_))});
    QVERIFY(sent().isEmpty());
}

// What a run of the body stored is not sent again when the whole document follows, and a
// ticked run in the other mode sends nothing.
void TestWholeDocument::theMemoryCoversTheStories() {
    const QString input = ::fixture(QStringLiteral("stories-libreoffice.docx"));
    QCOMPARE(runJob(input, 1, true), QStringList{"ok"});
    const QStringList everything = sent();

    QVERIFY(sandbox.forgetMemory());
    service.clearRequests();
    QCOMPARE(runJob(input, 1, false), QStringList{"ok"});
    const QStringList body = sent();
    QVERIFY(!body.isEmpty());

    service.clearRequests();
    const QStringList messages = runJob(input, 0, true);
    QCOMPARE(messages.last(), QStringLiteral("ok"));
    QStringList rest = everything;
    rest.erase(std::remove_if(rest.begin(), rest.end(),
                              [&body](const QString& t) { return body.contains(t); }),
               rest.end());
    QVERIFY(!rest.isEmpty());
    QCOMPARE(sent(), rest);
    QCOMPARE(m_lastTotal, int(rest.size()));

    service.clearRequests();
    QCOMPARE(runJob(input, 1, true).last(), QStringLiteral("ok"));
    QVERIFY(sent().isEmpty());
}

QTEST_GUILESS_MAIN(TestWholeDocument)
#include "test_wholedocument.moc"
