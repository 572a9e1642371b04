#pragma once

#include "service/TranslationOutcome.h"

#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class TranslationReply;

// Sends one signed request per text, either waiting for its reply on the calling thread
// (translate) or leaving it in flight (send). Sends nothing when the base address is not an
// http(s) URL with a host.
// Create it on the thread that uses it: its network objects belong to that thread.
class TranslationClient {
public:
    using SaltSource = std::function<quint32()>;

    explicit TranslationClient(const QUrl& baseUrl);
    ~TranslationClient();
    TranslationClient(const TranslationClient&) = delete;
    TranslationClient& operator=(const TranslationClient&) = delete;

    // Uniform over 32768..65536 inclusive by default.
    void setSaltSource(SaltSource source);
    void setTimeout(std::chrono::milliseconds timeout); // default ServiceSettings::requestTimeout()
    // While *flag is true nothing is sent, and a request in flight is aborted within about
    // cancelPollInterval (Cancelled).
    void setCancelFlag(const std::atomic_bool* flag);

    TranslationOutcome translate(const QString& appid, const QString& secretKey,
                                 const QString& text, const QString& to);
    // The same request, in flight on this client's network manager; the caller owns the reply
    // (delete it later, not from its own finished()). The cancel flag is looked at only here.
    std::unique_ptr<TranslationReply> send(const QString& appid, const QString& secretKey,
                                           const QString& text, const QString& to);

    // How often a wait looks at a cancel flag: a plain flag tells no one when it is set, and
    // this is short enough for a stop to feel immediate.
    static constexpr std::chrono::milliseconds cancelPollInterval{20};
    // Sleeps until end, looking at *cancel every cancelPollInterval: false as soon as it is
    // set. The pauses and retry waits of the translators are all this one wait.
    static bool sleepUntil(std::chrono::steady_clock::time_point end,
                           const std::atomic_bool* cancel);

    static constexpr quint32 saltMin = 32768;
    static constexpr quint32 saltMax = 65536;
    static quint32 defaultSalt();
    // The body is bounded as it arrives. Replies are asked for, and only accepted, without a
    // content encoding, so the bytes counted are the bytes parsed.
    static constexpr qint64 maxReplySize = 1024 * 1024;

private:
    QUrl m_baseUrl;
    SaltSource m_salt;
    std::chrono::milliseconds m_timeout{10000};
    const std::atomic_bool* m_cancel = nullptr;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
