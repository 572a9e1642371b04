#pragma once

#include "docx/Paragraph.h"
#include "docx/WordDocument.h"
#include "service/SentText.h"

#include <QString>
#include <QVector>

// What a run translates, in order: units read as one paragraph is, each written back into
// one paragraph or more. Either the body's paragraphs, walked in place with nothing held
// per paragraph, or the units of the whole document (WordDocument::units()).
class TranslationUnits {
public:
    // A handle on one unit, cheap to copy, valid while its TranslationUnits lives.
    class Unit {
    public:
        explicit Unit(Paragraph only)
            : m_read(only) {}
        Unit(WordDocument* document, const WordDocument::Unit* unit)
            : m_read(unit->targets.value(0))
            , m_document(document)
            , m_unit(unit) {}

        QString text() const { return m_read.text(); }
        qint64 textBytes() const { return m_read.textBytes(); }
        // What is sent for the unit, and the translation memory's key for it.
        QString sentText() const { return SentText::of(m_read.text()); }
        // The write-backs of Paragraph, into every paragraph of the unit.
        void appendTranslation(const QString& translation);
        void replaceText(const QString& translation);

    private:
        template <typename Write> void writeEach(Write write);

        Paragraph m_read;
        WordDocument* m_document = nullptr; // null for a body paragraph
        const WordDocument::Unit* m_unit = nullptr;
    };

    class iterator {
    public:
        iterator(const TranslationUnits* units, WordDocument::ParagraphRange::iterator body,
                 int index)
            : m_units(units)
            , m_body(body)
            , m_index(index) {}
        Unit operator*() const;
        iterator& operator++();
        bool operator!=(const iterator& other) const {
            return m_body != other.m_body || m_index != other.m_index;
        }

    private:
        const TranslationUnits* m_units;
        WordDocument::ParagraphRange::iterator m_body;
        int m_index;
    };

    // The body's paragraphs (WordDocument::paragraphs()).
    explicit TranslationUnits(WordDocument::ParagraphRange body)
        : m_body(body) {}
    // Every unit of document, whose stories are open: a part that receives a translation is
    // marked for its save.
    explicit TranslationUnits(WordDocument& document)
        : m_body(nullptr)
        , m_document(&document)
        , m_units(document.units()) {}

    iterator begin() const;
    iterator end() const;

private:
    WordDocument::ParagraphRange m_body;
    WordDocument* m_document = nullptr; // null: the body's paragraphs
    QVector<WordDocument::Unit> m_units;
};
