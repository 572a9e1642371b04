#pragma once

#include "service/TranslationOutcome.h"

#include <QStringList>
#include <QVector>

#include <atomic>
#include <chrono>
#include <functional>

class TranslationClient;

// Translates texts one request at a time, pausing after every request so the service's
// query-per-second limit is never reached. A text over the per-query limit goes as several
// pieces (TextSplitter), one request and pause each, and comes back whole or as "error". A
// moment's failure (TranslationOutcome::worthRetrying) is sent again after growing waits; an
// answer that every later request would meet too (failsEveryLaterRequest) ends the list.
// Prints its diagnostics to standard output: each parsed reply, "error_code", "网络错误" and
// "response:".
class ListTranslator {
public:
    ListTranslator(TranslationClient& client, QString appid, QString secretKey, QString to);

    void setPause(std::chrono::milliseconds pause); // 2 s unless a test shortens it
    // When *flag turns true the pause ends at once and no further text is sent;
    // the remaining results stay "error".
    void setCancelFlag(const std::atomic_bool* flag);
    // The most characters one request carries; 1,000 unless the user's tier takes more.
    void setMaxChars(int maxChars);
    // The waits before each new try of a failed request; their number is the number of
    // retries. 3, 6 and 12 s unless a test shortens them.
    void setRetryWaits(const QVector<std::chrono::milliseconds>& waits);

    // What became of one text of the list.
    struct TextResult {
        int index = 0;              // its place in the list
        QString text;               // as given
        TranslationOutcome outcome; // its translation when ok()
        qint64 requestMsecs = 0;    // the requests' own duration, the pauses not counted
        int requests = 0;           // sent for it, its pieces and retries counted
        bool retried = false;       // a request of it had to be sent again
        // The translation, or "error".
        QString result() const { return outcome.ok() ? outcome.translation : failurePlaceholder; }
    };
    // Told of each text once its requests have ended (before the pause after the last), so a
    // caller can keep the translation, show progress and count failures; texts left unsent
    // after a cancellation or an ending answer are told of never, their results being "error".
    using TextDone = std::function<void(const TextResult&)>;

    // The texts in order, each told to done.
    void translate(const QStringList& texts, const TextDone& done);
    // The answer that ended the list early because every later request would meet it too;
    // null when none did.
    const TranslationOutcome* endedBy() const { return m_ended ? &m_endedBy : nullptr; }

    static constexpr std::chrono::milliseconds defaultPause{2000};
    static const QVector<std::chrono::milliseconds> defaultRetryWaits; // 3, 6, 12 s
    static const QString failurePlaceholder;                           // "error"

private:
    // One piece, sent again while worth it; the last outcome.
    TranslationOutcome send(const QString& piece, TextResult* text);
    bool pause() { return wait(m_pause); } // false when cancelled
    bool wait(std::chrono::milliseconds duration);

    TranslationClient& m_client;
    QString m_appid;
    QString m_secretKey;
    QString m_to;
    std::chrono::milliseconds m_pause = defaultPause;
    int m_maxChars = 1000;
    QVector<std::chrono::milliseconds> m_retryWaits = defaultRetryWaits;
    const std::atomic_bool* m_cancel = nullptr;
    bool m_ended = false;
    TranslationOutcome m_endedBy;
};
