#pragma once

#include "docx/Paragraph.h"
#include "docx/WordDocument.h"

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
        Unit(XmlPart* part, Paragraph only)
            : m_read(only)
            , m_part(part) {}
        explicit Unit(const WordDocument::Unit* unit)
            : m_read(unit->targets.value(0))
            , m_part(unit->part)
            , m_unit(unit) {}

        QString text() const { return m_read.text(); }
        qint64 textBytes() const { return m_read.textBytes(); }
        // The write-backs of Paragraph, into every paragraph of the unit.
        void appendTranslation(const QString& translation);
        void replaceText(const QString& translation);

    private:
        template <typename Write> void writeEach(Write write);

        Paragraph m_read;
        XmlPart* m_part = nullptr;
        const WordDocument::Unit* m_unit = nullptr; // null for a body paragraph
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

    // The body's paragraphs (WordDocument::paragraphs()), or every unit of document, whose
    // stories are then open; document is open. Either way a part that receives a translation is
    // marked for its save, and one that receives none is copied as it was, the main part too.
    TranslationUnits(WordDocument& document, bool wholeDocument)
        : m_body(wholeDocument ? WordDocument::ParagraphRange(nullptr) : document.paragraphs())
        , m_main(&document.parts().front())
        , m_whole(wholeDocument) {
        if (wholeDocument)
            m_units = document.units();
        m_main->setChanged(false);
    }

    iterator begin() const;
    iterator end() const;

private:
    WordDocument::ParagraphRange m_body;
    XmlPart* m_main;
    bool m_whole; // false: the body's paragraphs
    QVector<WordDocument::Unit> m_units;
};
