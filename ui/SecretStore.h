#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace QKeychain {
class Job;
}

// The secret key entry of the platform's credential store (Secret Service, Keychain,
// Credential Manager). Every call answers later with exactly one signal, also when the store
// never answers: after the time-out the call fails and a late answer is dropped.
class SecretStore : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultTimeout{5000};

    explicit SecretStore(QObject* parent = nullptr);

    static QString serviceName();
    static QString entryKey();

    void setTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout() const { return timeout_; }

    // Answers with secretRead, secretMissing or failed.
    void read();
    // Replaces the entry; answers with written or failed.
    void write(const QString& secret);

signals:
    void secretRead(const QString& secret);
    void secretMissing();
    void written();
    // One log line naming the reason; never carries the secret.
    void failed(const QString& logLine);

private:
    void run(QKeychain::Job* job, const QString& failurePrefix, std::function<void()> onAnswer);

    std::chrono::milliseconds timeout_ = defaultTimeout;
};
