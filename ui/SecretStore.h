#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

namespace QKeychain {
class Job;
}

// One entry of the platform's credential store (Secret Service, Keychain, Credential
// Manager) that holds the secret key. Every call answers later with exactly one signal, also
// when the store never answers: after the time-out the call fails and a late answer is
// dropped. The store's own (English) explanation of a failure goes to standard output only.
class SecretStore : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultTimeout{5000};

    // service names the entry in the store; the product uses defaultServiceName(). key names
    // the secret within it: the secret key's by default.
    explicit SecretStore(const QString& service, QObject* parent = nullptr);
    SecretStore(const QString& service, const QString& key, QObject* parent = nullptr);

    // Loads the library the platform's store is reached through, where it is loaded on first
    // use, so that the first use does not wait for the disk. Safe from any thread.
    static void preload();

    static QString defaultServiceName();
    static QString entryKey();
    QString serviceName() const { return m_service; }

    void setTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds timeout() const { return m_timeout; }

    // Answers with secretRead, secretMissing or failed.
    void read();
    // Replaces the entry; answers with written or failed.
    void write(const QString& secret);

Q_SIGNALS:
    void secretRead(const QString& secret);
    void secretMissing();
    void written();
    // One log line in the user's language naming the reason; never carries the secret.
    void failed(const QString& logLine);

private:
    void run(QKeychain::Job* job, const QString& failurePrefix, std::function<void()> onAnswer);
    void fail(const QString& failurePrefix, const QKeychain::Job& job);

    QString m_service;
    QString m_key;
    std::chrono::milliseconds m_timeout = defaultTimeout;
};
