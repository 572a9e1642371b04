#pragma once

#include "files/Failure.h"
#include "memory/SharedMemoryServer.h"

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
public:
    explicit SharedMemoryOutbox(QString folder);
    ~SharedMemoryOutbox();
    SharedMemoryOutbox(const SharedMemoryOutbox&) = delete;
    SharedMemoryOutbox& operator=(const SharedMemoryOutbox&) = delete;

    static QString fileName() { return QStringLiteral("shared-memory-outbox.sqlite"); }
    QString filePath() const;

    // Keeps one entry until sendTo() takes it.
    Result add(const SharedMemoryServer::Entry& entry);
    // Stores what waits on server, in transactions of a few hundred, and forgets what the
    // server took: how many went up, or the server's failure when it failed before all of
    // them did. What goes wrong with the file itself ends the sending quietly.
    Outcome<int> sendTo(SharedMemoryServer& server);
    // How many entries wait; 0 when there is no file.
    int pending();

private:
    // Without create, a missing file is a failure too (SharedOutboxDatabase with no words).
    Result open(bool create);
    Result checkFile(bool create);
    void close();

    QString m_folder;
    QString m_connection;
    QSqlDatabase m_db;
};
