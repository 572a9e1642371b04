#pragma once

#include "docx/Paragraph.h"
#include "docx/StoryParagraphs.h"
#include "docx/WordDocument.h"

#include <QString>
#include <QVector>

// What a run translates, in order: units read as one paragraph is, each written back into
// one paragraph or more. Either the body-only walk of the main part (StoryParagraphs::Body),
// nothing held per paragraph, or the units of every part (WordDocument::units()). A write-back
// marks its own part as changed, so that the save writes it; a part that receives none is
// copied as it was, the main part too.
class TranslationUnits {
public:
    // A handle on one unit, cheap to copy, valid while its TranslationUnits lives.
    class Unit {
    public:
        Unit(Paragraph read, const QVector<Paragraph>* targets, XmlPart* part)
            : m_read(read)
            , m_targets(targets)
            , m_part(part) {}

        QString text() const { return m_read.text(); }
        qint64 textBytes() const { return m_read.textBytes(); }
        // The write-backs of Paragraph, into every paragraph of the unit.
        void appendTranslation(const QString& translation);
        void replaceText(const QString& translation);

    private:
        template <typename Write> void writeEach(Write write);

        Paragraph m_read;
        const QVector<Paragraph>* m_targets; // null: m_read alone
        XmlPart* m_part;
    };

    // One step of either walk: the body's next paragraph, or the list's next unit.
    class iterator {
    public:
        iterator(const TranslationUnits* units, StoryParagraphs::Body::iterator body,
                 const WordDocument::Unit* unit)
            : m_units(units)
            , m_body(body)
            , m_unit(unit) {}
        Unit operator*() const;
        iterator& operator++();
        bool operator!=(const iterator& other) const {
            return m_body != other.m_body || m_unit != other.m_unit;
        }

    private:
        const TranslationUnits* m_units;
        StoryParagraphs::Body::iterator m_body; // at the end over the whole document
        const WordDocument::Unit* m_unit;       // null over the body
    };

    // The body's paragraphs, or every unit of document, whose stories are then open; document
    // is open. Until a write-back, no part counts as changed.
    TranslationUnits(WordDocument& document, bool wholeDocument);

    iterator begin() const;
    iterator end() const;

private:
    StoryParagraphs::Body m_body;
    XmlPart* m_main;
    QVector<WordDocument::Unit> m_units; // empty over the body
};
