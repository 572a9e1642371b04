#pragma once

#include "service/TranslationOutcome.h"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>

class TranslationClient;

// Translates texts one request at a time, pausing after every text so the
// service's query-per-second limit is never reached. Prints its diagnostics
// to standard output: each parsed reply, "error_code", "网络错误" and "response:".
class ListTranslator {
public:
    ListTranslator(TranslationClient& client, QString appid, QString secretKey, QString to);

    void setPause(std::chrono::milliseconds pause); // 2 s unless a test shortens it
    // When *flag turns true the pause ends at once and no further text is sent;
    // the remaining results stay "error".
    void setCancelFlag(const std::atomic_bool* flag);
    // What became of one text of the list.
    struct TextResult {
        int index = 0;              // its place in the list
        QString text;               // as given
        TranslationOutcome outcome; // its translation when ok()
        qint64 requestMsecs = 0;    // the request's own duration, the pause not counted
        // The translation, or "error".
        QString result() const { return outcome.ok() ? outcome.translation : failurePlaceholder; }
    };
    // Told of each text once its request has ended (before its pause), so a caller can keep
    // the translation, show progress and count failures; texts left unsent after a
    // cancellation are told of never, their results being "error".
    using TextDone = std::function<void(const TextResult&)>;

    // The texts in order, each told to done.
    void translate(const QStringList& texts, const TextDone& done);

    static constexpr std::chrono::milliseconds defaultPause{2000};
    static const QString failurePlaceholder; // "error"

private:
    bool pause(); // false when cancelled
    TranslationClient& m_client;
    QString m_appid;
    QString m_secretKey;
    QString m_to;
    std::chrono::milliseconds m_pause = defaultPause;
    const std::atomic_bool* m_cancel = nullptr;
};
