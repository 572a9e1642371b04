#pragma once

#include "service/TranslationOutcome.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>

class QNetworkReply;

// One request in flight, read as it arrives on the thread of its network manager: its body
// bounded, a reply compressed against the request's wish refused, the whole exchange ended
// when its time runs out. finished() comes once, queued or from the network's own signal,
// never from within the call that made it; outcome() is then what became of the request.
class TranslationReply : public QObject {
    Q_OBJECT
public:
    // Takes reply over; the total time the request may take.
    TranslationReply(QNetworkReply* reply, std::chrono::milliseconds timeout, qint64 maxSize,
                     QObject* parent = nullptr);
    // A request that never left (no usable address, stopped before): finishes with outcome.
    explicit TranslationReply(TranslationOutcome outcome, QObject* parent = nullptr);
    ~TranslationReply() override;

    // Ends the request now as Cancelled; finished() follows at once unless it came already.
    void abort();
    bool isFinished() const { return m_finished; }
    const TranslationOutcome& outcome() const { return m_outcome; }

Q_SIGNALS:
    void finished();

private:
    enum class Stop { None, TimedOut, TooLarge, Encoded, Cancelled };
    void checkEncoding();
    void take();
    void stop(Stop why);
    void settle();
    void finish(TranslationOutcome outcome);

    // Qt's reply is its manager's child, and may go with it first.
    QPointer<QNetworkReply> m_reply;
    std::chrono::milliseconds m_timeout{0};
    qint64 m_maxSize = 0;
    QTimer m_deadline;
    QByteArray m_body;
    QByteArray m_encoding;
    Stop m_stop = Stop::None;
    bool m_finished = false;
    TranslationOutcome m_outcome;
};
