#pragma once

#include "job/TranslationJournal.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>

class FailureReport;
class Paragraph;
class TranslationClient;
struct TranslationOutcome;

// Translates one .docx in the background and saves "translated-<name>" in the
// working directory. The window writes the fields before start() and leaves them
// alone until the run has ended; the run only reads them.
class WorkThread : public QThread {
    Q_OBJECT
public:
    explicit WorkThread(QObject* parent = nullptr);
    ~WorkThread() override;

    QString appid;
    QString secretkey;
    int dstindex = 0;   // index into DST
    int modelindex = 1; // 1 bilingual, 0 single-language
    // Also the tables, text boxes, headers, footers, notes and comments, not the body alone.
    bool wholeDocument = false;
    QString fpath;

    // Starts a run unless one is running. The stop flag is cleared here, before the thread
    // exists, so a stop requested from now on is never lost (hides QThread::start).
    void start(Priority priority = InheritPriority);
    // Ends the pause and any request in flight; the run then stops without saving.
    // Safe to call from any thread.
    void requestStop();
    // Shortens the pause after every request, for tests. The product keeps 2 s.
    void setPause(std::chrono::milliseconds pause) { m_pause = pause; }
    // Absolute path of the copy saved by the last successful run; read after "ok".
    QString savedPath() const { return m_savedPath; }
    // Whether the run in progress keeps its translations for the next run of the same
    // document, so that stopping it now loses nothing already paid for. Safe from any thread.
    bool keepsTranslations() const { return m_keepsTranslations; }
    // Deletes, on a thread of its own, the journals no run has used for 30 days; the window
    // calls it once at start-up.
    void removeUnusedJournals();

    static constexpr int max_len = 4900;
    // A paragraph is sent whole, and what sending costs grows with it: a document with a
    // longer one is refused. Far more than the service takes in one request.
    static constexpr qint64 maxParagraphBytes = qint64(1024) * 1024;

Q_SIGNALS:
    // A line for the log, or exactly "ok" once the copy has been saved.
    void trigger(const QString& message);
    // Paragraphs sent so far of all that will be sent, and the estimated time left.
    void progress(int done, int total, qint64 msecsLeft);

protected:
    void run() override;

private:
    bool translate_docx();
    QString targetCode() const;
    // Says in the log what the journal brings to this run: reused paragraphs, or its trouble.
    void reportJournal(TranslationJournal::Found found, int reused);
    // The journal's translations where it has them, the service's for the rest.
    QStringList translateMissing(const QStringList& texts);
    QStringList baidutrans(const QStringList& texts);
    void keep(const QString& text, const TranslationOutcome& outcome);
    void reportProgress();

    std::chrono::milliseconds m_pause;
    std::atomic_bool m_stop{false};
    std::atomic_bool m_keepsTranslations{false};
    QString m_savedPath;
    std::unique_ptr<QThread> m_journalCleanup;

    // State of the current run only.
    TranslationClient* m_client = nullptr;
    FailureReport* m_failures = nullptr;
    TranslationJournal* m_journal = nullptr;
    int m_total = 0;
    int m_done = 0;
    qint64 m_requestMsecs = 0;
};
