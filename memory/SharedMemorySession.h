#pragma once

#include "files/Failure.h"
#include "memory/SharedMemoryAddress.h"
#include "memory/SharedMemoryOutbox.h"
#include "memory/SharedMemoryServer.h"
#include "memory/TranslationMemory.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>
#include <utility>

// The team's shared memory as one run uses it, beside the local memory: texts missing locally
// are looked up on the server, translations stored locally are stored there too. The server
// never fails a run: when it cannot be reached at the start, or goes away during the run, one
// notice says so, the run goes on with the local memory alone, and what is stored meanwhile
// waits in the outbox for the next run that reaches the server.
//
// Not thread-safe: the run's thread opens it and uses it.
class SharedMemorySession {
public:
    // localFolder: the local memory's folder, where the outbox lives.
    explicit SharedMemorySession(const QString& localFolder);

    // Reads memory/server; with a server set, its password from the credential store, then
    // connects and sends up what waited. Blocks within the address's time-outs.
    void open();
    // Whether a server is set at all.
    bool configured() const { return m_address.has_value(); }
    bool reachable() const { return m_server.isOpen(); }

    // The server's translations of these texts under the service and target of under (one
    // query); none when it is away. The server files no options: none for a key with some.
    QHash<QString, QString> lookup(const MemoryKey& under, const QStringList& texts);
    // Stores the local memory's entries (a reply's texts) in one transaction, or in the outbox
    // while the server is away; entries whose key has options stay local.
    void storeAll(const QVector<TranslationMemory::Entry>& entries);

    // What the log is to tell, come up since the last call, each told once: the server's
    // failures, and what went up from the outbox once it was reached again.
    QVector<Failure> takeNotices() { return std::exchange(m_notices, {}); }

    // The password of address from the credential store entry storeService: empty when there
    // is none; SharedPasswordUnreadable when the store could not be read. The read runs in the
    // application's thread (whose event loop must be running when called from another one);
    // the caller waits within the store's time-out.
    static Outcome<QString> readPassword(const QString& storeService,
                                         const SharedMemoryAddress& address);

private:
    void lost(const Failure& why);
    void keepForLater(const SharedMemoryServer::Entry& entry);

    std::optional<SharedMemoryAddress> m_address;
    SharedMemoryServer m_server;
    SharedMemoryOutbox m_outbox;
    bool m_toldOutbox = false;
    QVector<Failure> m_notices;
};
