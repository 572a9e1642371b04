#pragma once

#include "service/ServiceTier.h"

#include <QString>
#include <QStringList>

// What a run will send, told in one log line before its first request: the service bills by
// the character, and the free tier has 50,000 a month.
class SendPlan {
public:
    void addSent(const QString& textAsSent);
    void addFromMemory() { ++m_fromMemory; }
    void add(const SendPlan& other);
    // A glossary of terms for the target is in use: the line then says how many it has and
    // how many it replaced.
    void useGlossary(int terms) { m_glossaryTerms = terms; }
    void addReplacements(int terms) { m_replacements += terms; }

    int paragraphs() const { return int(m_sent.size()); }
    qint64 characters() const { return m_characters; }
    int fromMemory() const { return m_fromMemory; }
    int replacements() const { return m_replacements; }
    const QStringList& sent() const { return m_sent; }

    // The line for the log: the paragraphs to send, their characters, those from the memory
    // and the time at the tier's pace, and with a glossary the terms it replaced. A run of
    // several documents says how many.
    QString line(ServiceTier tier, int documents = 1) const;
    // "3 小时 20 分", "5 分 10 秒", "8 秒": whole seconds, rounded up.
    static QString duration(qint64 msecs);

private:
    QString withoutGlossary(ServiceTier tier, int documents) const;

    QStringList m_sent;
    qint64 m_characters = 0;
    int m_fromMemory = 0;
    int m_glossaryTerms = -1; // none in use
    int m_replacements = 0;
};
