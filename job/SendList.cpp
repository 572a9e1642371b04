#include "job/SendList.h"

#include "memory/TranslationMemory.h"
#include "service/SentText.h"

SendList::SendList(WordDocument& document, bool wholeDocument)
    : m_units(std::make_unique<TranslationUnits>(document, wholeDocument)) {}

SendList::Walk SendList::walk(qint64 maxUnitBytes, const std::atomic_bool* stop) {
    m_entries.clear();
    int number = 0;
    for (const TranslationUnits::Unit unit : *m_units) {
        if (stop && stop->load())
            return Walk::Stopped;
        ++number;
        if (unit.textBytes() > maxUnitBytes) {
            m_entries.clear();
            m_tooLongAt = number;
            return Walk::TooLong;
        }
        QString text = SentText::of(unit.text());
        if (text.isEmpty())
            continue;
        m_entries.append(Entry{unit, std::move(text), std::nullopt});
    }
    return Walk::Done;
}

void SendList::lookUp(TranslationMemory& memory, const QString& service, const QString& target) {
    for (Entry& entry : m_entries)
        if (!entry.fromMemory)
            entry.fromMemory = memory.find(service, target, entry.text);
}
