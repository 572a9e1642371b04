#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVector>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// A local imitation of the general text translation API at /api/trans/vip/translate, for
// tests and for trying the application without an account. It takes a GET with a query
// string or a form POST with the same fields, checks them strictly (six parameters in order,
// RFC 3986 encoding, APPID, signature) and translates every line of q into "[" + to + "] " +
// line, one trans_result element per line, as the service does. Faults make it misbehave on
// purpose; limits make it refuse what a tier refuses.
// Request lines over maxRequestLine are refused with HTTP 414 and no JSON, like the service's
// front end.
class StandInService {
public:
    enum class Fault {
        None,
        Delay,       // answer after delay() ms
        NotJson,     // HTTP 200 with a plain text body
        Http500Html, // HTTP 500 with an HTML page
        // Close the connection without any answer. Qt's HTTP layer may send such an unanswered
        // GET once more on its own, so to fail a text for sure use setFault(), not the queue.
        CloseConnection,
        NoTransResult,       // {"from":"en","to":"zh"}
        AccessLimit,         // error 54003 Invalid Access Limit
        DripSlow,            // the normal reply a few bytes at a time, spread over delay() ms
        TransResultNotArray, // trans_result is an object
        DstNotString,        // trans_result[0].dst is a number
        HugeBody,            // the normal reply padded past 1 MiB
        // About 2 MiB with "Content-Encoding: gzip" that inflates to 2 GiB of zeros, sent
        // whatever the request accepts.
        GzipBomb,
        ServiceError,  // error setErrorCode() names, 52001 unless told
        DropLastLine,  // a q of several lines answered without its last line's result
        SpacedSrc,     // every src with its white space made single spaces, as a front end may
        EmptyFirstDst, // the first line's dst is ""
    };

    struct Record {
        QByteArray method;   // "GET" or "POST"
        QByteArray rawQuery; // as received, without the "?", or the form body
        QString appid, q, from, to, salt, sign;
        bool signatureValid = false;
        QByteArray acceptEncoding; // the request's Accept-Encoding header, empty when absent
        std::chrono::steady_clock::time_point received;
    };

    StandInService(const QString& appid, const QString& secretKey);
    ~StandInService();
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    // Listens on 127.0.0.1 at port, or at a free port when port is 0. A port that another
    // socket listens on is refused, even one of this process. False on failure, with the
    // reason in *error ("port already in use" for a busy port).
    bool start(quint16 port = 0, QString* error = nullptr);
    // Ends delayed and dripping replies early; safe to call twice.
    void stop();
    // http://127.0.0.1:PORT; keeps the port after stop(), so it then names a closed port.
    QUrl baseUrl() const;
    // An address on 127.0.0.1 where nothing listens: the port of a stand-in just stopped.
    static QUrl closedAddress();

    // As after construction, between test cases: no fault (none queued), the default delay and
    // error code, no limits, no requests recorded, no observers, no answer held.
    void reset();

    // The fault for every following request once the queue is empty; drops queued faults.
    void setFault(Fault fault);
    // One fault per following request, before the one set with setFault().
    void queueFaults(const QVector<Fault>& faults);
    // Known texts get these translations instead of "[to] text", for demonstrations.
    void setPhrasebook(const QHash<QString, QString>& phrasebook);
    void setDelay(int msecs);
    int delay() const;
    // The code Fault::ServiceError answers with.
    void setErrorCode(const QString& code);
    // A tier's limits, none when 0: a q of more characters (UTF-16 code units, newlines
    // counted) gets error 54000; a request that would make more than queriesPerSecond
    // accepted in any window of one second, by the time each arrived, gets 54003 and is not
    // counted itself.
    void setLimits(int charsPerQuery, int queriesPerSecond);
    // The 54003s the rate check answered since the limits were set.
    int rateRefusals() const;
    static constexpr int defaultDelay = 15000;
    static constexpr size_t maxRequestLine = 8 * 1024;

    QVector<Record> requests() const; // every request to the API path, in arrival order
    void clearRequests();
    // Called on a server thread for each request, after it was recorded.
    void setRequestObserver(std::function<void(const Record&)> observer);
    // Called on a server thread each time an answer has gone out whole, its connection closed.
    void setAnswerObserver(std::function<void()> observer);
    // Answers the next count requests, then records every later one and keeps it waiting
    // without an answer until releaseReplies(), reset() or stop(): a client then sits at a
    // known point of its run, however fast it goes.
    void holdRepliesAfter(int count);
    void releaseReplies();
    // Connections to the stand-in that it has not closed yet, counted in the system's table
    // of TCP sockets, so also those not yet accepted. 0 once every request sent to it so far
    // has been recorded (or dropped unread); -1 when the table cannot be read.
    int openConnections() const;

    // Names for the command line: "none", "delay", "not-json", ... in enum order.
    static QStringList faultNames();
    static std::optional<Fault> faultFromName(const QString& name);

private:
    class Server;
    std::unique_ptr<Server> m_server;
};
