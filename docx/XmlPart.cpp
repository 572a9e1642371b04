#include "docx/XmlPart.h"

#include "docx/ErrorText.h"
#include "docx/PackageWriter.h"
#include "docx/XmlParseBudget.h"

#include <pugixml.hpp>

#include <cstring>

using ErrorText::fail;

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

constexpr qint64 kMiB = 1024 * 1024;

} // namespace

// parse_ws_pcdata keeps spaces in w:t; parse_full keeps the declaration; parse_embed_pcdata
// stores an element's leading text in the element itself (a w:t's text, mostly), which saves
// a node for each and writes back the same.
const unsigned XmlPart::parseOptions =
    pugi::parse_full | pugi::parse_ws_pcdata | pugi::parse_embed_pcdata;

XmlPart::XmlPart(QString name, QByteArray data, Role role)
    : m_name(std::move(name))
    , m_data(std::move(data))
    , m_xml(std::make_unique<pugi::xml_document>())
    , m_role(role) {}

XmlPart::~XmlPart() = default;
XmlPart::XmlPart(XmlPart&&) noexcept = default;
XmlPart& XmlPart::operator=(XmlPart&&) noexcept = default;

bool XmlPart::parse(const Budget& budget, qint64* used, QString* error) {
    const bool main = m_role == Role::Main;
    const QString stopped = tr("已停止打开文档");
    const auto tooComplex = [this, main, &budget, error] {
        const qint64 mib = qMax<qint64>(1, budget.total / kMiB);
        return fail(
            error,
            main ? tr("正文元素过多：解析所需内存超过 %1 MiB 的上限").arg(mib)
                 : tr("%1 元素过多：全文解析所需内存超过 %2 MiB 的上限").arg(m_name).arg(mib));
    };
    // Every byte a '<' is the most a part can be estimated at: below the limit even then
    // (any part under 8 MiB by default), counting cannot refuse it.
    const bool countingMayRefuse = qint64(m_data.size()) > budget.limit / XmlParseBudget::nodeBytes;
    const qint64 estimate =
        countingMayRefuse
            ? XmlParseBudget::estimate(m_data.constData(), size_t(m_data.size()), budget.stop)
            : 0;
    if (estimate < 0)
        return fail(error, stopped);
    if (estimate > budget.limit)
        return tooComplex();

    pugi::xml_parse_result parsed;
    {
        // The estimate can be beaten (text between tags becomes nodes too); the guard cannot.
        XmlParseBudget::Guard guard(budget.limit, budget.stop);
        parsed = m_xml->load_buffer_inplace(m_data.data(), size_t(m_data.size()), parseOptions);
        if (guard.stopped())
            return fail(error, stopped);
        if (guard.exceeded())
            return tooComplex();
        *used = guard.used();
    }
    if (budget.stop && budget.stop->load()) // a long text parses without allocating
        return fail(error, stopped);
    if (!parsed) {
        const QString what = QString::fromUtf8(parsed.description());
        return fail(
            error, main ? tr("正文 XML 格式错误：%1 (偏移 %2)").arg(what).arg(parsed.offset)
                        : tr("%1 XML 格式错误：%2 (偏移 %3)").arg(m_name, what).arg(parsed.offset));
    }
    // A package part must not carry a DTD; rejecting it rules out entity tricks.
    for (const pugi::xml_node node : m_xml->children())
        if (node.type() == pugi::node_doctype)
            return fail(error, tr("文档包含 DOCTYPE 声明，已拒绝"));
    // The part is written back as UTF-8, whatever it was read as.
    const pugi::xml_node declaration = m_xml->first_child();
    if (declaration.type() == pugi::node_declaration) {
        pugi::xml_attribute encoding = declaration.attribute("encoding");
        if (encoding && qstricmp(encoding.value(), "UTF-8") != 0)
            encoding.set_value("UTF-8");
    }
    return true;
}

bool XmlPart::write(PartSink& out) const {
    // Written as read, its own declaration included.
    SinkWriter writer(&out);
    try {
        m_xml->save(writer, "", pugi::format_raw | pugi::format_no_declaration,
                    pugi::encoding_utf8);
    } catch (const SinkWriter::Refused&) {
        return false;
    }
    return true;
}
