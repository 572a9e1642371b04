#pragma once

#include "files/Failure.h"
#include "memory/SharedMemoryAddress.h"

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

class QSqlError;
class QSqlQuery;

// One connection to a team's shared translation memory on PostgreSQL (Qt's QPSQL driver).
// Entries are filed under a SHA-256 digest of service, target and text, so a document's texts
// are looked up in one query and two translators storing the same text at once never clash:
// the first entry stays (INSERT ... ON CONFLICT DO NOTHING). Every value travels bound, never
// inside a statement's text.
//
// The tables carry the version of their layout, brought up to date step by step under an
// advisory lock when the user may; tables an administrator made are used as they are when the
// user may only read and write them. Tables of a later version are left alone.
//
// Not thread-safe: one thread opens it and uses it, as with any Qt SQL connection. Every call
// blocks for as long as the server takes, within the address's time-outs.
class SharedMemoryServer {
public:
    struct Entry {
        QString service;
        QString target;
        QString text;
        QString translation;
    };

    static constexpr int schemaVersion = 1;
    static QString entriesTable() { return QStringLiteral("translation_memory"); }
    static QString versionTable() { return QStringLiteral("translation_memory_version"); }

    SharedMemoryServer();
    ~SharedMemoryServer();
    SharedMemoryServer(const SharedMemoryServer&) = delete;
    SharedMemoryServer& operator=(const SharedMemoryServer&) = delete;

    // Connects and makes sure the tables are there and current. Its failure's kind says which
    // part to look at (the host, TLS, the login, the database, the rights, the version); its
    // details never hold the password.
    Result open(const SharedMemoryAddress& address, const QString& password);
    bool isOpen() const { return m_db.isOpen(); }
    // Whether this user may store entries, not only read them.
    bool canStore() const { return m_canStore; }
    // The translations the server holds for these texts under service and target, in one
    // query; SharedStatementFailed when the query failed (the server gone, say).
    Outcome<QHash<QString, QString>> lookup(const QString& service, const QString& target,
                                            const QStringList& texts);
    // Stores one entry unless the server holds one for its key already; SharedStatementFailed
    // when the statement failed. The placeholder "error" is never stored.
    Result store(const Entry& entry);
    // Stores many in one transaction: a failure when none could be.
    Result storeAll(const QVector<Entry>& entries);

    void close();

    // What a failed connection's message (libpq's or the server's, in English or Chinese)
    // says went wrong: SharedHostRules, SharedTlsFailed, SharedLoginRefused, SharedNoDatabase,
    // or SharedConnectFailed when it names nothing known.
    static Failure::Kind connectionFailure(const QString& message);

    // The key of an entry: SHA-256 of service, target and text, each UTF-8, NUL between.
    static QByteArray keyOf(const QString& service, const QString& target, const QString& text);

private:
    Result connect(const QString& password);
    Failure failureOf(const QSqlError& error) const;
    Result prepareTables();
    Result migrate(QSqlQuery& q, int* version);
    static bool upgradeFrom(QSqlQuery& q, int version);
    Result checkRights(QSqlQuery& q);

    SharedMemoryAddress m_address;
    QString m_connection;
    QSqlDatabase m_db;
    std::unique_ptr<QSqlQuery> m_store;
    std::unique_ptr<QSqlQuery> m_lookup;
    bool m_canStore = false;
};
