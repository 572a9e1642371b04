#include "job/SendList.h"

#include "memory/SharedMemorySession.h"
#include "memory/TranslationMemory.h"
#include "service/SentText.h"

SendList::SendList(WordDocument& document, bool wholeDocument)
    : m_units(std::make_unique<TranslationUnits>(document, wholeDocument)) {}

SendList::Walk SendList::walk(qint64 maxUnitBytes, const std::atomic_bool* stop, const Find& find) {
    m_entries.clear();
    m_askedShared = false;
    m_replacements = 0;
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
        Entry entry{unit, number, std::move(text), std::nullopt, {}};
        if (!m_glossary.isEmpty()) {
            Glossary::Applied sent = m_glossary.apply(entry.text);
            entry.text = std::move(sent.text);
            entry.terms = std::move(sent.terms);
            m_replacements += sent.replacements;
        }
        if (find)
            entry.fromMemory = find(entry.text);
        m_entries.append(std::move(entry));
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
