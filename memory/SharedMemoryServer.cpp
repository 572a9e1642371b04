/*
 * Looks up and stores translations in a PostgreSQL database that several clients share. Opening
 * probes the host, logs in, brings the tables up to the version this program knows, checks the
 * user's rights and prepares the two statements that lookups and stores reuse. Entries are found
 * by a SHA-256 of service, target and text, sent as hex and kept as bytes. Failures become Failure
 * values that carry the server's words, and a failed opening closes whatever it had set up.
 */
#include "memory/SharedMemoryServer.h"

#include "memory/MemoryKey.h"

#include <QCryptographicHash>
#include <QNetworkProxy>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QVariant>

#include <atomic>

namespace {

// A translation that is exactly this word is not stored; store() passes over it as if it were
// empty.
const QString placeholder = QStringLiteral("error");
// Serialises the creation and upgrades of the tables between clients: "DxTM".
constexpr qint64 schemaLock = 0x4478544d;
// A statement that takes longer is given up: the run goes on without the server.
constexpr int statementTimeoutMsecs = 15000;
// Limits the TCP probe; the driver's own connection has its time-out in the address's
// connectOptions().
constexpr int connectMsecs = 5000;

// SQLSTATEs read from the server's answers.
const QString undefinedTable = QStringLiteral("42P01");
const QString insufficientPrivilege = QStringLiteral("42501");

// Numbers the connections, since Qt keeps them by name and two servers in one process must not
// share one.
std::atomic_int connectionCount{0};

// True when any one of the words occurs anywhere in text, even inside a longer word, whatever its
// case.
bool mentions(const QString& text, std::initializer_list<QStringView> words) {
    for (const QStringView w : words)
        if (text.contains(w, Qt::CaseInsensitive))
            return true;
    return false;
}

// The words of libpq's and the server's Chinese messages (zh_CN), as code points since they
// are patterns to recognise, not texts for the user to be translated: certificate,
// authentication, password (two words), database.
constexpr char16_t certificateZh[] = {0x8bc1, 0x4e66, 0};
constexpr char16_t authenticationZh[] = {0x8ba4, 0x8bc1, 0};
constexpr char16_t passwordZh[] = {0x5bc6, 0x7801, 0};
constexpr char16_t passphraseZh[] = {0x53e3, 0x4ee4, 0};
constexpr char16_t databaseZh[] = {0x6570, 0x636e, 0x5e93, 0};

// A statement the server did not carry out, in its own words.
Failure statementFailed(const QSqlError& error) {
    // Callers pass an empty QSqlError when the connection is closed or may not store; the failure
    // then carries no words.
    return Failure(Failure::Kind::SharedStatementFailed, {error.databaseText().simplified()});
}

} // namespace

SharedMemoryServer::SharedMemoryServer()
    : m_connection(QStringLiteral("shared-memory-%1").arg(++connectionCount)) {}

SharedMemoryServer::~SharedMemoryServer() {
    close();
}

// Gives the raw 32 bytes. MemoryKey's options stay empty, so they add nothing to the digest. The
// outbox uses the same function for its keys, so an entry has the same key while it waits as on
// the server.
QByteArray SharedMemoryServer::keyOf(const QString& service, const QString& target,
                                     const QString& text) {
    return MemoryKey(service, target, text).sha256();
}

// Sorts a login error by words in its message, and the first match wins. "password authentication
// failed" gives SharedLoginRefused, and a message naming both a password and a database gives that
// too, because the database is asked about last. A message with none of the words falls to
// SharedConnectFailed.
Failure::Kind SharedMemoryServer::connectionFailure(const QString& message) {
    using Kind = Failure::Kind;
    // The host's rules name the file in every language, and may name TLS too: first.
    if (message.contains(QLatin1String("pg_hba.conf")))
        return Kind::SharedHostRules;
    if (mentions(message, {u"SSL", u"certificate", certificateZh, u"TLS"}))
        return Kind::SharedTlsFailed;
    if (mentions(message,
                 {u"password", u"authentication", authenticationZh, passwordZh, passphraseZh}))
        return Kind::SharedLoginRefused;
    if (mentions(message, {u"database", databaseZh}))
        return Kind::SharedNoDatabase;
    return Kind::SharedConnectFailed;
}

// For errors while the connection is being set up: a missing right is told apart by its SQLSTATE,
// which does not change with the server's language as the message does.
Failure SharedMemoryServer::failureOf(const QSqlError& error) const {
    if (error.nativeErrorCode() == insufficientPrivilege)
        return Failure(Failure::Kind::SharedNoRights,
                       {m_address.user(), m_address.database(), error.databaseText().simplified(),
                        entriesTable()});
    return Failure(Failure::Kind::SharedServerError, {error.databaseText().simplified()});
}

// May be called again on an open object: the old connection and its prepared statements go first.
// connect() can fail at many points, so the clean-up is done here once for all of them.
Result SharedMemoryServer::open(const SharedMemoryAddress& address, const QString& password) {
    close();
    m_address = address;
    Result connected = connect(password);
    if (!connected)
        close();
    return connected;
}

Result SharedMemoryServer::connect(const QString& password) {
    using Kind = Failure::Kind;
    const SharedMemoryAddress& address = m_address;
    const QString where = QStringLiteral("%1:%2").arg(address.host()).arg(address.port());

    // The host first, over TCP alone: its failure then reads the same in every language,
    // where libpq's messages follow the user's locale.
    {
        QTcpSocket probe;
        // The probe goes straight to the host, as libpq does; an application-wide proxy would make
        // it test another route.
        probe.setProxy(QNetworkProxy::NoProxy);
        probe.connectToHost(address.host(), quint16(address.port()));
        if (!probe.waitForConnected(connectMsecs))
            return Failure(Kind::SharedHostUnreachable, {where, probe.errorString()});
    }

    m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
    // Qt hands back an invalid database when the PostgreSQL driver cannot be loaded.
    if (!m_db.isValid())
        return Failure(Kind::SharedNoDriver);
    m_db.setHostName(address.host());
    m_db.setPort(address.port());
    m_db.setDatabaseName(address.database());
    m_db.setUserName(address.user());
    m_db.setPassword(password);
    m_db.setConnectOptions(address.connectOptions());
    const bool opened = m_db.open();
    // The password is not kept past the connection it was given for.
    m_db.setPassword(QString());
    if (!opened) {
        const QString detail = m_db.lastError().databaseText().simplified();
        // The details differ in content and order from kind to kind: host rules put the user
        // before the database, a missing database the other way round. Merging cases would swap
        // them in the message.
        switch (const Kind kind = connectionFailure(detail)) {
        case Kind::SharedHostRules:
            return Failure(kind, {where, address.user(), address.database(), detail});
        case Kind::SharedNoDatabase:
            return Failure(kind, {where, address.database(), address.user(), detail});
        case Kind::SharedTlsFailed:
            return Failure(kind, {where, detail});
        case Kind::SharedLoginRefused:
            return Failure(kind, {where, address.user(), detail});
        default:
            break;
        }
        return Failure(Kind::SharedConnectFailed, {address.display(), detail});
    }
    QSqlQuery q(m_db);
    // In milliseconds, for the rest of the session: the migration, its wait for the lock, and
    // later lookups and stores fall under it.
    if (!q.exec(QStringLiteral("SET statement_timeout = %1").arg(statementTimeoutMsecs)))
        return failureOf(q.lastError());
    return prepareTables();
}

// Leaves the connection ready for lookup() and store(), or returns the failure that stopped it.
// The order counts: the tables must exist before rights on them can be asked about or statements
// on them prepared.
Result SharedMemoryServer::prepareTables() {
    QSqlQuery q(m_db);
    int version = -1;
    if (q.exec(QStringLiteral("SELECT version FROM ") + versionTable())) {
        // A version table without a row counts as version 0, as does a missing table; any other
        // error ends the opening.
        version = q.next() ? q.value(0).toInt() : 0;
    } else if (q.lastError().nativeErrorCode() != undefinedTable) {
        return failureOf(q.lastError());
    } else {
        version = 0;
    }
    q.finish();
    if (version < schemaVersion) {
        const Result migrated = migrate(q, &version);
        if (!migrated)
            return migrated;
    }
    // Checked after the migration, because a newer program may have raised the version between the
    // first read and the one under the lock.
    if (version > schemaVersion)
        return Failure(
            Failure::Kind::SharedTablesTooNew,
            {m_address.database(), QString::number(version), QString::number(schemaVersion)});
    const Result rights = checkRights(q);
    if (!rights)
        return rights;
    // Prepared once: each lookup and store is then one round trip.
    m_lookup = std::make_unique<QSqlQuery>(m_db);
    m_lookup->setForwardOnly(true);
    // One parameter for all keys (hex digits and commas only), unpacked by the server: one
    // statement whatever the document's length. Rows come back with the key's place in the
    // list, not the key: a number is cheaper to read than a digest.
    if (!m_lookup->prepare(QStringLiteral("SELECT k.i, m.translation FROM "
                                          "unnest(string_to_array(?, ',')) WITH ORDINALITY AS "
                                          "k(hex, i) JOIN ") +
                           entriesTable() +
                           QStringLiteral(" AS m ON m.key = decode(k.hex, 'hex')")))
        return failureOf(m_lookup->lastError());
    m_store = std::make_unique<QSqlQuery>(m_db);
    // Rows are not overwritten: when two clients send the same key, the first translation stays
    // and the second insert succeeds without effect.
    if (!m_store->prepare(QStringLiteral("INSERT INTO ") + entriesTable() +
                          QStringLiteral(" (key, service, target, source, translation) "
                                         "VALUES (decode(?, 'hex'), ?, ?, ?, ?) "
                                         "ON CONFLICT (key) DO NOTHING")))
        return failureOf(m_store->lastError());
    return {};
}

// Runs in one transaction, and PostgreSQL undoes table creation on rollback, so a failed step
// leaves the old tables and version as they were. The lock belongs to the transaction and goes
// with its commit or rollback. version receives what was read under the lock, then schemaVersion
// on success.
Result SharedMemoryServer::migrate(QSqlQuery& q, int* version) {
    // Under the lock, the version read again: another client may have brought the tables up
    // to date meanwhile, and its version is the one the steps start from.
    bool done = m_db.transaction() &&
                q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(schemaLock)) &&
                q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ") + versionTable() +
                       QStringLiteral(" (version integer NOT NULL)")) &&
                q.exec(QStringLiteral("SELECT version FROM ") + versionTable());
    if (done) {
        *version = q.next() ? q.value(0).toInt() : 0;
        q.finish();
        // Another client did the work while this one waited. The rollback ends the transaction and
        // frees the lock.
        if (*version >= schemaVersion) {
            m_db.rollback();
            return {};
        }
    }
    const int from = *version;
    // Step v takes the tables from version v to v + 1, and the first failed step ends the loop.
    for (int v = from; done && v < schemaVersion; ++v)
        done = upgradeFrom(q, v);
    if (done) {
        // Deleting before inserting leaves one row, whether the table was empty or held an older
        // version.
        q.prepare(QStringLiteral("DELETE FROM ") + versionTable());
        done = q.exec();
        q.prepare(QStringLiteral("INSERT INTO ") + versionTable() +
                  QStringLiteral(" (version) VALUES (?)"));
        q.addBindValue(schemaVersion);
        done = done && q.exec();
    }
    if (done && m_db.commit()) {
        *version = schemaVersion;
        return {};
    }
    // Read before the rollback, which may put its own result in the connection's last error. A
    // failed commit is reported by the connection, a failed statement by the query.
    const QSqlError error = q.lastError().isValid() ? q.lastError() : m_db.lastError();
    m_db.rollback();
    // Version 0 means there was nothing yet, so the user lacks the right to create tables; from a
    // later version it is the upgrade that was refused, and the message names that version.
    if (error.nativeErrorCode() == insufficientPrivilege)
        return from == 0 ? Failure(Failure::Kind::SharedCannotCreateTables,
                                   {m_address.database(), m_address.user()})
                         : Failure(Failure::Kind::SharedCannotUpgrade,
                                   {m_address.database(), QString::number(from), m_address.user()});
    return failureOf(error);
}

// Raising schemaVersion needs a case here for the version before it. Columns with defaults, such
// as stored and stored_by, are filled in by the server, since store() does not send them.
bool SharedMemoryServer::upgradeFrom(QSqlQuery& q, int version) {
    switch (version) {
    case 0: // no tables yet
        return q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ") + entriesTable() +
                      QStringLiteral(" (key bytea PRIMARY KEY, service text NOT NULL, "
                                     "target text NOT NULL, source text NOT NULL, "
                                     "translation text NOT NULL, "
                                     "stored timestamptz NOT NULL DEFAULT now(), "
                                     "stored_by text NOT NULL DEFAULT current_user)"));
    }
    // A version without a step fails the migration, so the tables are not marked as newer than
    // they are.
    return false;
}

// Reading is required, storing is not: a user with SELECT alone gets a working connection whose
// lookups succeed and whose stores fail through m_canStore.
Result SharedMemoryServer::checkRights(QSqlQuery& q) {
    q.prepare(QStringLiteral("SELECT has_table_privilege(?, 'SELECT'), "
                             "has_table_privilege(?, 'INSERT')"));
    q.addBindValue(entriesTable());
    q.addBindValue(entriesTable());
    if (!q.exec() || !q.next())
        return failureOf(q.lastError());
    const bool mayRead = q.value(0).toBool();
    m_canStore = q.value(1).toBool();
    q.finish();
    if (!mayRead)
        return Failure(Failure::Kind::SharedCannotRead,
                       {m_address.user(), m_address.database(), entriesTable()});
    return {};
}

// Returns translations by text; a text the server does not have is simply absent. For the texts A,
// B, A two keys are sent, and a row numbered 2 belongs to unique[1], which is B.
Outcome<QHash<QString, QString>> SharedMemoryServer::lookup(const QString& service,
                                                            const QString& target,
                                                            const QStringList& texts) {
    if (!isOpen())
        return statementFailed(QSqlError());
    QHash<QString, QString> found;
    QSet<QByteArray> seen;
    QStringList unique; // unique[i] is the text of the i-th key sent
    QStringList keys;
    for (const QString& text : texts) {
        const QByteArray key = keyOf(service, target, text);
        // A repeated text would add a second key for the same answer. Skipping it in both lists
        // keeps unique and keys in step, which the row numbers rely on.
        if (seen.contains(key))
            continue;
        seen.insert(key);
        unique << text;
        keys << QString::fromLatin1(key.toHex());
    }
    // Saves a round trip that could find nothing.
    if (keys.isEmpty())
        return found;
    QSqlQuery& q = *m_lookup;
    q.addBindValue(keys.join(QLatin1Char(',')));
    if (!q.exec())
        return statementFailed(q.lastError());
    while (q.next()) {
        // WITH ORDINALITY counts from 1, the list from 0.
        const qlonglong i = q.value(0).toLongLong() - 1;
        if (i >= 0 && i < unique.size())
            found.insert(unique[int(i)], q.value(1).toString());
    }
    // Frees the result, so the prepared query is ready for the next call.
    q.finish();
    return found;
}

// Success means there is nothing left to do for the entry: it was inserted, its key was already
// there, or it was not worth keeping. An outbox therefore drops skipped entries too instead of
// sending them again.
Result SharedMemoryServer::store(const Entry& e) {
    if (!isOpen() || !m_canStore)
        return statementFailed(QSqlError());
    if (e.translation == placeholder || e.translation.isEmpty() || e.text.isEmpty())
        return {}; // nothing to keep: not a failure
    // The positions follow the column list of the statement made in prepareTables(): key, service,
    // target, source, translation.
    m_store->bindValue(0, QString::fromLatin1(keyOf(e.service, e.target, e.text).toHex()));
    m_store->bindValue(1, e.service);
    m_store->bindValue(2, e.target);
    m_store->bindValue(3, e.text);
    m_store->bindValue(4, e.translation);
    if (m_store->exec())
        return {};
    return statementFailed(m_store->lastError());
}

// Stores the whole batch or none of it. The outbox depends on this: after a failure it keeps the
// batch and sends it again later.
Result SharedMemoryServer::storeAll(const QVector<Entry>& entries) {
    if (!isOpen() || !m_canStore)
        return statementFailed(QSqlError());
    if (entries.size() == 1) // one statement is atomic: spared two round trips
        return store(entries.first());
    if (!m_db.transaction())
        return statementFailed(m_db.lastError());
    for (const Entry& e : entries) {
        Result stored = store(e);
        if (!stored) {
            // Takes back the entries of this batch that were already inserted and ends the
            // transaction, so the connection can be used for the next one.
            m_db.rollback();
            return stored;
        }
    }
    if (m_db.commit())
        return {};
    // Built before the rollback, which could replace the connection's last error.
    const Failure failed = statementFailed(m_db.lastError());
    m_db.rollback();
    return failed;
}

void SharedMemoryServer::close() {
    // The prepared queries hold on to the connection, so they go before it is closed and its name
    // removed. With no connection this does nothing more than reset the members, so open() and the
    // destructor can call it at any time.
    m_store.reset();
    m_lookup.reset();
    m_canStore = false;
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
}
