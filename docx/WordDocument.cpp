#include "docx/WordDocument.h"

#include "docx/Failure.h"
#include "docx/WordNames.h"
#include "docx/XmlParseBudget.h"

#include <pugixml.hpp>

#include <cstring>
#include <string>

using Failure::fail;

namespace {

const char* const kWordNamespaces[] = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",
};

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

// How the main part is written: as it was read, its own declaration included.
constexpr unsigned kSaveFormat = pugi::format_raw | pugi::format_no_declaration;

// Whether root is a WordprocessingML document under the prefix of names.
bool isWordDocument(const pugi::xml_node& root, const WordNames& names) {
    if (names.local(root) != "document")
        return false;
    const std::string& prefix = names.prefix();
    const std::string declaration =
        prefix.empty() ? std::string("xmlns") : "xmlns:" + prefix.substr(0, prefix.size() - 1);
    const char* uri = root.attribute(declaration.c_str()).value();
    for (const char* wordNamespace : kWordNamespaces)
        if (std::strcmp(uri, wordNamespace) == 0)
            return true;
    return false;
}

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
    m_body = nullptr;
    m_xml.reset(); // before what it points into
    m_buffer.clear();
}

bool WordDocument::open(const QString& path, QString* error) {
    close();
    return m_package.openFile(path, error) && parseMainPart(error);
}

bool WordDocument::openData(const QByteArray& data, QString* error) {
    close();
    return m_package.openData(data, error) && parseMainPart(error);
}

bool WordDocument::parseMainPart(QString* error) {
    const QString stopped = tr("已停止打开文档");
    const auto tooComplex = [this, error] {
        return fail(error, tr("正文元素过多：解析所需内存超过 %1 MiB 的上限")
                               .arg(qMax<qint64>(1, m_treeLimit / (1024 * 1024))));
    };
    // Parsed in place: the tree points into this buffer, which lives as long as it does.
    QByteArray buffer = m_package.takeMainPart();
    // Every byte a '<' is the most a part can be estimated at: below the limit even then
    // (any part under 8 MiB by default), counting cannot refuse it.
    const bool countingMayRefuse = qint64(buffer.size()) > m_treeLimit / XmlParseBudget::nodeBytes;
    const qint64 estimate =
        countingMayRefuse
            ? XmlParseBudget::estimate(buffer.constData(), size_t(buffer.size()), m_stop)
            : 0;
    if (estimate < 0)
        return fail(error, stopped);
    if (estimate > m_treeLimit)
        return tooComplex();

    auto xml = std::make_unique<pugi::xml_document>();
    pugi::xml_parse_result parsed;
    {
        // The estimate can be beaten (text between tags becomes nodes too); the guard cannot.
        XmlParseBudget::Guard budget(m_treeLimit, m_stop);
        parsed = xml->load_buffer_inplace(buffer.data(), size_t(buffer.size()), parseOptions);
        if (budget.stopped())
            return fail(error, stopped);
        if (budget.exceeded())
            return tooComplex();
    }
    if (m_stop && m_stop->load()) // a long text parses without allocating
        return fail(error, stopped);
    if (!parsed)
        return fail(error, tr("正文 XML 格式错误：%1 (偏移 %2)")
                               .arg(QString::fromUtf8(parsed.description()))
                               .arg(parsed.offset));
    // A package part must not carry a DTD; rejecting it rules out entity tricks.
    for (const pugi::xml_node node : xml->children())
        if (node.type() == pugi::node_doctype)
            return fail(error, tr("文档包含 DOCTYPE 声明，已拒绝"));

    const pugi::xml_node root = xml->document_element();
    const WordNames names(root);
    const pugi::xml_node body = isWordDocument(root, names)
                                    ? root.child(names.qualified("body").c_str())
                                    : pugi::xml_node();
    if (!body)
        return fail(error, tr("正文部分不是 Word 文档（缺少 w:document 或 w:body）"));

    // The part is written back as UTF-8, whatever it was read as.
    const pugi::xml_node declaration = xml->first_child();
    if (declaration.type() == pugi::node_declaration) {
        pugi::xml_attribute encoding = declaration.attribute("encoding");
        if (encoding && qstricmp(encoding.value(), "UTF-8") != 0)
            encoding.set_value("UTF-8");
    }
    m_buffer = std::move(buffer);
    m_xml = std::move(xml);
    m_body = body.internal_object();
    m_paragraphName = names.qualified("p");
    return true;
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
    if (!m_xml)
        return false;
    SinkWriter writer(&out);
    try {
        m_xml->save(writer, "", kSaveFormat, pugi::encoding_utf8);
    } catch (const SinkWriter::Refused&) {
        return false;
    }
    return true;
}

bool WordDocument::save(const QString& path, QString* error, const std::atomic_bool* stop) const {
    if (!m_xml)
        return fail(error, tr("文档尚未打开"));
    const PackageWriter::Part mainPart{m_package.mainPartName(), [this](PartSink& out) {
                                           return writeMainPart(out);
                                       }};
    return m_package.save(path, {mainPart}, error, stop);
}
