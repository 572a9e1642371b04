#pragma once

#include "job/FailureReport.h"
#include "job/Glossary.h"
#include "job/GlossaryReport.h"
#include "job/SendPlan.h"
#include "memory/MemoryKey.h"
#include "service/Sender.h"
#include "service/ServiceTier.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

class SendList;
class SharedMemorySession;
class TranslationMemory;
class WordDocument;

// What the documents of one run share: the sender and its pace, the memory, the account's
// end, and the ways back to the window.
struct RunState {
    Sender* sender = nullptr;
    TranslationMemory* memory = nullptr; // null when turned off
    QString service;                     // the address entries are filed under
    QString target;                      // the service's code of the target language
    // The team's memory beside the local one; null when the memory is turned off.
    SharedMemorySession* shared = nullptr;
    // The glossary's terms for the target, replaced in every text as sent; glossaryInUse with
    // none for the target still says so in the line before sending.
    Glossary glossary;
    bool glossaryInUse = false;
    std::future<Glossary> glossaryBuilding; // while the first document opens
    int modelindex = 1;
    bool wholeDocument = false;
    ServiceTier tier = ServiceTier::Paragraph;
    std::chrono::milliseconds pause{2000};
    const std::atomic_bool* stop = nullptr;
    // Whether the translations of the run are being kept: the window's close question reads it.
    std::atomic_bool* keepsTranslations = nullptr;
    // Answers of the document under way that the memory stored: what a stop keeps for the next
    // run. The window reads it once the run has ended.
    std::atomic_int* kept = nullptr;
    bool memoryOpened = false; // once a run, however many documents
    bool announced = false;    // the run's line is out: none per document
    bool endTold = false;      // the line saying that the sending ended
    std::function<void(const QString&)> say;
    std::function<void(int done, int total, qint64 msecsLeft)> progress;

    bool stopped() const { return stop && stop->load(); }
    // What the memory files text under in this run.
    MemoryKey keyOf(const QString& text) const { return {service, target, text}; }
    bool storing() const;
    // The glossary built for the target, once its building thread is done.
    void awaitGlossary();
    // Opens the memory once a run, the team's with it, unless stopped.
    void openMemory();
    // The memory's notices (a damaged file moved aside, a full disk) and the team's, each once.
    void reportMemory();
    // The translations the team's server has of list's texts that the memory lacks, taken as
    // the memory's and stored in it: one query a list.
    void lookUpShared(SendList& list);
};

// One document of a run: opened once, checked, its copy locked, its units sent, the answers
// written back and the copy saved. The document stays open from its count to its save.
class DocumentRun {
public:
    DocumentRun(QString path, RunState& run);
    ~DocumentRun();
    DocumentRun(const DocumentRun&) = delete;
    DocumentRun& operator=(const DocumentRun&) = delete;

    // Opens the document and walks it once; false when it cannot be (its turn says why) or the
    // run was stopped. Called at most once; run() calls it when nobody did.
    bool prepare();
    // The document's share of the run's line: what to send and what the memory has, texts
    // sent by the documents before it (sentBefore, when the memory stores) counted as kept.
    SendPlan plan(const QSet<QString>& sentBefore) const;

    enum class Ended { Saved, Failed, Stopped };
    // The document's turn; the lines it says are those of a run of it alone.
    Ended run();
    QString savedPath() const { return m_savedPath; }
    int failures() const { return m_failures.failures(); }
    const FailureReport& failureReport() const { return m_failures; }
    // The translations that lack a required form of the glossary: the count and its line.
    const GlossaryReport& glossaryReport() const { return m_glossaryReport; }
    bool allKept() const { return m_allKept; }

    static constexpr int max_len = 4900;
    static constexpr qint64 maxParagraphBytes = qint64(1024) * 1024;

private:
    enum class State { Pending, Answered, Failed, Unsent };
    struct Answer {
        State state = State::Pending;
        QString translation;
    };

    bool openDocument();
    // m_list made and walked, the glossary's terms replaced: false unless it is done.
    bool walkList();
    bool translateBatch(const QVector<int>& entries);
    void take(const QVector<Sender::Result>& results);
    bool waitFor(const std::function<bool()>& done);
    void tellEnd();
    void reportProgress();

    QString m_path;
    RunState& m_run;
    std::unique_ptr<WordDocument> m_document;
    std::unique_ptr<SendList> m_list;
    bool m_prepared = false;
    bool m_opened = false;
    QString m_openError;
    QStringList m_missing;     // parts the relationships name that the package lacks
    QVector<Answer> m_answers; // one per entry of m_list
    FailureReport m_failures;
    GlossaryReport m_glossaryReport;
    bool m_allKept = true;
    int m_total = 0;
    int m_done = 0;
    int m_succeeded = 0;
    qint64 m_requestMsecs = 0;
    QString m_savedPath;
};
