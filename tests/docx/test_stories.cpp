#include "docx/StoryParagraphs.h"
#include "docx/StoryParts.h"

#include <QSet>
#include <QTest>

#include <pugixml.hpp>
#include <zip.h>

#include <atomic>
#include <memory>

namespace {

const char* const kWordDeclarations =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
    R"(xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" )"
    R"(xmlns:v="urn:schemas-microsoft-com:vml")";

std::string_view localName(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The visible text of a paragraph, simply: its w:t, leaving out text boxes and deletions.
QString textOf(const pugi::xml_node& node) {
    QString text;
    for (const pugi::xml_node child : node.children()) {
        const std::string_view local = localName(child);
        if (local == "txbxContent" || local == "del")
            continue;
        if (local == "t")
            text += QString::fromUtf8(child.text().get());
        else
            text += textOf(child);
    }
    return text;
}

// One line per unit: the texts of its targets joined by '|'.
QStringList describe(const std::vector<StoryParagraphs::Unit>& units) {
    QStringList lines;
    for (const StoryParagraphs::Unit& unit : units) {
        QStringList texts;
        for (const pugi::xml_node& target : unit.targets)
            texts << textOf(target);
        lines << texts.join(QLatin1Char('|'));
    }
    return lines;
}

void collectParagraphs(const pugi::xml_node& node, std::vector<pugi::xml_node>* paragraphs) {
    for (const pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (localName(child) == "p")
            paragraphs->push_back(child);
        collectParagraphs(child, paragraphs);
    }
}

// Every w:p of the part is a target exactly once, but those of separator notes.
void verifyEachParagraphOnce(const pugi::xml_document& part,
                             const std::vector<StoryParagraphs::Unit>& units) {
    QSet<const void*> targets;
    for (const StoryParagraphs::Unit& unit : units)
        for (const pugi::xml_node& target : unit.targets) {
            QVERIFY2(!targets.contains(target.internal_object()), qPrintable(textOf(target)));
            targets.insert(target.internal_object());
        }
    std::vector<pugi::xml_node> paragraphs;
    collectParagraphs(part, &paragraphs);
    int expected = 0;
    for (const pugi::xml_node& paragraph : paragraphs) {
        const std::string_view type = paragraph.parent().attribute("w:type").value();
        const bool separator =
            type == "separator" || type == "continuationSeparator" || type == "continuationNotice";
        QCOMPARE(targets.contains(paragraph.internal_object()), !separator);
        expected += separator ? 0 : 1;
    }
    QCOMPARE(targets.size(), expected);
}

QByteArray readEntry(zip_t* archive, const QString& name) {
    zip_stat_t stat;
    if (zip_stat(archive, name.toUtf8().constData(), 0, &stat) != 0)
        return QByteArray();
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(
        zip_fopen(archive, name.toUtf8().constData(), 0), zip_fclose);
    if (!file)
        return QByteArray();
    QByteArray data(qsizetype(stat.size), Qt::Uninitialized);
    if (zip_fread(file.get(), data.data(), stat.size) != zip_int64_t(stat.size))
        return QByteArray();
    return data;
}

// As the document layer parses a part.
bool parse(pugi::xml_document* document, const QByteArray& xml) {
    return document->load_buffer(xml.constData(), size_t(xml.size()),
                                 pugi::parse_full | pugi::parse_ws_pcdata |
                                     pugi::parse_embed_pcdata);
}

QString kindName(StoryParts::Kind kind) {
    switch (kind) {
    case StoryParts::Kind::Header:
        return QStringLiteral("header");
    case StoryParts::Kind::Footer:
        return QStringLiteral("footer");
    case StoryParts::Kind::Footnotes:
        return QStringLiteral("footnotes");
    case StoryParts::Kind::Endnotes:
        return QStringLiteral("endnotes");
    case StoryParts::Kind::Comments:
        return QStringLiteral("comments");
    }
    return QString();
}

QStringList describe(const std::vector<StoryParts::Part>& parts) {
    QStringList lines;
    for (const StoryParts::Part& part : parts)
        lines << kindName(part.kind) + QLatin1Char(' ') + part.name;
    return lines;
}

} // namespace

class TestStories : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void paragraphsOfAPart_data();
    void paragraphsOfAPart();
    void paragraphsBeyondTheDepthAreLeftAlone();
    void partsOfThePackage_data();
    void partsOfThePackage();
    void aStopEndsTheDiscovery();
    void resolvedTargets_data();
    void resolvedTargets();
    void fixtures_data();
    void fixtures();
};

void TestStories::paragraphsOfAPart_data() {
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QStringList>("units");

    const QString body =
        QStringLiteral("<w:document %1><w:body>%2<w:sectPr/></w:body></w:document>")
            .arg(QLatin1String(kWordDeclarations));
    const auto p = [](const QString& text, const QString& inside = QString()) {
        return QStringLiteral("<w:p><w:r><w:t>%1</w:t></w:r>%2</w:p>").arg(text, inside);
    };
    const auto table = [](const QStringList& cells) {
        QString row;
        for (const QString& cell : cells)
            row += QStringLiteral("<w:tc><w:tcPr/>%1</w:tc>").arg(cell);
        return QStringLiteral("<w:tbl><w:tblPr/><w:tblGrid/><w:tr>%1</w:tr></w:tbl>").arg(row);
    };
    const auto drawing = [](const QString& content) {
        return QStringLiteral("<w:r><w:drawing><wps:wsp><wps:txbx><w:txbxContent>%1"
                              "</w:txbxContent></wps:txbx></wps:wsp></w:drawing></w:r>")
            .arg(content);
    };
    const auto vml = [](const QString& content) {
        return QStringLiteral("<w:pict><v:shape><v:textbox><w:txbxContent>%1</w:txbxContent>"
                              "</v:textbox></v:shape></w:pict>")
            .arg(content);
    };
    const auto alternate = [&](const QString& choice, const QString& fallback) {
        return QStringLiteral("<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\">"
                              "<w:drawing><wps:wsp><wps:txbx><w:txbxContent>%1</w:txbxContent>"
                              "</wps:txbx></wps:wsp></w:drawing></mc:Choice><mc:Fallback>%2"
                              "</mc:Fallback></mc:AlternateContent></w:r>")
            .arg(choice, vml(fallback));
    };

    QTest::newRow("body") << body.arg(p("one") + p("two") + QStringLiteral("<w:p/>"))
                          << QStringList{"one", "two", ""};
    QTest::newRow("nested tables in place")
        << body.arg(p("before") +
                    table({p("a"), p("b") + table({p("inner"), p("deeper")}) + p("")}) + p("after"))
        << QStringList{"before", "a", "b", "inner", "deeper", "", "after"};
    QTest::newRow("content controls, block and row level")
        << body.arg(p("before") +
                    QStringLiteral("<w:sdt><w:sdtPr><w:alias w:val=\"x\"/></w:sdtPr><w:sdtContent>"
                                   "%1%2</w:sdtContent></w:sdt>")
                        .arg(p("in control"),
                             QStringLiteral("<w:tbl><w:sdt><w:sdtContent><w:tr><w:tc>%1</w:tc>"
                                            "</w:tr></w:sdtContent></w:sdt></w:tbl>")
                                 .arg(p("row in control"))) +
                    QStringLiteral("<w:customXml>%1</w:customXml>").arg(p("custom")))
        << QStringList{"before", "in control", "row in control", "custom"};
    QTest::newRow("text boxes after their anchor")
        << body.arg(p("anchor", drawing(p("box one") + p("box two")) + vml(p("legacy box"))) +
                    p("next"))
        << QStringList{"anchor", "box one", "box two", "legacy box", "next"};
    QTest::newRow("a box and its fallback are one unit")
        << body.arg(p("anchor", alternate(p("first") + p("second"), p("first") + p("second"))) +
                    p("next"))
        << QStringList{"anchor", "first|first", "second|second", "next"};
    QTest::newRow("unequal copies go separately")
        << body.arg(p("anchor", alternate(p("first") + p("second"), p("merged"))))
        << QStringList{"anchor", "first", "second", "merged"};
    QTest::newRow("copies reading differently go separately")
        << body.arg(p("anchor", alternate(p("first") + p("second"), p("first") + p("older"))))
        << QStringList{"anchor", "first", "second", "first", "older"};
    QTest::newRow("a fallback without a box")
        << body.arg(p("anchor", alternate(p("boxed"), QString())))
        << QStringList{"anchor", "boxed"};
    QTest::newRow("a table in a box, a box in a table")
        << body.arg(table({p("cell", drawing(table({p("boxed cell")})))}))
        << QStringList{"cell", "boxed cell"};
    QTest::newRow("deleted text box")
        << body.arg(p("anchor", QStringLiteral("<w:del>%1</w:del>").arg(drawing(p("gone")))))
        << QStringList{"anchor"};
    // The single-language write-back of the anchor removes these, with what they hold.
    QTest::newRow("text boxes inside properties or text")
        << body.arg(
               p("anchor", QStringLiteral("<w:r><w:rPr><w:txbxContent>%1</w:txbxContent></w:rPr>"
                                          "<w:t><w:txbxContent>%1</w:txbxContent></w:t><w:delText "
                                          "xmlns:w=\"urn:other\"><w:txbxContent>%1</w:txbxContent>"
                                          "</w:delText></w:r>")
                               .arg(p("inside"))))
        << QStringList{"anchor"};
    QTest::newRow("header") << QStringLiteral("<w:hdr %1>%2%3</w:hdr>")
                                   .arg(QLatin1String(kWordDeclarations), p("head"),
                                        table({p("head cell")}))
                            << QStringList{"head", "head cell"};
    QTest::newRow("footer")
        << QStringLiteral("<w:ftr %1>%2</w:ftr>").arg(QLatin1String(kWordDeclarations), p("foot"))
        << QStringList{"foot"};
    QTest::newRow("footnotes without separators")
        << QStringLiteral(
               "<w:footnotes %1><w:footnote w:type=\"separator\" w:id=\"-1\">%2</w:footnote>"
               "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\">%2</w:footnote>"
               "<w:footnote w:type=\"continuationNotice\" w:id=\"1\">%2</w:footnote>"
               "<w:footnote w:id=\"2\">%3%4</w:footnote><w:footnote w:type=\"normal\" "
               "w:id=\"3\">%5</w:footnote></w:footnotes>")
               .arg(QLatin1String(kWordDeclarations), p("sep"), p("note one"), p("more"),
                    p("note two"))
        << QStringList{"note one", "more", "note two"};
    QTest::newRow("endnotes")
        << QStringLiteral("<w:endnotes %1><w:endnote w:type=\"separator\" w:id=\"0\">%2"
                          "</w:endnote><w:endnote w:id=\"1\">%3</w:endnote></w:endnotes>")
               .arg(QLatin1String(kWordDeclarations), p("sep"), p("end"))
        << QStringList{"end"};
    QTest::newRow("comments") << QStringLiteral(
                                     "<w:comments %1><w:comment w:id=\"0\">%2%3</w:comment>"
                                     "<w:comment w:id=\"1\">%4</w:comment></w:comments>")
                                     .arg(QLatin1String(kWordDeclarations), p("c1"), p("c1 more"),
                                          p("c2"))
                              << QStringList{"c1", "c1 more", "c2"};
    QTest::newRow("footnote elements in a comments part are not comments")
        << QStringLiteral("<w:comments %1><w:footnote>%2</w:footnote></w:comments>")
               .arg(QLatin1String(kWordDeclarations), p("stray"))
        << QStringList{};
    QTest::newRow("strict namespace, other prefixes")
        << QStringLiteral(
               "<x:document xmlns:x=\"http://purl.oclc.org/ooxml/wordprocessingml/main\" "
               "xmlns:alt=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
               "<x:body><x:p><x:r><x:t>strict</x:t></x:r><x:r><alt:AlternateContent>"
               "<alt:Choice><x:txbxContent><x:p><x:r><x:t>box</x:t></x:r></x:p></x:txbxContent>"
               "</alt:Choice><alt:Fallback><x:txbxContent><x:p><x:r><x:t>box</x:t></x:r></x:p>"
               "</x:txbxContent></alt:Fallback></alt:AlternateContent></x:r></x:p></x:body>"
               "</x:document>")
        << QStringList{"strict", "box|box"};
    QTest::newRow("default namespace, redeclared inside")
        << QStringLiteral("<document xmlns=\"http://schemas.openxmlformats.org/wordprocessingml/"
                          "2006/main\"><body><p><r><t>plain</t></r></p><tbl "
                          "xmlns=\"urn:other\"><tr><tc><p><r><t>foreign</t></r></p></tc></tr>"
                          "</tbl></body></document>")
        << QStringList{"plain"};
    QTest::newRow("w:p of another namespace")
        << QStringLiteral("<w:document %1><w:body><w:p xmlns:w=\"urn:other\"><w:r><w:t>no</w:t>"
                          "</w:r></w:p>%2</w:body></w:document>")
               .arg(QLatin1String(kWordDeclarations), p("yes"))
        << QStringList{"yes"};
    QTest::newRow("not a story") << QStringLiteral("<w:styles %1>%2</w:styles>")
                                        .arg(QLatin1String(kWordDeclarations), p("style"))
                                 << QStringList{};
}

void TestStories::paragraphsOfAPart() {
    QFETCH(QString, xml);
    QFETCH(QStringList, units);
    pugi::xml_document part;
    QVERIFY(parse(&part, xml.toUtf8()));
    const std::vector<StoryParagraphs::Unit> found = StoryParagraphs::of(part);
    QCOMPARE(describe(found), units);
    // The document element gives the same as the document.
    QCOMPARE(describe(StoryParagraphs::of(part.document_element())), units);
}

void TestStories::paragraphsBeyondTheDepthAreLeftAlone() {
    // Tables nested in tables: each level is three elements (w:tbl, w:tr, w:tc).
    QString xml = QStringLiteral("<w:p><w:r><w:t>bottom</w:t></w:r></w:p>");
    const int levels = StoryParagraphs::maxDepth / 3 + 1;
    for (int i = 0; i < levels; ++i)
        xml = QStringLiteral("<w:tbl><w:tr><w:tc>%1</w:tc></w:tr></w:tbl>").arg(xml);
    xml = QStringLiteral("<w:hdr %1><w:p><w:r><w:t>top</w:t></w:r></w:p>%2</w:hdr>")
              .arg(QLatin1String(kWordDeclarations), xml);
    pugi::xml_document part;
    QVERIFY(parse(&part, xml.toUtf8()));
    QCOMPARE(describe(StoryParagraphs::of(part)), QStringList{"top"});
}

void TestStories::partsOfThePackage_data() {
    QTest::addColumn<QString>("relationships");
    QTest::addColumn<QString>("sections"); // the body's content, for the section references
    QTest::addColumn<QStringList>("parts");

    const auto rel = [](const QString& id, const QString& type, const QString& target,
                        const QString& extra = QString()) {
        return QStringLiteral("<Relationship Id=\"%1\" Type=\"http://schemas.openxmlformats.org/"
                              "officeDocument/2006/relationships/%2\" Target=\"%3\" %4/>")
            .arg(id, type, target, extra);
    };
    const auto strictRel = [](const QString& id, const QString& type, const QString& target) {
        return QStringLiteral("<Relationship Id=\"%1\" Type=\"http://purl.oclc.org/ooxml/"
                              "officeDocument/relationships/%2\" Target=\"%3\"/>")
            .arg(id, type, target);
    };
    const QString all =
        rel("rId1", "comments", "comments.xml") + rel("rId2", "endnotes", "endnotes.xml") +
        rel("rId3", "styles", "styles.xml") + rel("rId4", "footer", "footer1.xml") +
        rel("rId5", "footnotes", "footnotes.xml") + rel("rId6", "header", "header1.xml");
    QTest::newRow("every kind, in the order of kinds")
        << all << QString()
        << QStringList{"header word/header1.xml", "footer word/footer1.xml",
                       "footnotes word/footnotes.xml", "endnotes word/endnotes.xml",
                       "comments word/comments.xml"};
    QTest::newRow("strict types") << strictRel("rId1", "footer", "footer1.xml") +
                                         strictRel("rId2", "header", "header1.xml")
                                  << QString()
                                  << QStringList{"header word/header1.xml",
                                                 "footer word/footer1.xml"};

    const QString three =
        rel("rId1", "header", "header1.xml") + rel("rId2", "header", "header2.xml") +
        rel("rId3", "header", "header3.xml") + rel("rId4", "footer", "footer1.xml") +
        rel("rId5", "footer", "footer2.xml");
    QTest::newRow("no references: relationship order")
        << three << QString()
        << QStringList{"header word/header1.xml", "header word/header2.xml",
                       "header word/header3.xml", "footer word/footer1.xml",
                       "footer word/footer2.xml"};
    QTest::newRow("section references first, in document order")
        << three
        << QStringLiteral(
               "<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId3\"/>"
               "<w:footerReference w:type=\"default\" r:id=\"rId5\"/></w:sectPr></w:pPr></w:p>"
               "<w:sectPr><w:headerReference w:type=\"first\" r:id=\"rId2\"/>"
               "<w:headerReference w:type=\"default\" r:id=\"rId3\"/>"
               "<w:footerReference w:type=\"default\" r:id=\"rId4\"/></w:sectPr>")
        << QStringList{"header word/header3.xml", "header word/header2.xml",
                       "header word/header1.xml", "footer word/footer2.xml",
                       "footer word/footer1.xml"};

    QTest::newRow("references repeated or naming nothing: the first counts")
        << three
        << QStringLiteral("<w:sectPr><w:headerReference r:id=\"rIdNone\"/>"
                          "<w:headerReference r:id=\"rId3\"/><w:headerReference r:id=\"\"/>"
                          "<w:headerReference r:id=\"rId1\"/><w:headerReference r:id=\"rId3\"/>"
                          "<w:footerReference r:id=\"rId1\"/><w:footerReference "
                          "r:id=\"rId5\"/></w:sectPr>")
        << QStringList{"header word/header3.xml", "header word/header1.xml",
                       "header word/header2.xml", "footer word/footer2.xml",
                       "footer word/footer1.xml"};
    QTest::newRow("targets: absolute, up and back, external, escaping, the main part")
        << rel("rId1", "header", "/word/h1.xml") + rel("rId2", "header", "../word/h2.xml") +
               rel("rId3", "header", "./sub/h3.xml") +
               rel("rId4", "header", "https://example.invalid/h.xml", "TargetMode=\"External\"") +
               rel("rId5", "header", "h5.xml", "TargetMode=\"External\"") +
               rel("rId6", "header", "../../h6.xml") + rel("rId7", "header", "/../h7.xml") +
               rel("rId8", "header", "document.xml") + rel("rId9", "footer", "/word/Document.xml") +
               rel("rId10", "footer", "_rels/document.xml.rels") +
               rel("rId11", "footer", "/[Content_Types].xml") + rel("rId12", "footer", "") +
               rel("rId13", "footer", "a%20b.xml") + rel("rId14", "footer", "x:y.xml")
        << QString()
        << QStringList{"header word/h1.xml", "header word/h2.xml", "header word/sub/h3.xml",
                       "footer word/a b.xml"};
    QTest::newRow("each part once")
        << rel("rId1", "header", "header1.xml") + rel("rId2", "header", "/word/header1.xml") +
               rel("rId3", "footer", "HEADER1.xml") + rel("rId4", "footer", "footer1.xml") +
               rel("rId5", "footer", "footer1.xml")
        << QString() << QStringList{"header word/header1.xml", "footer word/footer1.xml"};
    QTest::newRow("other elements and namespaces are not relationships")
        << QStringLiteral("<Other Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
                          "officeDocument/2006/relationships/header\" Target=\"header1.xml\"/>"
                          "<x:Relationship xmlns:x=\"urn:other\" Id=\"rId2\" "
                          "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                          "relationships/header\" Target=\"header2.xml\"/>") +
               rel("rId3", "headers", "header3.xml")
        << QString() << QStringList{};
}

void TestStories::partsOfThePackage() {
    QFETCH(QString, relationships);
    QFETCH(QString, sections);
    QFETCH(QStringList, parts);
    pugi::xml_document rels;
    QVERIFY(parse(&rels, QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats.org/"
                                        "package/2006/relationships\">%1</Relationships>")
                             .arg(relationships)
                             .toUtf8()));
    pugi::xml_document main;
    QVERIFY(parse(&main, QStringLiteral("<w:document %1><w:body>%2</w:body></w:document>")
                             .arg(QLatin1String(kWordDeclarations), sections)
                             .toUtf8()));
    const QString mainName = QStringLiteral("word/document.xml");
    QCOMPARE(describe(StoryParts::of(rels, mainName, main)), parts);
    if (sections.isEmpty())
        QCOMPARE(describe(StoryParts::of(rels.document_element(), mainName)), parts);
}

// A flood of section references and relationships: with a stop requested, neither the
// parts nor the paragraphs are walked to their end.
void TestStories::aStopEndsTheDiscovery() {
    QString relationships, references, paragraphs;
    for (int i = 0; i < 2000; ++i) {
        relationships += QStringLiteral("<Relationship Id=\"rId%1\" Type=\"http://schemas."
                                        "openxmlformats.org/officeDocument/2006/relationships/"
                                        "header\" Target=\"header%1.xml\"/>")
                             .arg(i);
        paragraphs += QStringLiteral("<w:p><w:r><w:t>p%1</w:t></w:r></w:p>").arg(i);
    }
    for (int i = 0; i < 20000; ++i)
        references += QStringLiteral("<w:headerReference r:id=\"none\"/>");
    pugi::xml_document rels;
    QVERIFY(parse(&rels, QStringLiteral("<Relationships xmlns=\"http://schemas.openxmlformats."
                                        "org/package/2006/relationships\">%1</Relationships>")
                             .arg(relationships)
                             .toUtf8()));
    pugi::xml_document main;
    QVERIFY(parse(&main, QStringLiteral("<w:document %1><w:body>%2<w:sectPr>%3</w:sectPr>"
                                        "</w:body></w:document>")
                             .arg(QLatin1String(kWordDeclarations), paragraphs, references)
                             .toUtf8()));
    const QString mainName = QStringLiteral("word/document.xml");

    std::atomic_bool stop{false};
    QCOMPARE(StoryParts::of(rels, mainName, main, &stop).size(), size_t(2000));
    QCOMPARE(StoryParagraphs::of(main, &stop).size(), size_t(2000));
    stop = true;
    QCOMPARE(StoryParts::of(rels, mainName, main, &stop).size(), size_t(0));
    QCOMPARE(StoryParagraphs::of(main, &stop).size(), size_t(0));
}

void TestStories::resolvedTargets_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("name");
    QTest::newRow("sibling") << "word/document.xml"
                             << "header1.xml"
                             << "word/header1.xml";
    QTest::newRow("main part at the root") << "document.xml"
                                           << "header1.xml"
                                           << "header1.xml";
    QTest::newRow("parent") << "word/document.xml"
                            << "../customXml/item1.xml"
                            << "customXml/item1.xml";
    QTest::newRow("escaped dots count as dots") << "word/document.xml"
                                                << "%2e%2e/%2E%2E/x.xml"
                                                << "";
    QTest::newRow("escaped slash") << "word/document.xml"
                                   << "a%2Fb.xml"
                                   << "";
    QTest::newRow("double slash") << "word/document.xml"
                                  << "a//b.xml"
                                  << "";
    QTest::newRow("backslash") << "word/document.xml"
                               << "..\\x.xml"
                               << "";
    QTest::newRow("fragment") << "word/document.xml"
                              << "header1.xml#top"
                              << "";
    QTest::newRow("folder") << "word/document.xml"
                            << "sub/"
                            << "";
    QTest::newRow("absolute") << "word/document.xml"
                              << "/media/x.xml"
                              << "media/x.xml";
    QTest::newRow("escaped name") << "word/document.xml"
                                  << "Kopf%C3%BCbersicht.xml"
                                  << "word/Kopfübersicht.xml";
}

void TestStories::resolvedTargets() {
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, name);
    QCOMPARE(StoryParts::resolveTarget(source, target), name);
}

void TestStories::fixtures_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QList<QStringList>>("units"); // of the main part, then of each part

    QTest::newRow("LibreOffice")
        << QStringLiteral("stories-libreoffice.docx")
        << QStringList{"header word/header1.xml",      "header word/header2.xml",
                       "footer word/footer1.xml",      "footer word/footer2.xml",
                       "footnotes word/footnotes.xml", "endnotes word/endnotes.xml",
                       "comments word/comments.xml"}
        << QList<QStringList>{{"First body paragraph.", "Anchor paragraph",
                               "Text box first|Text box first", "Text box second|Text box second",
                               "Cell A1", "Cell B1", "Cell A2", "Cell B2", "Commented paragraph",
                               "Last body paragraph"},
                              {"Even header text"},
                              {"Header text"},
                              {"Footer text"},
                              {"Footer text"},
                              {"Footnote text"},
                              {"Endnote text"},
                              {"Comment text"}};
    QTest::newRow("python-docx")
        << QStringLiteral("stories-python-docx.docx")
        << QStringList{"header word/header1.xml", "header word/header2.xml",
                       "footer word/footer1.xml"}
        << QList<QStringList>{{"Body first", "Outer A1", "Outer B1", "Inner A1", "Inner B1",
                               "Innermost", "", "", "Outer A2", "Outer B2", "Before the control",
                               "Control first", "Control cell", "Control last", "Body last"},
                              {"First page header"},
                              {"Default header"},
                              {"Default footer"}};
}

void TestStories::fixtures() {
    QFETCH(QString, fixture);
    QFETCH(QStringList, parts);
    QFETCH(QList<QStringList>, units);
    const QString path = QStringLiteral(STORY_FIXTURES "/") + fixture;
    int error = 0;
    std::unique_ptr<zip_t, void (*)(zip_t*)> archive(
        zip_open(path.toUtf8().constData(), ZIP_RDONLY, &error), zip_discard);
    QVERIFY2(archive, qPrintable(path));

    const QString mainName = QStringLiteral("word/document.xml");
    pugi::xml_document main;
    QVERIFY(parse(&main, readEntry(archive.get(), mainName)));
    pugi::xml_document rels;
    QVERIFY(parse(&rels, readEntry(archive.get(), StoryParts::relationshipsPartOf(mainName))));
    const std::vector<StoryParts::Part> found = StoryParts::of(rels, mainName, main);
    QCOMPARE(describe(found), parts);

    std::vector<StoryParagraphs::Unit> mainUnits = StoryParagraphs::of(main);
    QCOMPARE(describe(mainUnits), units.value(0));
    verifyEachParagraphOnce(main, mainUnits);
    // The two copies of a text box: the drawing's is read, the fallback's written too.
    for (const StoryParagraphs::Unit& unit : mainUnits)
        if (unit.targets.size() == 2) {
            QCOMPARE(localName(unit.targets[0].parent().parent()), "txbx");
            QCOMPARE(localName(unit.targets[1].parent().parent()), "textbox");
        }

    for (size_t i = 0; i < found.size(); ++i) {
        pugi::xml_document part;
        QVERIFY(parse(&part, readEntry(archive.get(), found[i].name)));
        const std::vector<StoryParagraphs::Unit> partUnits = StoryParagraphs::of(part);
        QCOMPARE(describe(partUnits), units.value(int(i) + 1));
        verifyEachParagraphOnce(part, partUnits);
    }
}

QTEST_GUILESS_MAIN(TestStories)
#include "test_stories.moc"
