#include "docx/WordDocument.h"

#include "docx/PartDeflater.h"
#include "docx/TreeArena.h"
#include "docx/XmlParseBudget.h"

#include <QCoreApplication>

#include <pugixml.hpp>

#include <cstring>
#include <string>

namespace {

const char* const kWordNamespaces[] = {
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",
};

bool fail(QString* error, const QString& reason) {
    if (error)
        *error = reason;
    return false;
}

// Hands pugixml's output to the deflater. pugixml cannot be told to stop writing, so a
// refusal (a stop) leaves it by an exception.
class DeflaterWriter : public pugi::xml_writer {
public:
    struct Refused {};

    explicit DeflaterWriter(PartDeflater* out)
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
        if (!m_out->append(data, size))
            throw Refused();
    }
    PartDeflater* m_out;
};

// What write(writer) makes pugixml write, into the deflater; false if the deflater refused
// more (a stop).
template <class Write> bool writeDeflated(PartDeflater& out, const Write& write) {
    DeflaterWriter writer(&out);
    try {
        write(writer);
    } catch (const DeflaterWriter::Refused&) {
        return false;
    }
    return true;
}

// How the main part is written: as it was read, its own declaration included.
constexpr unsigned kSaveFormat = pugi::format_raw | pugi::format_no_declaration;

class StringWriter : public pugi::xml_writer {
public:
    explicit StringWriter(std::string* out)
        : m_out(out) {}
    void write(const void* data, size_t size) override {
        m_out->append(static_cast<const char*>(data), size);
    }

private:
    std::string* m_out;
};

// Copies an element's name, attributes and leading text (which the parser keeps in the
// element itself) under parent; the text becomes a child, which writes the same.
pugi::xml_node appendShallowCopy(pugi::xml_node parent, const pugi::xml_node& element) {
    pugi::xml_node copy = parent.append_child(element.name());
    for (const pugi::xml_attribute attribute : element.attributes())
        copy.append_copy(attribute);
    if (*element.value())
        copy.append_child(pugi::node_pcdata).set_value(element.value());
    return copy;
}

// The part as written, split where the body's content goes: everything else of it, written
// from a copy that holds a processing instruction of a name found nowhere else instead.
bool writeAroundBody(const pugi::xml_document& xml, const pugi::xml_node& body, std::string* before,
                     std::string* after) {
    pugi::xml_document shell;
    pugi::xml_node mark;
    for (const pugi::xml_node top : xml.children()) {
        if (top != body.parent()) {
            shell.append_copy(top);
            continue;
        }
        pugi::xml_node root = appendShallowCopy(shell, top);
        for (const pugi::xml_node child : top.children()) {
            if (child == body)
                mark = appendShallowCopy(root, body).append_child(pugi::node_pi);
            else
                root.append_copy(child);
        }
    }
    if (!mark)
        return false;
    for (int n = 0; n < 100; ++n) {
        const std::string name = "split" + std::to_string(n);
        mark.set_name(name.c_str());
        std::string written;
        StringWriter writer(&written);
        shell.save(writer, "", kSaveFormat, pugi::encoding_utf8);
        // Only the copy's own markup, or comments and CDATA sections, can hold the mark: found
        // once, it is the one put there.
        const std::string markup = "<?" + name + "?>";
        const size_t at = written.find(markup);
        if (at != std::string::npos && written.find(markup, at + 1) == std::string::npos) {
            *before = written.substr(0, at);
            *after = written.substr(at + markup.size());
            return true;
        }
    }
    return false;
}

// The prefix ("w:", or "" for a default namespace) under which the root element
// is a WordprocessingML document; false if it is something else.
bool wordPrefix(const pugi::xml_node& root, std::string* prefix) {
    const char* name = root.name();
    const char* colon = std::strrchr(name, ':');
    *prefix = colon ? std::string(name, size_t(colon - name + 1)) : std::string();
    if (std::strcmp(name + prefix->size(), "document") != 0)
        return false;
    const std::string declaration =
        prefix->empty() ? std::string("xmlns") : "xmlns:" + prefix->substr(0, prefix->size() - 1);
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
    m_xml.reset(); // before what it points into and the memory it lives in
    m_parsedText = ParsedText();
    m_buffer.clear();
    m_arena.reset();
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
    const QString stopped = QCoreApplication::translate("WordDocument", "已停止打开文档");
    const auto tooComplex = [this, error] {
        return fail(error, QCoreApplication::translate(
                               "WordDocument", "正文元素过多：解析所需内存超过 %1 MiB 的上限")
                               .arg(qMax<qint64>(1, m_treeLimit / (1024 * 1024))));
    };
    // Parsed in place: the tree points into this buffer, which lives as long as it does.
    QByteArray buffer = m_package.takeMainPart();
    // A large part's tree is faulted in ahead of the parser, from the time it is counted.
    // Trees take about three times their markup; beyond the arena the heap takes over.
    std::unique_ptr<TreeArena> arena;
    if (buffer.size() >= arenaMinimumBytes) {
        arena = std::make_unique<TreeArena>(
            size_t(qMin<qint64>(qint64(buffer.size()) * 4, qMin(m_treeLimit, arenaMaximumBytes))));
        arena->start();
    }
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
        XmlParseBudget::Guard budget(m_treeLimit, m_stop, arena.get());
        parsed = xml->load_buffer_inplace(buffer.data(), size_t(buffer.size()), parseOptions);
        if (arena)
            arena->finish();
        if (budget.stopped())
            return fail(error, stopped);
        if (budget.exceeded())
            return tooComplex();
    }
    if (m_stop && m_stop->load()) // a long text parses without allocating
        return fail(error, stopped);
    if (!parsed)
        return fail(error,
                    QCoreApplication::translate("WordDocument", "正文 XML 格式错误：%1 (偏移 %2)")
                        .arg(QString::fromUtf8(parsed.description()))
                        .arg(parsed.offset));
    // A package part must not carry a DTD; rejecting it rules out entity tricks.
    for (const pugi::xml_node node : xml->children())
        if (node.type() == pugi::node_doctype)
            return fail(error, QCoreApplication::translate("WordDocument",
                                                           "文档包含 DOCTYPE 声明，已拒绝"));

    const pugi::xml_node root = xml->document_element();
    std::string prefix;
    const pugi::xml_node body =
        wordPrefix(root, &prefix) ? root.child((prefix + "body").c_str()) : pugi::xml_node();
    if (!body)
        return fail(error,
                    QCoreApplication::translate(
                        "WordDocument", "正文部分不是 Word 文档（缺少 w:document 或 w:body）"));

    // The part is written back as UTF-8, whatever it was read as.
    const pugi::xml_node declaration = xml->first_child();
    if (declaration.type() == pugi::node_declaration) {
        pugi::xml_attribute encoding = declaration.attribute("encoding");
        if (encoding && qstricmp(encoding.value(), "UTF-8") != 0)
            encoding.set_value("UTF-8");
    }
    m_arena = std::move(arena);
    m_buffer = std::move(buffer);
    // Other encodings are parsed from a converted copy, which the tree's strings then point
    // into: ParsedText::contains() tells them apart.
    m_parsedText = ParsedText(m_buffer.data(), m_buffer.data() + m_buffer.size());
    m_xml = std::move(xml);
    m_body = body.internal_object();
    m_paragraphName = prefix + "p";
    return true;
}

WordDocument::ParagraphRange::iterator& WordDocument::ParagraphRange::iterator::operator++() {
    const pugi::xml_node at(m_at);
    m_at = at.next_sibling(at.name()).internal_object();
    return *this;
}

WordDocument::ParagraphRange WordDocument::paragraphs() {
    // A null node has no children: the range is empty until a document is open.
    return ParagraphRange(pugi::xml_node(m_body).child(m_paragraphName.c_str()).internal_object(),
                          &m_parsedText);
}

QVector<Paragraph> WordDocument::bodyParagraphs() {
    QVector<Paragraph> paragraphs;
    for (const Paragraph p : this->paragraphs())
        paragraphs.append(p);
    return paragraphs;
}

bool WordDocument::save(const QString& path, QString* error, const std::atomic_bool* stop) const {
    if (!m_xml)
        return fail(error, QCoreApplication::translate("WordDocument", "文档尚未打开"));
    const auto writeMainPart = [this](PartDeflater& out) {
        return writeDeflated(out, [this](pugi::xml_writer& writer) {
            m_xml->save(writer, "", kSaveFormat, pugi::encoding_utf8);
        });
    };
    return m_package.saveWithMainPart(path, writeMainPart, error, stop);
}

bool WordDocument::saveAndClose(const QString& path, QString* error, const std::atomic_bool* stop) {
    if (!m_xml)
        return fail(error, QCoreApplication::translate("WordDocument", "文档尚未打开"));
    const auto writeMainPart = [this](PartDeflater& out) {
        return writeDeflated(out, [this](pugi::xml_writer& writer) { writeGivingBack(writer); });
    };
    const bool saved = m_package.saveWithMainPart(path, writeMainPart, error, stop);
    close();
    return saved;
}

void WordDocument::writeGivingBack(pugi::xml_writer& out) {
    const pugi::xml_node body(m_body);
    // Child by child only where there is text worth giving back: each child is a call of
    // pugixml's, which for a body of tiny children (empty paragraphs, say) costs more than
    // their text is worth (a part of 8 million empty paragraphs saved 250 ms slower).
    const qint64 leastChildBytes = qMin<qint64>(64, m_giveBackBytes);
    const qint64 textBytes = m_buffer.size();
    bool worth = textBytes >= m_giveBackBytes;
    qint64 children = 0;
    for (pugi::xml_node child = body.first_child(); child && worth; child = child.next_sibling())
        worth = ++children * leastChildBytes <= textBytes;
    std::string before;
    std::string after;
    if (!worth || !body.first_child() || !writeAroundBody(*m_xml, body, &before, &after)) {
        m_xml->save(out, "", kSaveFormat, pugi::encoding_utf8);
        return;
    }
    out.write(before.data(), before.size());
    // Once a child of the body is written, its text, which lies before the next child's first
    // string, is not read again: it goes back to the system a MiB at a time.
    const char* unused = nullptr; // where the text not given back yet starts
    for (pugi::xml_node child = body.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        if (const char* const text = ParsedText::firstString(child);
            !unused && m_parsedText.contains(text))
            unused = text;
        child.print(out, "", kSaveFormat, pugi::encoding_utf8);
        const char* const nextText = next ? ParsedText::firstString(next) : nullptr;
        if (unused && m_parsedText.contains(nextText) && nextText - unused >= m_giveBackBytes) {
            m_parsedText.giveBack(unused, nextText);
            unused = nextText;
        }
        child = next;
    }
    out.write(after.data(), after.size());
}
