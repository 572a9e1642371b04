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
    // Called after each text's request (before its pause; not for texts left unsent) with its
    // outcome and the request's own duration, so a caller can show progress, count failures
    // and keep the translation.
    void setTextDone(std::function<void(const TranslationOutcome&, qint64 requestMsecs)> callback);

    // Same length and order as texts; "error" for each text that failed or was left unsent
    // after a cancellation.
    QStringList translate(const QStringList& texts);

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
    std::function<void(const TranslationOutcome&, qint64)> m_textDone;
};
