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
    int failures() const { return m_failures; }
    // Empty when nothing failed; otherwise a summary line and one line per reason, and, when
    // every successful translation went into the translation memory, a line saying that the
    // next run of the document sends only the failed paragraphs.
    QStringList lines() const;
    void setSuccessesKept(bool kept) { m_successesKept = kept; }

    // A short Chinese meaning of a service error code, empty when unknown.
    static QString meaningOf(const QString& errorCode);

private:
    int m_failures = 0;
    bool m_successesKept = false;
    QMap<QString, int> m_byReason;
};
