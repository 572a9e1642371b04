#include "docx/XmlPart.h"

#include "docx/PackageWriter.h"
#include "docx/XmlParseBudget.h"

#include <pugixml.hpp>

#include <cstring>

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

Result XmlPart::parse(const Budget& budget, qint64* used) {
    using Kind = Failure::Kind;
    const bool main = m_role == Role::Main;
    const Failure stopped(Kind::OpeningStopped);
    const auto tooComplex = [this, main, &budget] {
        const QString mib = QString::number(qMax<qint64>(1, budget.total / kMiB));
        return main ? Failure(Kind::MainTooComplex, {mib})
                    : Failure(Kind::PartTooComplex, {m_name, mib});
    };
    // Every byte a '<' is the most a part can be estimated at: below the limit even then
    // (any part under 8 MiB by default), counting cannot refuse it.
    const bool countingMayRefuse = qint64(m_data.size()) > budget.limit / XmlParseBudget::nodeBytes;
    const qint64 estimate =
        countingMayRefuse
            ? XmlParseBudget::estimate(m_data.constData(), size_t(m_data.size()), budget.stop)
            : 0;
    if (estimate < 0)
        return stopped;
    if (estimate > budget.limit)
        return tooComplex();

    pugi::xml_parse_result parsed;
    {
        // The estimate can be beaten (text between tags becomes nodes too); the guard cannot.
        XmlParseBudget::Guard guard(budget.limit, budget.stop);
        parsed = m_xml->load_buffer_inplace(m_data.data(), size_t(m_data.size()), parseOptions);
        if (guard.stopped())
            return stopped;
        if (guard.exceeded())
            return tooComplex();
        *used = guard.used();
    }
    if (budget.stop && budget.stop->load()) // a long text parses without allocating
        return stopped;
    if (!parsed) {
        const QString what = QString::fromUtf8(parsed.description());
        const QString offset = QString::number(parsed.offset);
        return main ? Failure(Kind::MainMalformed, {what, offset})
                    : Failure(Kind::PartMalformed, {m_name, what, offset});
    }
    // A package part must not carry a DTD; rejecting it rules out entity tricks.
    for (const pugi::xml_node node : m_xml->children())
        if (node.type() == pugi::node_doctype)
            return Failure(Kind::Doctype);
    // The part is written back as UTF-8, whatever it was read as.
    const pugi::xml_node declaration = m_xml->first_child();
    if (declaration.type() == pugi::node_declaration) {
        pugi::xml_attribute encoding = declaration.attribute("encoding");
        if (encoding && qstricmp(encoding.value(), "UTF-8") != 0)
            encoding.set_value("UTF-8");
    }
    return {};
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
