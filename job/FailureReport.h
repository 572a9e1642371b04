#pragma once

#include "service/TranslationOutcome.h"

#include <QMap>
#include <QString>
#include <QStringList>

// Counts the texts that came back as "error" and why, so that a run with
// failures never ends looking like a clean one.
class FailureReport {
public:
    void add(const TranslationOutcome& outcome);
    // A text translated only when a request of it was sent again.
    void addRetried() { ++m_retried; }
    // An answer that did not belong to the text it came back for: the text failed.
    void addMismatch();
    // Texts left unsent since the account cannot translate them (see endLine).
    void addUnsent(int texts);
    int failures() const { return m_failures; }
    // Empty when nothing failed and nothing needed a retry; otherwise a summary line and one
    // line per reason, a line counting the texts translated only on a retry, and, when every
    // successful translation went into the translation memory, a line saying that the next
    // run of the document sends only the failed paragraphs.
    QStringList lines() const;
    void setSuccessesKept(bool kept) { m_successesKept = kept; }

    // A short Chinese meaning of a service error code, empty when unknown.
    static QString meaningOf(const QString& errorCode);
    // The one line of a run that sends nothing more after errorCode, an answer every later
    // request would meet too: what it means, what to do and, when the translations so far are
    // kept, that a later run sends only the rest.
    static QString endLine(const QString& errorCode, bool successesKept);
    // The same when the service refused every query (54003) for minutes on end.
    static QString refusalsEndLine(bool successesKept);

private:
    int m_failures = 0;
    int m_retried = 0;
    bool m_successesKept = false;
    QMap<QString, int> m_byReason;
};
