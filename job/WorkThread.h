#pragma once

#include "service/ServiceTier.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>
#include <QVector>

#include <atomic>
#include <chrono>
#include <memory>

class FailureReport;
class PackedTranslator;
class Paragraph;
class TranslationClient;
class TranslationMemory;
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
    // How requests are paced and packed; the paragraph path unless the user chose a tier.
    ServiceTier tier = ServiceTier::Paragraph;
    QString fpath;
    // A run of several documents: all of them in order, translated one after another, each as
    // a run of it alone would. Empty, or fpath alone, for a run of one.
    QStringList fpaths;

    // Starts a run unless one is running. The stop flag is cleared here, before the thread
    // exists, so a stop requested from now on is never lost (hides QThread::start).
    void start(Priority priority = InheritPriority);
    // Ends the pause and any request in flight; the run then stops without saving.
    // Safe to call from any thread.
    void requestStop();
    // Shortens the pause after every request, for tests. The product keeps 2 s.
    void setPause(std::chrono::milliseconds pause) { m_pause = pause; }
    // Shortens the waits before a failed request is sent again, for tests. The product keeps
    // 3, 6 and 12 s.
    void setRetryWaits(const QVector<std::chrono::milliseconds>& waits) { m_retryWaits = waits; }
    // Absolute path of the copy saved by the last successful run; read after "ok".
    QString savedPath() const { return m_savedPath; }
    // Whether the run in progress keeps its translations in the translation memory, so that
    // stopping it now loses nothing already paid for. Safe from any thread.
    bool keepsTranslations() const { return m_keepsTranslations; }
    // Paragraphs of the document under way that went into the translation memory during this
    // run (none once it is saved): what a stop keeps for the next run. Safe from any thread.
    int keptTranslations() const { return m_kept; }

    static constexpr int max_len = 4900;
    // What sending a paragraph costs grows with it, its pieces included: a document with a
    // longer one is refused.
    static constexpr qint64 maxParagraphBytes = qint64(1024) * 1024;

Q_SIGNALS:
    // A line for the log, or exactly "ok" once the copy has been saved.
    void trigger(const QString& message);
    // Just before each "ok": the absolute path of the copy saved.
    void documentSaved(const QString& path);
    // Paragraphs sent so far of all that will be sent, and the estimated time left.
    void progress(int done, int total, qint64 msecsLeft);

protected:
    void run() override;

private:
    bool translate_docx(const QString& path);
    // The one line before the first request of a run of several documents.
    void announceRun(const QStringList& documents);
    QString targetCode() const;
    // The memory's notices (a damaged file moved aside, a full disk), each once.
    void reportMemory();
    // The memory's translations where it had them at the start, the service's for the rest.
    QStringList translateMissing(const QStringList& texts);
    QStringList baidutrans(const QStringList& texts);
    // The results of texts, the next ones of the packed queries in document order.
    QStringList takePacked(const QStringList& texts);
    void keep(const QString& text, const TranslationOutcome& outcome);
    void reportProgress();

    std::chrono::milliseconds m_pause;
    QVector<std::chrono::milliseconds> m_retryWaits;
    std::atomic_bool m_stop{false};
    std::atomic_bool m_keepsTranslations{false};
    std::atomic_int m_kept{0};
    QString m_savedPath;

    // State of the current run only.
    TranslationClient* m_client = nullptr;
    FailureReport* m_failures = nullptr;
    TranslationMemory* m_memory = nullptr; // null when turned off
    QString m_service;                     // the address entries are filed under
    // What the memory held for this run's texts when it started; nothing added during the run
    // is taken from it, so repeats within the run are sent as without a memory.
    QHash<QString, QString> m_fromMemory;
    bool m_allKept = true;       // every translation of this run went into the memory
    bool m_memoryOpened = false; // once a run, however many documents
    bool m_announced = false;    // the run's line is out: none per document
    // The error code after which nothing more is sent, since every request would meet it.
    QString m_endedBy;
    // With a tier chosen: every text to send, already on its way in packed queries; taken in
    // document order.
    PackedTranslator* m_packed = nullptr;
    int m_nextPacked = 0;
    bool m_slowedTold = false;
    QUrl m_baseUrl;
    std::chrono::milliseconds m_timeout{0};
    int m_total = 0;
    int m_done = 0;
    qint64 m_requestMsecs = 0;
};
