/*
 * Keeps translations in a private SQLite file until a shared server can take them, then moves them
 * over in batches. Adding, counting and sending each open the file on first need, and opening
 * checks the file's type, owner and mode before SQLite sees it. Sending reads a batch, has the
 * server store it, and deletes those rows only afterwards, so a failure in between leaves them
 * waiting. The SQL connection is held for the object's life under a name of its own.
 */
#include "memory/SharedMemoryOutbox.h"

#include "files/PrivateFolder.h"
#include "files/WriteError.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QVector>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long SQLite waits for another process's lock before a statement fails.
constexpr int busyTimeoutMsecs = 8000;
// Entries a transaction on the server takes: short enough that a failure loses little time.
constexpr int chunk = 500;

// Qt finds connections by name, so two outboxes in one process need different names.
std::atomic_int connectionCount{0};

} // namespace

SharedMemoryOutbox::SharedMemoryOutbox(QString folder)
    : m_folder(std::move(folder))
    , m_connection(QStringLiteral("shared-memory-outbox-%1").arg(++connectionCount)) {}

SharedMemoryOutbox::~SharedMemoryOutbox() {
    close();
}

QString SharedMemoryOutbox::filePath() const {
    return QDir(m_folder).filePath(fileName());
}

Result SharedMemoryOutbox::checkFile(bool create) {
    if (const Result prepared = PrivateFolder::prepare(m_folder); !prepared)
        return prepared;
    const QByteArray name = QFile::encodeName(filePath());
    struct stat st {};
    // lstat looks at a link itself and not at its target, so a link fails the regular-file test
    // below.
    if (::lstat(name.constData(), &st) != 0) {
        if (errno != ENOENT || !create)
            return errno == ENOENT ? Failure(Failure::Kind::SharedOutboxDatabase)
                                   : WriteError::failureFromErrno(errno);
        // O_EXCL makes the file here or fails with EEXIST when another process was quicker. That
        // is no error: the second lstat then puts the other's file through the same checks. Mode
        // 0600 applies from the moment the file exists.
        const int fd =
            ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return WriteError::failureFromErrno(errno);
        if (fd >= 0)
            ::close(fd);
        if (::lstat(name.constData(), &st) != 0)
            return WriteError::failureFromErrno(errno);
    }
    // Nobody else may enter the folder, so what is checked here is what SQLite opens.
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1 || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0)
        return Failure(Failure::Kind::SharedOutboxNotPrivate, {filePath()});
    return {};
}

Result SharedMemoryOutbox::open(bool create) {
    if (m_db.isOpen())
        return {};
    const Result checked = checkFile(create);
    if (!checked)
        return checked;
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(filePath());
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMsecs));
    QSqlQuery q(m_db);
    if (!m_db.open() ||
        !q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS waiting (key TEXT PRIMARY KEY, "
                               "service TEXT NOT NULL, target TEXT NOT NULL, "
                               "source TEXT NOT NULL, translation TEXT NOT NULL)"))) {
        const Failure failed(
            Failure::Kind::SharedOutboxDatabase,
            {q.lastError().isValid() ? q.lastError().text() : m_db.lastError().text()});
        // The query refers to the connection, so it is let go before close() removes the
        // connection by name.
        q = QSqlQuery();
        close();
        return failed;
    }
    return {};
}

// The key is a primary key and the insert ignores conflicts, so adding the same service, target
// and text again succeeds and leaves the first translation in place.
Result SharedMemoryOutbox::add(const SharedMemoryServer::Entry& e) {
    const Result opened = open(true);
    if (!opened)
        return opened;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("INSERT OR IGNORE INTO waiting (key, service, target, source, "
                             "translation) VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(
        QString::fromLatin1(SharedMemoryServer::keyOf(e.service, e.target, e.text).toHex()));
    q.addBindValue(e.service);
    q.addBindValue(e.target);
    q.addBindValue(e.text);
    q.addBindValue(e.translation);
    if (q.exec())
        return {};
    if (WriteError::diskIsFull(m_folder))
        return Failure(Failure::Kind::DiskFull);
    return Failure(Failure::Kind::SharedOutboxDatabase, {q.lastError().text()});
}

int SharedMemoryOutbox::pending() {
    if (!open(false))
        return 0;
    QSqlQuery q(m_db);
    return q.exec(QStringLiteral("SELECT count(*) FROM waiting")) && q.next() ? q.value(0).toInt()
                                                                              : 0;
}

Outcome<int> SharedMemoryOutbox::sendTo(SharedMemoryServer& server) {
    if (!open(false))
        return 0; // no file: nothing waits
    int sent = 0;
    // With 1200 entries waiting, the batches are 500, 500 and 200, and the short one ends the
    // loop. With exactly 1000, a third read finds nothing and ends it.
    for (;;) {
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral(
            "SELECT key, service, target, source, translation FROM waiting LIMIT ?"));
        q.addBindValue(chunk);
        if (!q.exec())
            return sent;
        QVector<SharedMemoryServer::Entry> entries;
        QStringList keys;
        while (q.next()) {
            keys << q.value(0).toString();
            entries.append({q.value(1).toString(), q.value(2).toString(), q.value(3).toString(),
                            q.value(4).toString()});
        }
        // Ends the read before the network is used, so that SQLite's read lock does not hold up
        // other processes while the server answers.
        q.finish();
        if (entries.isEmpty())
            return sent;
        const Result stored = server.storeAll(entries);
        if (!stored)
            return stored.failure();
        // Taken by the server: a crash before this line only sends them again, which the
        // server ignores.
        m_db.transaction();
        QSqlQuery remove(m_db);
        remove.prepare(QStringLiteral("DELETE FROM waiting WHERE key = ?"));
        // Deletes by key, not the whole table: entries another process added since the read have
        // not been sent.
        for (const QString& key : qAsConst(keys)) {
            remove.addBindValue(key);
            remove.exec();
        }
        // The rows stay and are not counted. Returning here also keeps the loop from reading and
        // sending the same batch again.
        if (!m_db.commit()) {
            m_db.rollback();
            return sent;
        }
        sent += int(entries.size());
        if (entries.size() < chunk)
            return sent;
    }
}

void SharedMemoryOutbox::close() {
    // The member handle is cleared before the name is removed, because Qt expects no handle to a
    // connection at that point. Afterwards m_db is invalid, which makes a second call harmless.
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
}
