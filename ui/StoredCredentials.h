#pragma once

#include <QDir>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <chrono>
#include <functional>

class SecretStore;

// The credentials kept between runs: the APPID on line 1 of the key file, the secret key in
// the credential store. Older key files hold the secret key on line 2 as well; it moves into
// the store when a job starts, and the line is removed only once the store has confirmed the
// write, so that the key is never lost from both places. A key file that is a symbolic link
// is never rewritten: the log says so, and what to do by hand. Failures become log lines.
class StoredCredentials : public QObject {
    Q_OBJECT
public:
    // Settings key naming the store's entry (default SecretStore::defaultServiceName()).
    static constexpr const char* storeServiceSetting = "credentials/storeService";
    static QString configuredStoreService();

    // The key file in the process's working directory at each use, the configured entry.
    explicit StoredCredentials(QObject* parent = nullptr);
    // The key file in keyFileDir, the entry storeService.
    StoredCredentials(const QString& keyFileDir, const QString& storeService,
                      QObject* parent = nullptr);
    // Waits for a key file write under way.
    ~StoredCredentials() override;

    void setStoreTimeout(std::chrono::milliseconds timeout) { m_storeTimeout = timeout; }

    struct FromFile {
        QString appid;     // line 1, empty without a key file
        QString secretKey; // line 2 when it holds a key, else empty
    };
    // What the key file holds, at once. When it exists but holds no secret key, the store is
    // asked: secretKeyFound follows if it has one, then loadFinished in every case. A key file
    // that belongs to another user counts as none: nothing of it is read, the store is not
    // asked, and takeIgnoredFileLine() has the line that says so.
    FromFile load();

    // The log line about the other user's key file the last load() ignored, once; then empty.
    QString takeIgnoredFileLine();

    // Keeps appid and secretKey for the next run without waiting for the store: the key file
    // gets the APPID alone (at once, or once the store holds the key when line 2 has one), the
    // store gets the secret key. storeFinished follows, once the key file is written too. The
    // write (which waits for the disk) runs off the calling thread, which never waits for it.
    void store(const QString& appid, const QString& secretKey);

Q_SIGNALS:
    void secretKeyFound(const QString& secretKey);
    void loadFinished();
    // secretKeySaved: the store confirmed the write.
    void storeFinished(bool secretKeySaved);
    // A line for the log; never carries the secret key.
    void logLine(const QString& line);

private:
    QDir keyFileDir() const;
    SecretStore* newStore();
    // secretKeyStored: line 2 held the secret key, and the store has just confirmed it. done
    // runs on this object's thread once the file is written (or left alone).
    void writeAppid(const QString& appid, bool secretKeyStored, std::function<void()> done);

    QString m_dirPath; // empty: the working directory
    QString m_service;
    std::chrono::milliseconds m_storeTimeout;
    QString m_ignoredFileLine;
    QThreadPool m_disk; // one thread: the key file's writes in the order they were asked for
};
