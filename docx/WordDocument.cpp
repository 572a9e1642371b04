#include "docx/WordDocument.h"

#include "docx/Failure.h"
#include "docx/StoryParagraphs.h"
#include "docx/StoryParts.h"
#include "docx/XmlNamespaceScope.h"
#include "docx/XmlParseBudget.h"

#include <pugixml.hpp>

#include <cstring>
#include <string>

using Failure::fail;

namespace {

// Hands pugixml's output to a part's sink. pugixml cannot be told to stop writing, so a
// refusal (a stop) leaves it by an exception.
class SinkWriter : public pugi::xml_writer {
public:
    struct Refused {};

    explicit SinkWriter(PartSink* out)
        : m_out(out) {}
    // pugixml writes a carriage return in text as the character itself, which the next
    // reader's end-of-line handling turns into a line feed; a reference keeps it.
    void write(const void* data, size_t size) override {
        const char* begin = static_cast<const char*>(data);
        const char* const end = begin + size;
        while (const void* cr = std::memchr(begin, '\r', size_t(end - begin))) {
            const char* at = static_cast<const char*>(cr);
            put(begin, size_t(at - begin));
            put("&#13;", 5);
            begin = at + 1;
        }
        put(begin, size_t(end - begin));
    }

private:
    void put(const char* data, size_t size) {
        if (!m_out->write(data, size))
            throw Refused();
    }
    PartSink* m_out;
};

// Writes a part's tree as it was read, its own declaration included.
bool writeTree(const pugi::xml_document& xml, PartSink& out) {
    SinkWriter writer(&out);
    try {
        xml.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    } catch (const SinkWriter::Refused&) {
        return false;
    }
    return true;
}

constexpr qint64 kMiB = 1024 * 1024;

} // namespace

// parse_ws_pcdata keeps spaces in w:t; parse_full keeps the declaration; parse_embed_pcdata
// stores an element's leading text in the element itself (a w:t's text, mostly), which saves
// a node for each and writes back the same.
const unsigned WordDocument::parseOptions =
    pugi::parse_full | pugi::parse_ws_pcdata | pugi::parse_embed_pcdata;

WordDocument::WordDocument() = default;
WordDocument::~WordDocument() = default;

void WordDocument::setCancelFlag(const std::atomic_bool* stop) {
    m_stop = stop;
    m_package.setCancelFlag(stop);
}

void WordDocument::close() {
    m_stories.clear();
    m_body = nullptr;
    m_xml.reset(); // before what it points into
    m_buffer.clear();
    m_treeUsed = 0;
}

bool WordDocument::open(const QString& path, QString* error) {
    close();
    return m_package.openFile(path, error) && parseMainPart(error);
}

bool WordDocument::openData(const QByteArray& data, QString* error) {
    close();
    return m_package.openData(data, error) && parseMainPart(error);
}

bool WordDocument::parsePart(QByteArray& buffer, const QString& name, pugi::xml_document* xml,
                             QString* error) {
    const qint64 limit = m_treeLimit - m_treeUsed;
    const QString stopped = tr("已停止打开文档");
    const auto tooComplex = [this, &name, error] {
        const qint64 mib = qMax<qint64>(1, m_treeLimit / kMiB);
        return fail(error,
                    name.isEmpty()
                        ? tr("正文元素过多：解析所需内存超过 %1 MiB 的上限").arg(mib)
                        : tr("%1 元素过多：全文解析所需内存超过 %2 MiB 的上限").arg(name).arg(mib));
    };
    // Every byte a '<' is the most a part can be estimated at: below the limit even then
    // (any part under 8 MiB by default), counting cannot refuse it.
    const bool countingMayRefuse = qint64(buffer.size()) > limit / XmlParseBudget::nodeBytes;
    const qint64 estimate =
        countingMayRefuse
            ? XmlParseBudget::estimate(buffer.constData(), size_t(buffer.size()), m_stop)
            : 0;
    if (estimate < 0)
        return fail(error, stopped);
    if (estimate > limit)
        return tooComplex();

    pugi::xml_parse_result parsed;
    {
        // The estimate can be beaten (text between tags becomes nodes too); the guard cannot.
        XmlParseBudget::Guard budget(limit, m_stop);
        parsed = xml->load_buffer_inplace(buffer.data(), size_t(buffer.size()), parseOptions);
        if (budget.stopped())
            return fail(error, stopped);
        if (budget.exceeded())
            return tooComplex();
        m_treeUsed += budget.used();
    }
    if (m_stop && m_stop->load()) // a long text parses without allocating
        return fail(error, stopped);
    if (!parsed) {
        const QString what = QString::fromUtf8(parsed.description());
        return fail(error,
                    name.isEmpty()
                        ? tr("正文 XML 格式错误：%1 (偏移 %2)").arg(what).arg(parsed.offset)
                        : tr("%1 XML 格式错误：%2 (偏移 %3)").arg(name, what).arg(parsed.offset));
    }
    // A package part must not carry a DTD; rejecting it rules out entity tricks.
    for (const pugi::xml_node node : xml->children())
        if (node.type() == pugi::node_doctype)
            return fail(error, tr("文档包含 DOCTYPE 声明，已拒绝"));
    // The part is written back as UTF-8, whatever it was read as.
    const pugi::xml_node declaration = xml->first_child();
    if (declaration.type() == pugi::node_declaration) {
        pugi::xml_attribute encoding = declaration.attribute("encoding");
        if (encoding && qstricmp(encoding.value(), "UTF-8") != 0)
            encoding.set_value("UTF-8");
    }
    return true;
}

bool WordDocument::parseMainPart(QString* error) {
    // Parsed in place: the tree points into this buffer, which lives as long as it does.
    QByteArray buffer = m_package.takeMainPart();
    auto xml = std::make_unique<pugi::xml_document>();
    if (!parsePart(buffer, QString(), xml.get(), error))
        return false;
    const pugi::xml_node root = xml->document_element();
    const pugi::xml_node body =
        XmlNamespaceScope(root).is(XmlNamespace::WordprocessingML, "document")
            ? root.child(WordNames(root).qualified("body").c_str())
            : pugi::xml_node();
    if (!body)
        return fail(error, tr("正文部分不是 Word 文档（缺少 w:document 或 w:body）"));
    m_buffer = std::move(buffer);
    m_xml = std::move(xml);
    m_body = body.internal_object();
    m_paragraphName = WordNames(root).qualified("p");
    return true;
}

bool WordDocument::openStories(QString* error, QStringList* missing) {
    m_stories.clear();
    if (!m_xml)
        return fail(error, tr("文档尚未打开"));
    using Read = DocxPackage::PartRead;
    const QString relationshipsName = StoryParts::relationshipsPartOf(m_package.mainPartName());
    QByteArray relationshipsData;
    QString entry;
    switch (m_package.readPart(relationshipsName, DocxPackage::maxSmallPartSize, &relationshipsData,
                               &entry, error)) {
    case Read::Missing:
        return true; // nothing related to the main part
    case Read::TooLarge:
        return fail(error, tr("文档结构部分 %1 过大（超过 %2 MiB）")
                               .arg(relationshipsName)
                               .arg(DocxPackage::maxSmallPartSize / kMiB));
    case Read::Failed:
        return false;
    case Read::Ok:
        break;
    }
    pugi::xml_document relationships;
    if (!parsePart(relationshipsData, entry, &relationships, error))
        return false;

    const QString stopped = tr("已停止打开文档");
    const std::vector<StoryParts::Part> parts =
        StoryParts::of(relationships, m_package.mainPartName(), *m_xml, m_stop);
    if (Failure::stopped(m_stop))
        return fail(error, stopped);
    if (parts.size() > size_t(maxStoryParts))
        return fail(error,
                    tr("页眉页脚、脚注、尾注和批注部分过多（超过 %1 个）").arg(maxStoryParts));
    std::vector<Story> stories;
    qint64 textBytes = m_buffer.size();
    for (const StoryParts::Part& part : parts) {
        if (Failure::stopped(m_stop))
            return fail(error, stopped);
        Story story;
        switch (m_package.readPart(part.name, m_package.partSizeLimit() - textBytes, &story.buffer,
                                   &story.name, error)) {
        case Read::Missing:
            if (missing)
                missing->append(part.name);
            continue;
        case Read::TooLarge:
            return fail(error, tr("正文、页眉页脚、脚注、尾注和批注合计过大（超过 %1 MiB）")
                                   .arg(m_package.partSizeLimit() / kMiB));
        case Read::Failed:
            return false;
        case Read::Ok:
            break;
        }
        textBytes += story.buffer.size();
        story.xml = std::make_unique<pugi::xml_document>();
        if (!parsePart(story.buffer, story.name, story.xml.get(), error))
            return false;
        stories.push_back(std::move(story));
    }
    m_stories = std::move(stories);
    return true;
}

QVector<WordDocument::Unit> WordDocument::units() {
    QVector<Unit> units;
    const auto add = [this, &units](const pugi::xml_node& root, int story) {
        for (const StoryParagraphs::Unit& unit : StoryParagraphs::of(root, m_stop)) {
            Unit each{{}, story};
            for (const pugi::xml_node& target : unit.targets)
                each.targets.append(Paragraph(target.internal_object()));
            units.append(each);
        }
    };
    if (m_xml)
        add(*m_xml, -1);
    for (size_t i = 0; i < m_stories.size() && !Failure::stopped(m_stop); ++i)
        add(*m_stories[i].xml, int(i));
    return units;
}

void WordDocument::markTranslated(int story) {
    if (story == -1)
        m_mainWritten = true;
    else if (story >= 0 && size_t(story) < m_stories.size())
        m_stories[size_t(story)].translated = true;
}

WordDocument::ParagraphRange::iterator& WordDocument::ParagraphRange::iterator::operator++() {
    const pugi::xml_node at(m_at);
    m_at = at.next_sibling(at.name()).internal_object();
    return *this;
}

WordDocument::ParagraphRange WordDocument::paragraphs() {
    // A null node has no children: the range is empty until a document is open.
    return ParagraphRange(pugi::xml_node(m_body).child(m_paragraphName.c_str()).internal_object());
}

QVector<Paragraph> WordDocument::bodyParagraphs() {
    QVector<Paragraph> paragraphs;
    for (const Paragraph p : this->paragraphs())
        paragraphs.append(p);
    return paragraphs;
}

bool WordDocument::writeMainPart(PartSink& out) const {
    return m_xml && writeTree(*m_xml, out);
}

bool WordDocument::save(const QString& path, QString* error, const std::atomic_bool* stop) const {
    if (!m_xml)
        return fail(error, tr("文档尚未打开"));
    QVector<PackageWriter::Part> parts;
    if (m_mainWritten)
        parts.append({m_package.mainPartName(), [this](PartSink& out) {
                          return writeMainPart(out);
                      }});
    for (const Story& story : m_stories)
        if (story.translated)
            parts.append({story.name, [&story](PartSink& out) {
                              return writeTree(*story.xml, out);
                          }});
    return m_package.save(path, parts, error, stop);
}
