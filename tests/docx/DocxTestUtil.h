#pragma once

#include "docx/WordDocument.h"
#include "support/DocxBuilder.h"

#include <QString>

#include <pugixml.hpp>

#include <sstream>

// The XML of one node exactly as the document would save it.
inline QString xmlOf(const Paragraph& paragraph) {
    std::ostringstream out;
    pugi::xml_node(paragraph.handle()).print(out, "", pugi::format_raw, pugi::encoding_utf8);
    return QString::fromStdString(out.str());
}

// Opens a package built around bodyInnerXml; the error is empty on success.
inline QString openBody(WordDocument* document, const QString& bodyInnerXml,
                        const QMap<QString, QByteArray>& extraParts = {}) {
    QString error;
    if (!document->openData(DocxBuilder::build(bodyInnerXml, extraParts), &error) &&
        error.isEmpty())
        error = QStringLiteral("open failed without a reason");
    return error;
}
