#pragma once

#include "docx/TranslationUnits.h"
#include "memory/MemoryKey.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>
#include <optional>

class SharedMemorySession;
class TranslationMemory;
class WordDocument;

// The one walk of a document's units: each unit with text, its text as sent (SentText) and
// what the memory held for it. The count before sending, the memory and the sender all read
// this list, and every answer comes back to its entry by identity (its index and its text as
// sent), never by position in a second walk.
class SendList {
public:
    struct Entry {
        TranslationUnits::Unit unit;
        QString text;                      // as sent
        std::optional<QString> fromMemory; // what the memory held for it
    };
    enum class Walk { Done, TooLong, Stopped };

    // document is open (its stories too when wholeDocument); it outlives the list.
    SendList(WordDocument& document, bool wholeDocument);
    SendList(const SendList&) = delete;
    SendList& operator=(const SendList&) = delete;

    // Walks once. TooLong: the unit at tooLongAt() (counted from 1 over every unit) holds more
    // than maxUnitBytes of text, and the list is empty.
    Walk walk(qint64 maxUnitBytes, const std::atomic_bool* stop);
    int tooLongAt() const { return m_tooLongAt; }
    // Looks up the entries the memory did not have yet (a document of a run of several, after
    // the earlier ones stored theirs), each under key with its text. memory is open.
    void lookUp(TranslationMemory& memory, const MemoryKey& key);
    // Looks up on the team's server, in one query, the texts of the entries no memory had:
    // what it has, the entries take as from the memory. Asks once a list; later calls find
    // nothing.
    QHash<QString, QString> lookUp(SharedMemorySession& shared, const MemoryKey& under);

    const QVector<Entry>& entries() const { return m_entries; }
    int size() const { return int(m_entries.size()); }
    const Entry& at(int i) const { return m_entries[i]; }
    // Entry i is written back: its texts are not needed any more (an answer for it now is no
    // longer its own).
    void release(int i) {
        m_entries[i].text = QString();
        m_entries[i].fromMemory.reset();
    }
    // Whether the answer for entry id belongs to it: the same index, the same text as sent.
    bool matches(int id, const QString& textAsSent) const {
        return id >= 0 && id < m_entries.size() && !m_entries[id].text.isNull() &&
               m_entries[id].text == textAsSent;
    }

private:
    std::unique_ptr<TranslationUnits> m_units;
    QVector<Entry> m_entries;
    int m_tooLongAt = 0;
    bool m_askedShared = false;
};
