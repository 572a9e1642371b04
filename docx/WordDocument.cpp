#include "docx/WordDocument.h"

#include "docx/ErrorText.h"
#include "docx/StopFlag.h"
#include "docx/StoryParagraphs.h"
#include "docx/StoryParts.h"

#include <pugixml.hpp>

using ErrorText::fail;

namespace {
constexpr qint64 kMiB = 1024 * 1024;
} // namespace

const unsigned WordDocument::parseOptions = XmlPart::parseOptions;

WordDocument::WordDocument() = default;
WordDocument::~WordDocument() = default;

void WordDocument::setCancelFlag(const std::atomic_bool* stop) {
    m_stop = stop;
    m_package.setCancelFlag(stop);
}

void WordDocument::close() {
    m_parts.clear();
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

bool WordDocument::parse(XmlPart& part, QString* error) {
    qint64 used = 0;
    if (!part.parse({m_treeLimit - m_treeUsed, m_treeLimit, m_stop}, &used, error))
        return false;
    m_treeUsed += used;
    return true;
}

bool WordDocument::parseMainPart(QString* error) {
    XmlPart main(m_package.mainPartName(), m_package.takeMainPart(), XmlPart::Role::Main);
    if (!parse(main, error))
        return false;
    const pugi::xml_node root = main.xml().document_element();
    if (!StoryParagraphs::bodyOf(root))
        return fail(error, tr("正文部分不是 Word 文档（缺少 w:document 或 w:body）"));
    main.setChanged(true);
    m_parts.push_back(std::move(main));
    return true;
}

bool WordDocument::openStories(QString* error, QStringList* missing) {
    if (m_parts.empty())
        return fail(error, tr("文档尚未打开"));
    m_parts.erase(m_parts.begin() + 1, m_parts.end()); // all but the main part
    XmlPart& main = m_parts.front();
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
    XmlPart relationships(entry, std::move(relationshipsData));
    if (!parse(relationships, error))
        return false;

    const QString stopped = tr("已停止打开文档");
    const std::vector<StoryParts::Part> parts =
        StoryParts::of(relationships.xml(), main.name(), main.xml(), m_stop);
    if (StopFlag::isSet(m_stop))
        return fail(error, stopped);
    if (parts.size() > size_t(maxStoryParts))
        return fail(error,
                    tr("页眉页脚、脚注、尾注和批注部分过多（超过 %1 个）").arg(maxStoryParts));
    std::vector<XmlPart> stories;
    qint64 textBytes = main.size();
    for (const StoryParts::Part& part : parts) {
        if (StopFlag::isSet(m_stop))
            return fail(error, stopped);
        QByteArray data;
        QString name;
        switch (m_package.readPart(part.name, m_package.partSizeLimit() - textBytes, &data, &name,
                                   error)) {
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
        textBytes += data.size();
        XmlPart story(std::move(name), std::move(data));
        if (!parse(story, error))
            return false;
        stories.push_back(std::move(story));
    }
    for (XmlPart& story : stories)
        m_parts.push_back(std::move(story));
    return true;
}

QVector<WordDocument::Unit> WordDocument::units() {
    QVector<Unit> units;
    for (XmlPart& part : m_parts) {
        if (StopFlag::isSet(m_stop))
            break;
        for (const StoryParagraphs::Unit& unit : StoryParagraphs::of(part.xml(), m_stop)) {
            Unit each{{}, &part};
            for (const pugi::xml_node& target : unit.targets)
                each.targets.append(Paragraph(target.internal_object()));
            units.append(each);
        }
    }
    return units;
}

StoryParagraphs::Body WordDocument::paragraphs() {
    return StoryParagraphs::body(m_parts.empty() ? pugi::xml_node() : m_parts.front().xml());
}

QVector<Paragraph> WordDocument::bodyParagraphs() {
    QVector<Paragraph> paragraphs;
    for (const Paragraph p : this->paragraphs())
        paragraphs.append(p);
    return paragraphs;
}

Result WordDocument::save(const QString& path, const std::atomic_bool* stop) const {
    if (m_parts.empty())
        return Failure(Failure::Kind::NotOpen);
    QVector<PackageWriter::Part> parts;
    for (const XmlPart& part : m_parts)
        if (part.changed())
            parts.append({part.name(), [&part](PartSink& out) {
                              return part.write(out);
                          }});
    return m_package.save(path, parts, stop);
}
