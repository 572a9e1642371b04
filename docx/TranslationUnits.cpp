/*
 * Walks the text a run translates and writes each translation back. The constructor fixes the mode
 * by filling either m_body or m_units, and one iterator serves both, its m_unit pointer telling
 * which walk it is on. Write-backs go through writeEach(), which marks the unit's part as changed.
 */
#include "docx/TranslationUnits.h"

template <typename Write> void TranslationUnits::Unit::writeEach(Write write) {
    if (!m_targets) {
        write(m_read);
    } else {
        for (Paragraph target : *m_targets)
            write(target);
    }
    m_part->setChanged(true);
}

void TranslationUnits::Unit::appendTranslation(const QString& translation) {
    writeEach([&translation](Paragraph& p) { p.appendTranslation(translation); });
}

void TranslationUnits::Unit::replaceText(const QString& translation) {
    writeEach([&translation](Paragraph& p) { p.replaceText(translation); });
}

TranslationUnits::TranslationUnits(WordDocument& document, bool wholeDocument)
    : m_body(wholeDocument ? StoryParagraphs::body(pugi::xml_node()) : document.paragraphs())
    , m_main(&document.parts().front()) {
    if (wholeDocument)
        m_units = document.units();
    // Opening leaves the main part marked as changed, so the flag is cleared here; otherwise
    // save() would write that part even without a write-back.
    for (XmlPart& part : document.parts())
        part.setChanged(false);
}

TranslationUnits::Unit TranslationUnits::iterator::operator*() const {
    // The first target is the one read; value(0) gives a default Paragraph should the list be
    // empty.
    if (m_unit)
        return Unit(m_unit->targets.value(0), &m_unit->targets, m_unit->part);
    return Unit(*m_body, nullptr, m_units->m_main);
}

TranslationUnits::iterator& TranslationUnits::iterator::operator++() {
    if (m_unit)
        ++m_unit;
    else
        ++m_body;
    return *this;
}

TranslationUnits::iterator TranslationUnits::begin() const {
    return iterator(this, m_body.begin(), m_units.isEmpty() ? nullptr : m_units.constData());
}

TranslationUnits::iterator TranslationUnits::end() const {
    return iterator(this, m_body.end(),
                    m_units.isEmpty() ? nullptr : m_units.constData() + m_units.size());
}
