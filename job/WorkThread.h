#pragma once

#include "job/Glossary.h"
#include "service/ServiceTier.h"

#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class DocumentRun;
struct RunState;

// Translates one .docx, or several in a row, in the background and saves "translated-<name>"
// of each in the working directory: each document is a DocumentRun, the run's one Sender
// paces them all, and the last line sums them up. The window writes the fields before start() and
// leaves them alone until the run has ended; the run only reads them.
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
    // The glossary the window read before the credential check, or nothing when none is
    // chosen: its terms for the target replace theirs in every text before it is sent.
    std::optional<QVector<GlossaryEntry>> glossary;
    // Its terms for builtGlossaryTarget, when the window has built them along with reading the
    // file; built by the run otherwise (the target may have changed since).
    Glossary builtGlossary;
    QString builtGlossaryTarget;
    // Every request asks for the user's own term base in the service's console
    // (needIntervene=1); its translations are filed apart in the memory.
    bool termBase = false;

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
    // Shortens how long refusals (54003) may go on before the run stops sending, for tests.
    // The product keeps 3 minutes.
    void setRefusalLimit(std::chrono::milliseconds limit) { m_refusalLimit = limit; }
    // Absolute path of the copy saved by the last successful run; read after "ok".
    QString savedPath() const { return m_savedPath; }
    // Whether the run in progress keeps its translations in the translation memory, so that
    // stopping it now loses nothing already paid for. Safe from any thread.
    bool keepsTranslations() const { return m_keepsTranslations; }
    // Paragraphs of the document under way that went into the translation memory during this
    // run (none once it is saved): what a stop keeps for the next run. Safe from any thread.
    int keptTranslations() const { return m_kept; }

    static constexpr int max_len = 4900; // the batches' bytes, DocumentRun::max_len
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
    // The one line before the first request of a run of several documents; each is opened and
    // walked here, once, and kept for its turn.
    void announceRun(std::vector<std::unique_ptr<DocumentRun>>& documents, RunState& state);

    std::chrono::milliseconds m_pause;
    QVector<std::chrono::milliseconds> m_retryWaits;
    std::chrono::milliseconds m_refusalLimit = std::chrono::minutes(3);
    std::atomic_bool m_stop{false};
    std::atomic_bool m_keepsTranslations{false};
    std::atomic_int m_kept{0};
    QString m_savedPath;
};
