#pragma once

#include "service/Pace.h"
#include "service/ServiceTier.h"
#include "service/TranslationOutcome.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class TranslationClient;
class TranslationReply;

// The one sender of a run, on the job's thread, asynchronous: requests in flight on network
// managers of this thread, a timer for the pace, one result signal and one retry policy for
// both paths.
// - The paragraph path: one text a request, its lines ("\n" apart) those of one query; a text
//   over 1,000 characters goes line by line, a line over that in pieces (TextSplitter), one
//   request each. One request in flight, the pause after each; a moment's failure sent again after
//   the retry waits. Prints its diagnostics to standard output: each parsed reply, "error_code",
//   "网络错误".
// - A tier: the texts' lines packed into multi-line queries (QueryPacker), as many in flight as the
//   pace needs, at most six a manager (what Qt 5 opens to one host), the pace of Pace. A
//   reply is taken only when it holds one result per line, in order, each src its line (white
//   space aside); otherwise the query's lines go again one by one.
// Either way a text's lines come back joined by "\n" in order, an empty answer for a text (or
// one of white space alone) is its failure, and an answer every later request would meet
// (failsEveryLaterRequest), or refusals for Setup::refusalLimit, end the sending for the rest of
// the run: texts given after that are never sent.
class Sender : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QUrl baseUrl;
        std::chrono::milliseconds timeout{10000};
        QString appid, secretKey, to;
        ServiceTier tier = ServiceTier::Paragraph;
        std::chrono::milliseconds pause = defaultPause;
        QVector<std::chrono::milliseconds> retryWaits = defaultRetryWaits;
        std::chrono::milliseconds refusalLimit = std::chrono::minutes(3);
        // While *stop is true nothing more is sent: looked at before every request, so that a
        // stop set while an answer is told sends nothing after it. Aborting is the caller's.
        const std::atomic_bool* stop = nullptr;
        bool needIntervene = false; // the user's term base, as TranslationRequest has it
    };
    // A text to send, named by the caller: its answer comes back under the same id and text.
    struct Text {
        int id = 0;
        QString text;
    };
    // What became of one text.
    struct Result {
        int id = 0;
        QString text; // as given
        TranslationOutcome outcome;
        qint64 requestMsecs = 0; // the requests' own duration, pauses not counted
        int requests = 0;        // sent for it, its pieces and retries counted
        bool retried = false;    // a request of it had to be sent again
        QString result() const { return outcome.ok() ? outcome.translation : failurePlaceholder; }
    };

    explicit Sender(Setup setup, QObject* parent = nullptr);
    ~Sender() override;

    // Sends these texts after those given before, in order.
    void send(const QVector<Text>& texts);
    // Stops: the requests in flight are aborted, nothing more is sent, nothing more is told.
    void abort();
    // Texts given and not told yet, a request in flight or the pause after one.
    bool busy() const;
    // The answer that ended the sending; null while it goes on.
    const TranslationOutcome* endedBy() const { return m_endedBy ? &*m_endedBy : nullptr; }
    // Whether it was refusals that ended it (54003 for refusalLimit).
    bool endedByRefusals() const { return m_endedByRefusals; }
    // A tier: queries a second now, and what the queries not yet sent will take at it.
    double rate() const { return m_pace.rate(); }
    qint64 msecsLeft() const;
    // Network managers made so far (each has a thread of Qt's own).
    int managers() const { return int(m_clients.size()); }

    static constexpr std::chrono::milliseconds defaultPause{2000};
    static const QVector<std::chrono::milliseconds> defaultRetryWaits; // 3, 6, 12 s
    static const QString failurePlaceholder;                           // "error"
    // Qt 5 opens at most this many connections to one host per manager.
    static constexpr int perManager = 6;
    static constexpr int maxManagers = 6;

Q_SIGNALS:
    // The texts one answer completed (one on the paragraph path), told once each.
    void answered(const QVector<Sender::Result>& texts);
    // Nothing given is left to tell, no request is in flight, no pause runs (or the sending
    // ended): after each send() whose texts are all told.
    void finished();
    // Refusals go on at the reduced rate: once a run.
    void tierMayBeLower();

private:
    struct Line {
        int text = 0;   // key into m_texts
        int lineNo = 0; // which of the text's lines ("\n" apart) it is
        int piece = 0;  // its place among that line's pieces
        QString line;   // as sent
    };
    struct Query {
        QVector<Line> lines;
        int attempts = 0; // failed tries so far, refusals not counted
        Pace::Clock::time_point notBefore{};
    };
    struct TextState {
        Result result;
        QVector<QStringList> pieces; // a line's pieces' translations, line by line
        int piecesLeft = 0;
        QString from; // the source language a reply for one of its pieces named
    };
    struct InFlight {
        Query query;
        std::unique_ptr<TranslationReply> reply;
        TranslationClient* client = nullptr;
        Pace::Clock::time_point sentAt;
        Pace::Clock::duration interval{};
    };

    bool paragraphPath() const { return m_setup.tier == ServiceTier::Paragraph; }
    void pump();
    void schedule(Pace::Clock::time_point at);
    TranslationClient* freeClient();
    void launch(Query query, TranslationClient* client, Pace::Clock::time_point now);
    void settle(TranslationReply* reply);
    void handle(InFlight flight, const TranslationOutcome& outcome, qint64 msecs);
    // A matching reply to a tier's query: each line's dst, in order.
    std::optional<QStringList> linesOf(const Query& query, const TranslationOutcome& outcome) const;
    // An answer to query that is not a failure: each line's result, or its lines again one by
    // one when the reply does not match them.
    void takeAnswer(const Query& query, const TranslationOutcome& outcome, QVector<Result>* done);
    // from: the source language the reply named; a multi-line reply's applies to each line.
    void finishPiece(const Line& line, const QString& translation, const QString& from,
                     QVector<Result>* done);
    void failText(int text, const TranslationOutcome& outcome, QVector<Result>* done);
    void end(const TranslationOutcome& outcome);
    void told(const QVector<Result>& done);
    void maybeFinished();

    Setup m_setup;
    Pace m_pace;
    std::vector<std::unique_ptr<TranslationClient>> m_clients;
    QHash<TranslationClient*, int> m_load; // requests in flight per client
    std::deque<Query> m_queue;
    std::vector<InFlight> m_inFlight;
    QHash<int, TextState> m_texts; // given and not told yet
    int m_nextText = 0;
    QTimer m_timer;                          // the next slot, retry wait or pause
    Pace::Clock::time_point m_pausedUntil{}; // the paragraph path's pause
    bool m_aborted = false;
    bool m_endedByRefusals = false;
    std::optional<TranslationOutcome> m_endedBy;
};

Q_DECLARE_METATYPE(Sender::Result)
