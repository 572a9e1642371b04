#pragma once

#include "docx/WordDocument.h"

#include <QFile>
#include <QLatin1Char>
#include <QStringList>

#include <pugixml.hpp>

#include <sstream>

// What the job does to a document, with the checks the document layer promises: open the
// package, read every body paragraph, write a translation back in both modes, save, and
// read the copy again. Shared by the fuzz target and the regression tests of its findings.
class DocxRoundTrip {
public:
    // Empty when the package is refused with a reason or survives the round trip as
    // documented; otherwise what went wrong. A document that opened must also save: a
    // save failure is a finding whatever its reason. The copy at savePath is removed again.
    static QString failure(const QByteArray& package, const QString& savePath) {
        WordDocument document;
        QString error;
        if (!document.openData(package, &error))
            return error.isEmpty() ? QStringLiteral("opening failed without a reason") : QString();

        // Every third paragraph stays as it is, the others get one of the two write-backs.
        const QVector<Paragraph> paragraphs = document.bodyParagraphs();
        QStringList expected;
        for (int i = 0; i < paragraphs.size(); ++i) {
            Paragraph p = paragraphs[i];
            const QString before = p.text();
            writeBack(p, i);
            if (i % 3 == 0)
                expected << before + QLatin1Char('\n') + translationRead;
            else if (i % 3 == 1)
                expected << translationRead;
            else
                expected << before;
            if (p.text() != expected.last())
                return QStringLiteral("paragraph %1 reads \"%2\" after the write-back, not \"%3\"")
                    .arg(i)
                    .arg(p.text(), expected.last());
        }
        // The translations take the room of the text they replace where they can: the part
        // must read exactly as when they take new memory.
        if (!paragraphs.isEmpty()) {
            WordDocument plain;
            plain.openData(package, &error);
            const QVector<Paragraph> same = plain.bodyParagraphs();
            for (int i = 0; i < same.size(); ++i) {
                Paragraph p(same[i].handle()); // without the parsed text: no room taken
                writeBack(p, i);
            }
            if (same.isEmpty() || xmlOf(same.first()) != xmlOf(paragraphs.first()))
                return QStringLiteral("the part written back into the room of the old text "
                                      "differs from the one written back into new memory");
        }

        // As the job saves: the document's last save.
        if (!document.saveAndClose(savePath, &error))
            return QStringLiteral("a document that opened does not save: ") +
                   (error.isEmpty() ? QStringLiteral("no reason given") : error);
        WordDocument copy;
        const bool reopened = copy.open(savePath, &error);
        QFile::remove(savePath);
        if (!reopened)
            return QStringLiteral("the saved copy does not open: ") + error;
        QStringList saved;
        for (const Paragraph& p : copy.bodyParagraphs())
            saved << p.text();
        if (saved != expected)
            return QStringLiteral("the saved copy reads \"%1\", not \"%2\"")
                .arg(saved.join(QLatin1Char('|')), expected.join(QLatin1Char('|')));
        return {};
    }

    // Paragraph i gets the write-back failure() expects of it.
    static void writeBack(Paragraph& p, int i) {
        if (i % 3 == 0)
            p.appendTranslation(translation);
        else if (i % 3 == 1)
            p.replaceText(translation);
    }

    // The whole main part that paragraph belongs to, as a save writes it.
    static std::string xmlOf(const Paragraph& paragraph) {
        std::ostringstream out;
        pugi::xml_node(paragraph.handle())
            .root()
            .print(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
        return out.str();
    }

    // A line break, a tab and a character XML cannot carry; written back, it reads as
    // translationRead.
    static inline const QString translation = QStringLiteral("译文 one\ttwo\nthree\x01");
    static inline const QString translationRead = QStringLiteral("译文 one\ttwo\nthree");
};
