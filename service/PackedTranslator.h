#pragma once

#include "service/ListTranslator.h"
#include "service/QueryPacker.h"
#include "service/ServiceTier.h"

#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

// Translates a list of texts at a tier's own rate: packed into multi-line queries
// (QueryPacker), sent with no pause but the rate's, several in flight when the service is
// slow, each on a thread of its own with its own client. A reply is taken only when it holds
// one result per line, in order, each src its line; otherwise the query's lines go again one
// by one. A 54003 halves the rate for the rest of the run. Moments the service asks to retry
// are sent again as in ListTranslator; an answer every later request would meet ends the list.
// The caller takes the results in the order of the texts, whatever order the replies come in.
class PackedTranslator {
public:
    struct Setup {
        QUrl baseUrl;
        std::chrono::milliseconds timeout{10000};
        QString appid, secretKey, to;
        ServiceTier tier = ServiceTier::Standard;
        QVector<std::chrono::milliseconds> retryWaits = ListTranslator::defaultRetryWaits;
        const std::atomic_bool* cancel = nullptr;
    };

    explicit PackedTranslator(Setup setup);
    ~PackedTranslator(); // stops and waits for the threads
    PackedTranslator(const PackedTranslator&) = delete;
    PackedTranslator& operator=(const PackedTranslator&) = delete;

    void start(const QStringList& texts);
    // Waits for text index (or a stop) and gives what became of it. *unsent is true when it
    // was never sent because an earlier answer ended the list, or the caller stopped.
    ListTranslator::TextResult take(int index, bool* unsent);
    // The answer that ended the list; null when none did.
    const TranslationOutcome* endedBy() const;
    // Queries a second now: the tier's, halved for each 54003 the service answered.
    double rate() const;
    // Whether a 54003 has slowed the run.
    bool slowed() const;
    // What the queries not yet sent will take at the current rate.
    qint64 msecsLeft() const;
    int queries() const { return m_queryCount; }

private:
    struct Pending {
        int query = 0;          // index into m_queries, or -1 for a single line sent again
        QueryPacker::Line line; // when query is -1
        int attempts = 0;       // failed tries so far
        int accessLimits = 0;   // 54003s so far
    };
    struct Text {
        QStringList pieces; // their translations as they come
        int piecesLeft = 0;
        QString from; // the source language a reply for one of its pieces named
        bool complete = false;
        ListTranslator::TextResult result;
    };

    void work();
    bool stopping() const;
    void settle(const Pending& pending, const TranslationOutcome& outcome, qint64 msecs,
                std::chrono::steady_clock::duration intervalWhenSent);
    void failText(int text, const TranslationOutcome& outcome);
    void finishPiece(int text, int piece, const QString& translation, const QString& from);
    QVector<QueryPacker::Line> linesOf(const Pending& pending) const;

    Setup m_setup;
    std::vector<std::unique_ptr<QThread>> m_threads;
    QVector<QueryPacker::Query> m_queries;
    int m_queryCount = 0;

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_changed;
    std::deque<Pending> m_queue;
    std::vector<Text> m_texts;
    int m_textsLeft = 0;
    std::chrono::steady_clock::duration m_interval;
    std::chrono::steady_clock::time_point m_nextSlot;
    bool m_slowed = false;
    bool m_ended = false;
    TranslationOutcome m_endedBy;
};
