#pragma once

#include "docx/WordDocument.h"
#include "support/DocxBuilder.h"
#include "support/FailureSentence.h"

#include <QString>

#include <pugixml.hpp>

#include <sstream>

// A text box with its legacy fallback, as Word writes one.
inline const QString kTextBoxWithFallback = QStringLiteral(
    R"(<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor><wp:docPr id="1" name="Box"/>)"
    R"(<a:graphic><a:graphicData><wps:wsp><wps:txbx><w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r></w:p>)"
    R"(</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>)"
    R"(<mc:Fallback><w:pict><v:shape><v:textbox><w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r></w:p>)"
    R"(</w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>)");

// One run of plain text.
inline QString run(const QString& text) {
    return QStringLiteral(R"(<w:r><w:t xml:space="preserve">%1</w:t></w:r>)").arg(text);
}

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
    if (!succeeded(document->openData(DocxBuilder::build(bodyInnerXml, extraParts)), &error) &&
        error.isEmpty())
        error = QStringLiteral("open failed without a reason");
    return error;
}
