#pragma once

#include "docx/ParagraphContent.h"
#include "docx/Placement.h"
#include "docx/WordDocument.h"
#include "support/FailureSentence.h"

#include <QFile>
#include <QLatin1Char>
#include <QStringList>

// What the job does to a document, with the checks the document layer promises: open the
// package (its headers, footers, notes and comments too when wholeDocument), read every
// paragraph the job translates, write a translation back in both modes, save, and read the
// copy again. Shared by the fuzz target and the regression tests of its findings.
class DocxRoundTrip {
public:
    // Empty when the package is refused with a reason or survives the round trip as
    // documented; otherwise what went wrong. A document that opened must also save: a
    // save failure is a finding whatever its reason. The copy at savePath is removed again.
    static QString failure(const QByteArray& package, const QString& savePath,
                           bool wholeDocument = false) {
        WordDocument document;
        QString error;
        if (!succeeded(document.openData(package), &error))
            return error.isEmpty() ? QStringLiteral("opening failed without a reason") : QString();
        if (wholeDocument && !succeeded(document.openStories(), &error))
            return error.isEmpty() ? QStringLiteral("the stories were refused without a reason")
                                   : QString();

        // Every third unit stays as it is, the others get one of the two write-backs, in
        // every one of their paragraphs, with translations of lengths that vary from unit to
        // unit and package to package.
        const QVector<WordDocument::Unit> units = unitsOf(document, wholeDocument);
        const int seed = int(package.size() % 7);
        QStringList expected;
        for (int i = 0; i < units.size(); ++i) {
            const QString filler = fillerOf(i + seed);
            for (Paragraph p : units[i].targets) {
                const QString before = p.text();
                // As read before the rule that leaves a text without letters unsent.
                const QString raw = ParagraphContent(pugi::xml_node(p.handle()), false).text();
                // A field stays whole, its result beside the translation where the translation
                // does not hold it: the copy must read as the paragraph then does.
                const bool fields = ParagraphContent(pugi::xml_node(p.handle()), false).hasFields();
                writeBack(p, i, filler);
                if (i % 3 == 0)
                    expected << raw + QLatin1Char('\n') + filler + translationRead;
                else if (i % 3 == 1)
                    expected << Placement::withEdges(raw, filler + translationRead);
                else
                    expected << before;
                if (fields && i % 3 != 2)
                    expected.last() = p.text();
                if (p.text() != expected.last())
                    return QStringLiteral(
                               "paragraph %1 reads \"%2\" after the write-back, not \"%3\"")
                        .arg(i)
                        .arg(p.text(), expected.last());
            }
            if (i % 3 != 2)
                units[i].part->setChanged(true);
        }

        if (!succeeded(document.save(savePath), &error))
            return QStringLiteral("a document that opened does not save: ") +
                   (error.isEmpty() ? QStringLiteral("no reason given") : error);
        WordDocument copy;
        const bool reopened = succeeded(copy.open(savePath), &error) &&
                              (!wholeDocument || succeeded(copy.openStories(), &error));
        QFile::remove(savePath);
        if (!reopened)
            return QStringLiteral("the saved copy does not open: ") + error;
        QStringList saved;
        for (const WordDocument::Unit& unit : unitsOf(copy, wholeDocument))
            for (const Paragraph& p : unit.targets)
                saved << p.text();
        if (saved != expected)
            return QStringLiteral("the saved copy reads \"%1\", not \"%2\"")
                .arg(saved.join(QLatin1Char('|')), expected.join(QLatin1Char('|')));
        return {};
    }

    // The units the job walks: the body's paragraphs, or every unit of the whole document.
    static QVector<WordDocument::Unit> unitsOf(WordDocument& document, bool wholeDocument) {
        if (wholeDocument)
            return document.units();
        QVector<WordDocument::Unit> units;
        for (const Paragraph& p : document.bodyParagraphs())
            units.append({{p}, &document.parts().front()});
        return units;
    }

    // Paragraph i gets the write-back failure() expects of it, filler before the translation.
    static void writeBack(Paragraph& p, int i, const QString& filler = QString()) {
        if (i % 3 == 0)
            p.appendTranslation(filler + translation);
        else if (i % 3 == 1)
            p.replaceText(filler + translation);
    }

    // Text of one of a few lengths, from none to longer than most paragraphs.
    static QString fillerOf(int n) {
        static const int lengths[] = {0, 1, 9, 80, 700, 5000};
        return QString(lengths[n % 6], QChar(n % 2 ? u'x' : u'文'));
    }

    // A line break, a tab and a character XML cannot carry; written back, it reads as
    // translationRead.
    static inline const QString translation = QStringLiteral("译文 one\ttwo\nthree\x01");
    static inline const QString translationRead = QStringLiteral("译文 one\ttwo\nthree");
};
