#include "docx/WordText.h"

#include "docx/SubtreeRemoval.h"

#include <cctype>
#include <cstring>

namespace WordText {

bool isLayoutBreak(const pugi::xml_node& node, const WordNames& w) {
    if (w.local(node) != "br")
        return false;
    const char* type = node.attribute(w.qualified("type").c_str()).value();
    return std::strcmp(type, "page") == 0 || std::strcmp(type, "column") == 0;
}

bool isTextContainer(std::string_view local) {
    using namespace std::string_view_literals;
    static constexpr std::string_view containers[] = {
        "hyperlink"sv, "smartTag"sv, "ins"sv, "moveTo"sv, "customXml"sv,
        "fldSimple"sv, "dir"sv,      "bdo"sv, "sdt"sv,    "sdtContent"sv};
    for (const std::string_view name : containers)
        if (local == name)
            return true;
    return false;
}

std::string utf8Of(const pugi::xml_node& t) {
    std::string text = t.value();
    for (pugi::xml_node piece = t.first_child(); piece; piece = piece.next_sibling())
        if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata)
            text += piece.value();
    return text;
}

QString textOf(const pugi::xml_node& t) {
    return QString::fromStdString(utf8Of(t));
}

bool isCjk(uint c) {
    switch (QChar::script(c)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
        return true;
    default:
        break;
    }
    struct Range {
        uint first, last;
    };
    static constexpr Range blocks[] = {
        {0x2E80, 0x2FDF},   // CJK radicals, Kangxi radicals
        {0x2FF0, 0x2FFF},   // ideographic description characters
        {0x3000, 0x303F},   // CJK symbols and punctuation
        {0x3040, 0x30FF},   // hiragana, katakana (with the marks they share)
        {0x3100, 0x312F},   // bopomofo
        {0x3130, 0x318F},   // hangul compatibility jamo
        {0x3190, 0x31FF},   // kanbun, bopomofo extended, CJK strokes, katakana extensions
        {0x3200, 0x33FF},   // enclosed CJK letters and months, CJK compatibility
        {0x3400, 0x9FFF},   // CJK unified ideographs and extension A
        {0xAC00, 0xD7AF},   // hangul syllables
        {0xF900, 0xFAFF},   // CJK compatibility ideographs
        {0xFE10, 0xFE1F},   // vertical forms
        {0xFE30, 0xFE4F},   // CJK compatibility forms
        {0xFF00, 0xFFEF},   // half-width and full-width forms
        {0x20000, 0x3FFFF}, // CJK unified ideographs extensions B and on, supplements
    };
    for (const Range& r : blocks)
        if (c >= r.first && c <= r.last)
            return true;
    return false;
}

bool hasLetter(const QString& text, int from, int to) {
    if (to < 0 || to > text.size())
        to = int(text.size());
    for (int i = qMax(0, from); i < to; ++i) {
        const QChar c = text.at(i);
        if (c.unicode() < 0x80) {
            if (std::isalpha(c.unicode()))
                return true;
        } else if (c.isHighSurrogate() && i + 1 < to && text.at(i + 1).isLowSurrogate()) {
            if (QChar::isLetter(QChar::surrogateToUcs4(c, text.at(i + 1))))
                return true;
            ++i;
        } else if (c.isLetter()) {
            return true;
        }
    }
    return false;
}

void LineBreaks::add(const pugi::xml_node& br) {
    Kind kind;
    kind.name = br.name();
    for (pugi::xml_attribute a = br.first_attribute(); a; a = a.next_attribute())
        kind.attributes.emplace_back(a.name(), a.value());
    m_kinds.push_back(std::move(kind));
}

void LineBreaks::write(pugi::xml_node run, const WordNames& w) {
    if (m_kinds.empty()) {
        run.append_child(w.qualified("br").c_str());
        return;
    }
    const Kind& kind = m_kinds[qMin(m_next, m_kinds.size() - 1)];
    ++m_next;
    pugi::xml_node br = run.append_child(kind.name.c_str());
    for (const auto& [name, value] : kind.attributes)
        br.append_attribute(name.c_str()) = value.c_str();
}

void write(pugi::xml_node run, const WordNames& w, QStringView text, pugi::xml_node reuse,
           LineBreaks* breaks) {
    // Split as UTF-8: the three separators are ASCII, so no character is cut. The text is
    // NUL-terminated and holds no NUL (XML cannot carry one), so strpbrk finds the next
    // separator, or none before the end.
    const QByteArray utf8 = text.toUtf8();
    const char* const end = utf8.constData() + utf8.size();
    const char* start = utf8.constData();
    for (;;) {
        const char* at = std::strpbrk(start, "\n\r\t");
        if (!at)
            at = end;
        if (at > start) {
            pugi::xml_node t = reuse;
            const size_t length = size_t(at - start);
            // A reused w:t that holds this text already keeps it: no new copy of it.
            const bool unchanged = t && !t.first_child() && std::strlen(t.value()) == length &&
                                   std::memcmp(t.value(), start, length) == 0;
            const bool edges = std::isspace(static_cast<unsigned char>(*start)) ||
                               std::isspace(static_cast<unsigned char>(at[-1]));
            bool preserve = true;
            if (t) {
                reuse = pugi::xml_node();
                SubtreeRemoval::removeChildren(t);
                const pugi::xml_attribute space = t.first_attribute();
                if (!space || space.next_attribute() || std::strcmp(space.name(), "xml:space") != 0)
                    t.remove_attributes();
                // A reused w:t without spaces at its ends needs no attribute: none is added.
                preserve = edges || t.first_attribute();
                if (run.last_child() != t)
                    run.append_move(t);
            } else {
                t = run.append_child(w.qualified("t").c_str());
            }
            // Set in place where the old value has room: no new memory.
            if (pugi::xml_attribute space = t.first_attribute())
                space.set_value("preserve");
            else if (preserve)
                t.append_attribute("xml:space") = "preserve";
            if (!unchanged)
                t.text().set(start, length);
        }
        if (at == end)
            break;
        if (*at == '\t') {
            run.append_child(w.qualified("tab").c_str());
        } else {
            if (breaks)
                breaks->write(run, w);
            else
                run.append_child(w.qualified("br").c_str());
            if (*at == '\r' && at + 1 != end && at[1] == '\n')
                ++at;
        }
        start = at + 1;
    }
    if (reuse)
        SubtreeRemoval::remove(reuse);
}

} // namespace WordText
