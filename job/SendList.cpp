#include "job/SendList.h"

#include "memory/SharedMemorySession.h"
#include "memory/TranslationMemory.h"
#include "service/SentText.h"

SendList::SendList(WordDocument& document, bool wholeDocument)
    : m_units(std::make_unique<TranslationUnits>(document, wholeDocument)) {}

SendList::Walk SendList::walk(qint64 maxUnitBytes, const std::atomic_bool* stop) {
    m_entries.clear();
    m_askedShared = false;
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

void SendList::lookUp(TranslationMemory& memory, const MemoryKey& key) {
    for (Entry& entry : m_entries)
        if (!entry.fromMemory)
            entry.fromMemory = memory.find(key.withText(entry.text));
}

QHash<QString, QString> SendList::lookUp(SharedMemorySession& shared, const MemoryKey& under) {
    if (m_askedShared)
        return {};
    m_askedShared = true;
    QStringList missing; // in document order
    for (const Entry& entry : qAsConst(m_entries))
        if (!entry.fromMemory)
            missing << entry.text;
    const QHash<QString, QString> found = shared.lookup(under, missing);
    if (!found.isEmpty())
        for (Entry& entry : m_entries)
            if (const auto f = found.constFind(entry.text); !entry.fromMemory && f != found.cend())
                entry.fromMemory = *f;
    return found;
}
