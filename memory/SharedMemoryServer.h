#pragma once

#include "memory/SharedMemoryAddress.h"

#include <QCoreApplication>
#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <optional>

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
    Q_DECLARE_TR_FUNCTIONS(SharedMemoryServer)
public:
    // What went wrong, so that the window can say which part to look at.
    enum class Failure { None, Host, Tls, Authentication, Database, Rights, Version, Other };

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

    // Connects and makes sure the tables are there and current. false with failure() and
    // errorString() set when the memory cannot be used.
    bool open(const SharedMemoryAddress& address, const QString& password);
    bool isOpen() const { return m_db.isOpen(); }
    // Whether this user may store entries, not only read them.
    bool canStore() const { return m_canStore; }
    Failure failure() const { return m_failure; }
    // A sentence for the user: what failed and what to check. Never holds the password.
    QString errorString() const { return m_error; }

    // The translations the server holds for these texts under service and target, in one
    // query; nullopt when the query failed (the server gone, say).
    std::optional<QHash<QString, QString>> lookup(const QString& service, const QString& target,
                                                  const QStringList& texts);
    // Stores one entry unless the server holds one for its key already; false when the
    // statement failed. The placeholder "error" is never stored.
    bool store(const Entry& entry);
    // Stores many in one transaction: false when none could be.
    bool storeAll(const QVector<Entry>& entries);

    void close();

    // What a failed connection's message (libpq's or the server's, in English or Chinese)
    // says went wrong; Other when it names nothing known.
    static Failure connectionFailure(const QString& message);

    // The key of an entry: SHA-256 of service, target and text, each UTF-8, NUL between.
    static QByteArray keyOf(const QString& service, const QString& target, const QString& text);

private:
    bool connect(const QString& password);
    bool fail(Failure failure, const QString& sentence);
    bool failWith(const QSqlError& error);
    bool prepareTables();
    bool migrate(QSqlQuery& q, int* version);
    static bool upgradeFrom(QSqlQuery& q, int version);
    bool checkRights(QSqlQuery& q);

    SharedMemoryAddress m_address;
    QString m_connection;
    QSqlDatabase m_db;
    std::unique_ptr<QSqlQuery> m_store;
    std::unique_ptr<QSqlQuery> m_lookup;
    bool m_canStore = false;
    Failure m_failure = Failure::None;
    QString m_error;
};
