/*
 * Gives a run one way to walk either the body's paragraphs in place or the units of the whole
 * document, and writes a translation back into every paragraph a unit stands for.
 */
#include "job/TranslationUnits.h"

template <typename Write> void TranslationUnits::Unit::writeEach(Write write) {
    if (!m_unit) {
        write(m_read);
    } else {
        for (Paragraph target : m_unit->targets)
            write(target);
    }
    // The constructor clears this mark on the main part, so without it the translations written
    // there would not be saved.
    m_part->setChanged(true);
}

void TranslationUnits::Unit::appendTranslation(const QString& translation) {
    writeEach([&translation](Paragraph& p) { p.appendTranslation(translation); });
}

void TranslationUnits::Unit::replaceText(const QString& translation) {
    writeEach([&translation](Paragraph& p) { p.replaceText(translation); });
}

TranslationUnits::Unit TranslationUnits::iterator::operator*() const {
    if (!m_units->m_whole)
        return Unit(m_units->m_main, *m_body);
    return Unit(m_units->m_units.constData() + m_index);
}

TranslationUnits::iterator& TranslationUnits::iterator::operator++() {
    if (m_units->m_whole)
        ++m_index;
    else
        ++m_body;
    return *this;
}

TranslationUnits::iterator TranslationUnits::begin() const {
    return iterator(this, m_body.begin(), 0);
}

TranslationUnits::iterator TranslationUnits::end() const {
    return iterator(this, m_body.end(), m_whole ? m_units.size() : 0);
}
