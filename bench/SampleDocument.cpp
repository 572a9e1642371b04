/*
 * Builds the body XML of a made-up Word report from a paragraph count and a seed. bodyXml() goes
 * through the paragraph numbers in order and has one Generator append a paragraph for each, and at
 * intervals a table, to a single growing string. Every random choice is drawn from that
 * Generator's one engine, so the order of draws shapes the output: adding, dropping or moving one
 * changes what follows it for the same seed.
 */
#include "SampleDocument.h"

#include <QStringList>

#include <array>
#include <random>

namespace {

// The trailing space separates sentences that follow each other and is what makes
// appendParagraph() write xml:space. The ampersand in "R&D" gives the escaping something to do.
const std::array<const char*, 16> kEnglish = {
    "The quarterly results exceeded the forecast by a comfortable margin. ",
    "Shipping volumes from the southern warehouse fell in March. ",
    "Please review the attached figures before Thursday's meeting. ",
    "Our R&D team delivered the new prototype two weeks early. ",
    "Customer satisfaction scores rose to 87 percent this year. ",
    "The contract renewal is subject to approval by the board. ",
    "Energy costs remain the largest risk to the operating budget. ",
    "A second supplier was qualified to reduce lead times. ",
    "Training sessions will be held in Shanghai and Berlin. ",
    "See section 4.2 for the revised safety procedures. ",
    "Revenue per employee improved for the third consecutive quarter. ",
    "The audit found no material weaknesses in internal controls. ",
    "Field tests confirmed the sensor's accuracy within 0.5 mm. ",
    "Marketing spend will shift towards online channels. ",
    "Inventory turnover reached its highest level since 2019. ",
    "The migration to the new platform is planned for October. ",
};

// These have no spaces, so their runs go without xml:space.
const std::array<const char*, 16> kChinese = {
    "本季度营业收入较去年同期增长百分之十二。", "南方仓库三月份的发货量有所下降。",
    "请在周四会议之前审阅附件中的数据。",       "研发团队提前两周完成了新样机的交付。",
    "今年客户满意度提升至百分之八十七。",       "合同续签须经董事会批准后方可生效。",
    "能源成本仍是运营预算面临的最大风险。",     "为缩短交货周期，我们新认证了第二家供应商。",
    "培训课程将在上海和柏林两地举行。",         "修订后的安全规程详见第四点二节。",
    "人均营业收入已连续三个季度改善。",         "审计未发现内部控制存在重大缺陷。",
    "现场测试证实传感器精度在零点五毫米以内。", "市场推广费用将逐步转向线上渠道。",
    "库存周转率达到二零一九年以来的最高水平。", "新平台的迁移计划于十月份进行。",
};

// Character formatting as Word typically writes it; the empty one is a plain run.
const std::array<const char*, 6> kRunProperties = {
    "",
    R"(<w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:eastAsia="宋体"/><w:lang w:val="en-US" w:eastAsia="zh-CN"/></w:rPr>)",
    R"(<w:rPr><w:b/><w:bCs/><w:sz w:val="24"/><w:szCs w:val="24"/></w:rPr>)",
    R"(<w:rPr><w:i/><w:color w:val="1F4E79"/></w:rPr>)",
    R"(<w:rPr><w:rFonts w:hint="eastAsia"/><w:u w:val="single"/><w:sz w:val="21"/></w:rPr>)",
    R"(<w:rPr><w:highlight w:val="yellow"/><w:lang w:eastAsia="zh-CN"/></w:rPr>)",
};

// The empty entry must stay first: appendParagraph() takes index 0 in six draws of ten and
// otherwise one of 1 to 3, bounds written out there that a new entry would have to extend.
const std::array<const char*, 4> kParagraphProperties = {
    "",
    R"(<w:pPr><w:spacing w:after="120" w:line="360" w:lineRule="auto"/><w:jc w:val="both"/></w:pPr>)",
    R"(<w:pPr><w:pStyle w:val="Heading1"/></w:pPr>)",
    R"(<w:pPr><w:ind w:firstLineChars="200" w:firstLine="420"/><w:rPr><w:rFonts w:hint="eastAsia"/></w:rPr></w:pPr>)",
};

class Generator {
public:
    explicit Generator(quint32 seed)
        : m_rng(seed) {}

    // Both bounds are included.
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }
    bool chance(int percent) { return between(1, 100) <= percent; }

    // Zero-padded to six hex digits after a fixed "00": 0x1A2B becomes "00001A2B".
    QString rsid() {
        return QStringLiteral("00%1").arg(between(0, 0xFFFFFF), 6, 16, QLatin1Char('0')).toUpper();
    }

    // One run-sized piece of text: a sentence, or a part of one.
    QString fragment(int language) {
        // A mixed paragraph (2) tosses a coin for each fragment, so its language can change from
        // run to run.
        const bool chinese = language == 1 || (language == 2 && chance(50));
        // The conditional needs one common type, so both pools must keep the same length.
        const auto& pool = chinese ? kChinese : kEnglish;
        return QString::fromUtf8(pool[size_t(between(0, int(pool.size()) - 1))]);
    }

    void appendParagraph(QString* xml, int index) {
        *xml += QStringLiteral(R"(<w:p w:rsidR="%1" w:rsidRDefault="%1" w:rsidP="%2">)")
                    .arg(rsid(), rsid());
        *xml += QLatin1String(kParagraphProperties[size_t(between(0, 9) < 6 ? 0 : between(1, 3))]);
        // Decided by the number, not by a draw, so isEmptyParagraph() can tell without generating
        // anything. An empty paragraph still keeps the properties drawn above.
        if (SampleDocument::isEmptyParagraph(index)) {
            *xml += QLatin1String("</w:p>");
            return;
        }
        const int length = between(60, 200);
        // 0 and 3 give English, 1 and 4 Chinese, 2 mixed: shares of 40, 40 and 20 percent.
        const int language = between(0, 4) % 3; // English, Chinese, mixed
        int written = 0;
        bool first = true;
        while (written < length) {
            // The last fragment is cut so that the text ends at exactly the drawn length: with 100
            // drawn and a first sentence of 69 characters, the second gives at most 31. Counted
            // before escaping, so "&" is one character.
            QString text = fragment(language).left(length - written);
            written += text.size();
            // At most one bookmark per paragraph, which keeps the ids and names made from index
            // unique.
            if (first && chance(10))
                *xml += QStringLiteral(R"(<w:bookmarkStart w:id="%1" w:name="_Toc%1"/>)"
                                       R"(<w:bookmarkEnd w:id="%1"/>)")
                            .arg(index);
            if (!first && chance(15))
                *xml += QLatin1String(R"(<w:proofErr w:type="spellStart"/>)");
            first = false;
            // Word splits runs wherever formatting or the revision id changes.
            const QString space =
                text.startsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char(' '))
                    ? QStringLiteral(R"( xml:space="preserve")")
                    : QString();
            *xml +=
                QStringLiteral(R"(<w:r w:rsidRPr="%1">%2<w:t%3>%4</w:t></w:r>)")
                    .arg(rsid(),
                         QString::fromUtf8(
                             kRunProperties[size_t(between(0, int(kRunProperties.size()) - 1))]),
                         space, text.toHtmlEscaped());
        }
        *xml += QLatin1String("</w:p>");
    }

    // Five rows of three cells, each cell with a language of its own and text cut to 4 to 30
    // characters.
    void appendTable(QString* xml) {
        *xml += QLatin1String(
            R"(<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="0" w:type="auto"/>)"
            R"(<w:tblLook w:val="04A0"/></w:tblPr><w:tblGrid><w:gridCol w:w="3000"/>)"
            R"(<w:gridCol w:w="3000"/><w:gridCol w:w="3000"/></w:tblGrid>)");
        for (int row = 0; row < 5; ++row) {
            *xml += QLatin1String("<w:tr>");
            for (int column = 0; column < 3; ++column)
                *xml += QStringLiteral(R"(<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/>)"
                                       R"(</w:tcPr><w:p><w:r><w:t>%1</w:t></w:r></w:p></w:tc>)")
                            .arg(fragment(2).left(between(4, 30)).toHtmlEscaped());
            *xml += QLatin1String("</w:tr>");
        }
        *xml += QLatin1String("</w:tbl>");
    }

private:
    std::mt19937 m_rng;
};

} // namespace

QString SampleDocument::bodyXml(int paragraphs, quint32 seed) {
    Generator generator(seed);
    QString xml;
    // A rough size per paragraph, to spare repeated regrowth; the string still grows if it falls
    // short.
    xml.reserve(paragraphs * 700);
    for (int i = 0; i < paragraphs; ++i) {
        generator.appendParagraph(&xml, i);
        // The first table follows paragraph 500, so a report of 500 or fewer has none and one of
        // 10,000 has ten.
        if (i % 1000 == 500)
            generator.appendTable(&xml);
    }
    return xml;
}
