#pragma once

#include "memory/SharedMemoryServer.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The translations stored locally while the team's server could not be reached, kept until a
// later run reaches it: a small SQLite file beside the local translation memory, as private as
// it (the folder 0700, the file 0600, never a link or someone else's). Made only when something
// has to wait; several processes may add to it and empty it at once.
//
// Not thread-safe: one thread uses it, as with any Qt SQL connection.
class SharedMemoryOutbox {
    Q_DECLARE_TR_FUNCTIONS(SharedMemoryOutbox)
public:
    explicit SharedMemoryOutbox(QString folder);
    ~SharedMemoryOutbox();
    SharedMemoryOutbox(const SharedMemoryOutbox&) = delete;
    SharedMemoryOutbox& operator=(const SharedMemoryOutbox&) = delete;

    static QString fileName() { return QStringLiteral("shared-memory-outbox.sqlite"); }
    QString filePath() const;

    // Keeps one entry until sendTo() takes it; false (with errorString()) when it cannot.
    bool add(const SharedMemoryServer::Entry& entry);
    // Stores what waits on server, in transactions of a few hundred, and forgets what the
    // server took: how many went up, -1 when the server failed before all of them did.
    int sendTo(SharedMemoryServer& server);
    // How many entries wait; 0 when there is no file.
    int pending();
    QString errorString() const { return m_error; }

private:
    bool open(bool create);
    bool checkFile(bool create);
    void close();

    QString m_folder;
    QString m_connection;
    QSqlDatabase m_db;
    QString m_error;
};
