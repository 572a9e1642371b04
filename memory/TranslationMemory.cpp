#include "memory/TranslationMemory.h"

#include "files/PrivateFolder.h"
#include "files/WriteError.h"
#include "service/ServiceSettings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QVariant>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// SQLite's primary result codes, as QSqlError::nativeErrorCode() gives them.
constexpr int sqliteBusy = 5;
constexpr int sqliteLocked = 6;
constexpr int sqliteCorrupt = 11;
constexpr int sqliteFull = 13;
constexpr int sqliteNotADatabase = 26;

// Marks the file as this program's memory ("DxTM"), so that another SQLite file found at its
// path is recognised as such.
constexpr qint64 applicationId = 0x4478544d;
constexpr int schemaVersion = 1;
constexpr int busyTimeoutMsecs = 8000;

const QString placeholder = QStringLiteral("error");

// What auto_vacuum reads for a file that gives its free pages back in steps.
constexpr qint64 incrementalVacuum = 2;

// Upkeep works in steps of about this long, with a breath of the other length between them:
// long enough for a run's store waiting in SQLite's busy handler to get its turn.
constexpr std::chrono::milliseconds stepTarget{20};
constexpr std::chrono::milliseconds stepBreather{30};

// The size of the next step, from the size and duration of the last one.
int nextStep(int size, qint64 tookMsecs) {
    if (tookMsecs * 2 < stepTarget.count())
        return std::min(size * 2, 1 << 16);
    if (tookMsecs > stepTarget.count() * 2)
        return std::max(size / 2, 16);
    return size;
}

int primaryCode(const QSqlError& error) {
    return error.nativeErrorCode().toInt() & 0xff;
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Entries are found by a 64-bit digest of what identifies them: the row id itself, so a
// lookup is one descent of the table's tree and no index holds the texts a second time. Two
// entries sharing a digest would only replace one another; the texts are compared on lookup.
qint64 keyOf(const QString& service, const QString& target, const QString& text) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(service.toUtf8());
    hash.addData("\0", 1);
    hash.addData(target.toUtf8());
    hash.addData("\0", 1);
    hash.addData(text.toUtf8());
    return qFromLittleEndian<qint64>(hash.result().constData());
}

qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

struct Fd {
    int fd = -1;
    explicit Fd(int f)
        : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::atomic_int connectionCount{0};

} // namespace

TranslationMemory::TranslationMemory(QString folder)
    : m_folder(std::move(folder))
    , m_connection(QStringLiteral("translation-memory-%1").arg(++connectionCount)) {}

TranslationMemory::~TranslationMemory() {
    close();
}

QString TranslationMemory::defaultFolder() {
    // The application's own data folder (what AppDataLocation names for the product),
    // whatever name the running executable has.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QLatin1Char('/') + QLatin1String(ServiceSettings::organization) + QLatin1Char('/') +
           QLatin1String(ServiceSettings::application);
}

QString TranslationMemory::filePath() const {
    return QDir(m_folder).filePath(fileName());
}

bool TranslationMemory::open() {
    close();
    m_recovered = false;
    switch (tryOpen()) {
    case Opened::Ok:
        return true;
    case Opened::Refused:
        close();
        return false;
    case Opened::Damaged:
        break;
    }
    close();
    if (!moveAside())
        return false;
    if (tryOpen() == Opened::Ok)
        return true;
    close();
    return false;
}

void TranslationMemory::refuse(const QString& reason) {
    m_notices << tr("无法使用翻译记忆（%1），本次翻译既不取用也不存入翻译记忆。").arg(reason);
}

TranslationMemory::Opened TranslationMemory::tryOpen() {
    QString reason;
    const QString path = filePath();
    if (!PrivateFolder::prepare(m_folder, &reason) || !checkFile(path, true, &reason) ||
        !checkFile(path + QStringLiteral("-wal"), false, &reason) ||
        !checkFile(path + QStringLiteral("-shm"), false, &reason)) {
        refuse(reason);
        return Opened::Refused;
    }

    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMsecs));
    if (!m_db.open()) {
        refuse(m_db.lastError().text());
        return Opened::Refused;
    }
    QSqlQuery q(m_db);
    const auto damagedOr = [this](const QSqlError& error) {
        const int code = primaryCode(error);
        if (code == sqliteNotADatabase || code == sqliteCorrupt)
            return Opened::Damaged;
        refuse(code == sqliteFull || WriteError::diskIsFull(m_folder) ? WriteError::diskFull()
                                                                      : error.text());
        return Opened::Refused;
    };
    // What the file is, read in one snapshot: another window may be creating it this moment,
    // and statements apart could see it empty and then with its tables, as someone else's. The
    // first read of the file shows one that is no database.
    Identity found;
    if (!m_db.transaction())
        return damagedOr(m_db.lastError());
    const QSqlError unread = readIdentity(q, &found);
    m_db.commit();
    if (unread.isValid())
        return damagedOr(unread);
    if (found.id == applicationId) {
        // Written by a later version: what it holds may mean something this one cannot tell,
        // so nothing is read from it or written into it.
        if (found.version > schemaVersion) {
            refuseNewer(found.version);
            return Opened::Refused;
        }
    } else if (found.tables != 0) {
        // Some other SQLite file: kept aside like a damaged one, never written into.
        return Opened::Damaged;
    } else {
        // Only an empty file can take it: pages freed later can then be given back in steps.
        // Made ours by another window meanwhile, it already has it.
        q.exec(QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL"));
    }
    if (!switchToWal(q) || !q.next() ||
        q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0 ||
        !q.exec(QStringLiteral("PRAGMA synchronous=FULL")))
        return damagedOr(q.lastError());
    q.finish();
    if (found.id != applicationId || found.version < schemaVersion) {
        QSqlError error;
        switch (migrate(&found, &error)) {
        case Migrated::Current:
            break;
        case Migrated::Foreign:
            return Opened::Damaged;
        case Migrated::Newer:
            refuseNewer(found.version);
            return Opened::Refused;
        case Migrated::Failed:
            return damagedOr(error);
        }
    }

    m_find = std::make_unique<QSqlQuery>(m_db);
    m_store = std::make_unique<QSqlQuery>(m_db);
    QSqlError prepared;
    if (!m_find->prepare(QStringLiteral(
            "SELECT service, target, source, translation FROM entries WHERE key = ?")))
        prepared = m_find->lastError();
    else if (!m_store->prepare(QStringLiteral(
                 "INSERT INTO entries (key, service, target, source, translation, stored, used) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (key) DO UPDATE SET "
                 "service = excluded.service, target = excluded.target, source = excluded.source, "
                 "translation = excluded.translation, stored = excluded.stored, "
                 "used = excluded.used")))
        prepared = m_store->lastError();
    if (prepared.isValid()) {
        const int code = primaryCode(prepared);
        if (code == sqliteNotADatabase || code == sqliteCorrupt)
            return Opened::Damaged;
        refuse(prepared.text());
        return Opened::Refused;
    }
    m_find->setForwardOnly(true);
    m_storing = true;
    return Opened::Ok;
}

void TranslationMemory::refuseNewer(int version) {
    refuse(tr("%1 由较新版本的本程序写入（格式版本 %2，本版本为 %3），保持原样")
               .arg(native(filePath()))
               .arg(version)
               .arg(schemaVersion));
}

bool TranslationMemory::switchToWal(QSqlQuery& q) {
    // Two windows making a new file WAL at once: the one that comes second is told "busy" at
    // once, without SQLite's busy handler, and tries again until the other is done.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (q.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
            return true;
        const int code = primaryCode(q.lastError());
        if ((code != sqliteBusy && code != sqliteLocked) || waited.elapsed() > busyTimeoutMsecs)
            return false;
        QThread::msleep(5);
    }
}

QSqlError TranslationMemory::readIdentity(QSqlQuery& q, Identity* identity) {
    if (!q.exec(QStringLiteral("PRAGMA application_id")) || !q.next())
        return q.lastError();
    identity->id = q.value(0).toLongLong();
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return q.lastError();
    identity->version = q.value(0).toInt();
    if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next())
        return q.lastError();
    identity->tables = q.value(0).toInt();
    q.finish();
    return QSqlError();
}

TranslationMemory::Migrated TranslationMemory::migrate(Identity* identity, QSqlError* error) {
    QSqlQuery q(m_db);
    // The write lock first, and what the file is read again under it: another window may have
    // created the file or brought it up to date since it was first read, and what it left is
    // where the steps start from. The check and the creation are one transaction.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        *error = q.lastError();
        return Migrated::Failed;
    }
    QSqlError unread = readIdentity(q, identity);
    if (unread.isValid()) {
        *error = unread;
        m_db.rollback();
        return Migrated::Failed;
    }
    const bool ours = identity->id == applicationId;
    if ((!ours && identity->tables != 0) || (ours && identity->version > schemaVersion)) {
        m_db.rollback();
        return ours ? Migrated::Newer : Migrated::Foreign;
    }
    // Step by step from the version found (an empty file is version 0), and all of it one
    // transaction: the file is either as it was or current.
    bool done = true;
    for (int from = ours ? identity->version : 0; done && from < schemaVersion; ++from)
        done = upgradeFrom(q, from);
    done = done && q.exec(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion)) &&
           q.exec(QStringLiteral("PRAGMA application_id = %1").arg(applicationId));
    if (!done || !m_db.commit()) {
        const QSqlError failure = done ? m_db.lastError() : q.lastError();
        m_db.rollback();
        *error = failure.isValid()
                     ? failure
                     : QSqlError(tr("无法建立翻译记忆"), QString(), QSqlError::UnknownError);
        return Migrated::Failed;
    }
    identity->id = applicationId;
    identity->version = schemaVersion;
    return Migrated::Current;
}

bool TranslationMemory::upgradeFrom(QSqlQuery& q, int version) {
    switch (version) {
    case 0: // an empty file
        return q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS entries ("
                                     "key INTEGER PRIMARY KEY, service TEXT NOT NULL, "
                                     "target TEXT NOT NULL, source TEXT NOT NULL, "
                                     "translation TEXT NOT NULL, stored INTEGER NOT NULL, "
                                     "used INTEGER NOT NULL)")) &&
               q.exec(
                   QStringLiteral("CREATE INDEX IF NOT EXISTS entries_by_use ON entries (used)"));
    }
    return false;
}

bool TranslationMemory::checkFile(const QString& path, bool create, QString* reason) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        if (errno != ENOENT) {
            *reason = tr("无法读取 %1：%2").arg(native(path), WriteError::fromErrno(errno));
            return false;
        }
        if (!create)
            return true;
        const Fd fd(
            ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.fd < 0 && errno != EEXIST) {
            *reason = tr("无法创建 %1：%2").arg(native(path), WriteError::fromErrno(errno));
            return false;
        }
        // Another process may have made it meanwhile: then it is checked as found.
        if (::lstat(name.constData(), &st) != 0) {
            *reason = tr("无法创建 %1").arg(native(path));
            return false;
        }
    }
    if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)) {
        *reason = tr("%1 是一个链接").arg(native(path));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *reason = tr("%1 不是普通文件").arg(native(path));
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *reason = tr("%1 不属于当前用户").arg(native(path));
        return false;
    }
    if ((st.st_mode & 07777) != 0600) {
        // Non-blocking and not following: what is opened is the regular file just seen.
        const Fd fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (fd.fd < 0 || ::fstat(fd.fd, &opened) != 0 || opened.st_ino != st.st_ino ||
            opened.st_dev != st.st_dev || ::fchmod(fd.fd, 0600) != 0) {
            *reason = tr("无法将 %1 设为仅本人可读写").arg(native(path));
            return false;
        }
    }
    return true;
}

bool TranslationMemory::moveAside() {
    if (m_recovered)
        return false; // a fresh file that is damaged at once is no file to keep replacing
    m_recovered = true;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside;
    for (int n = 1;; ++n) {
        aside = QDir(m_folder).filePath(
            QStringLiteral("translation-memory-damaged-%1%2.sqlite")
                .arg(stamp, n == 1 ? QString() : QStringLiteral("-%1").arg(n)));
        if (!QFileInfo::exists(aside) && !QFileInfo(aside).isSymLink())
            break;
    }
    const QString path = filePath();
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        refuse(tr("翻译记忆文件 %1 已损坏，且无法改名：%2")
                   .arg(native(path), WriteError::fromErrno(errno)));
        return false;
    }
    // Its log belongs to it: replayed into a fresh file it would bring the damage back.
    ::rename(QFile::encodeName(path + QStringLiteral("-wal")).constData(),
             QFile::encodeName(aside + QStringLiteral("-wal")).constData());
    ::unlink(QFile::encodeName(path + QStringLiteral("-shm")).constData());
    m_notices << tr("翻译记忆文件已损坏或无法识别，已改名为 %1 保留，另建了新的翻译记忆。")
                     .arg(native(aside));
    return true;
}

void TranslationMemory::failed(const QSqlError& error, bool writing) {
    const int code = primaryCode(error);
    if (code == sqliteCorrupt || code == sqliteNotADatabase) {
        close();
        if (moveAside() && tryOpen() == Opened::Ok)
            return;
        close();
        return;
    }
    // Another window held the file past the time-out: this one entry is lost, not the rest.
    if (!writing || !m_storing || code == sqliteBusy || code == sqliteLocked)
        return;
    m_storing = false;
    const QString reason = code == sqliteFull || WriteError::diskIsFull(m_folder)
                               ? WriteError::diskFull()
                               : error.text();
    m_notices << tr("无法存入翻译记忆（%1），本次翻译不再存入新的译文。").arg(reason);
}

std::optional<QString> TranslationMemory::find(const QString& service, const QString& target,
                                               const QString& text) {
    if (!isOpen())
        return std::nullopt;
    m_find->bindValue(0, keyOf(service, target, text));
    std::optional<QString> found;
    QSqlError error;
    if (!m_find->exec()) {
        error = m_find->lastError();
    } else if (m_find->next()) {
        if (m_find->value(0).toString() == service && m_find->value(1).toString() == target &&
            m_find->value(2).toString() == text)
            found = m_find->value(3).toString();
    } else {
        error = m_find->lastError();
    }
    m_find->finish();
    if (error.isValid() && error.type() != QSqlError::NoError)
        failed(error, false);
    return found;
}

void TranslationMemory::markUsed(const QString& service, const QString& target,
                                 const QStringList& texts) {
    if (!storing() || texts.isEmpty())
        return;
    if (!m_db.transaction())
        return; // busy past the time-out: the entries only look older than they are
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("UPDATE entries SET used = ? WHERE key = ?"));
    const qint64 at = now();
    for (const QString& text : texts) {
        q.bindValue(0, at);
        q.bindValue(1, keyOf(service, target, text));
        if (!q.exec()) {
            m_db.rollback();
            return;
        }
    }
    m_db.commit();
}

bool TranslationMemory::store(const QString& service, const QString& target, const QString& text,
                              const QString& translation) {
    if (!storing() || translation == placeholder || translation.isEmpty() || text.isEmpty())
        return false;
    const qint64 at = now();
    m_store->bindValue(0, keyOf(service, target, text));
    m_store->bindValue(1, service);
    m_store->bindValue(2, target);
    m_store->bindValue(3, text);
    m_store->bindValue(4, translation);
    m_store->bindValue(5, at);
    m_store->bindValue(6, at);
    if (m_store->exec())
        return true;
    failed(m_store->lastError(), true);
    return false;
}

int TranslationMemory::storeAll(const QVector<Entry>& entries) {
    if (!storing() || !m_db.transaction())
        return -1;
    int kept = 0;
    const qint64 at = now();
    for (const Entry& e : entries) {
        if (e.translation == placeholder || e.translation.isEmpty() || e.text.isEmpty())
            continue;
        m_store->bindValue(0, keyOf(e.service, e.target, e.text));
        m_store->bindValue(1, e.service);
        m_store->bindValue(2, e.target);
        m_store->bindValue(3, e.text);
        m_store->bindValue(4, e.translation);
        m_store->bindValue(5, at);
        m_store->bindValue(6, at);
        if (!m_store->exec()) {
            const QSqlError error = m_store->lastError();
            m_db.rollback();
            failed(error, true);
            return -1;
        }
        ++kept;
    }
    if (!m_db.commit()) {
        const QSqlError error = m_db.lastError();
        m_db.rollback();
        failed(error, true);
        return -1;
    }
    return kept;
}

int TranslationMemory::removeUnused(std::chrono::seconds maxAge, const Step& goOn) {
    if (!storing())
        return 0;
    QSqlQuery q(m_db);
    // A few thousand rows at a time, each its own transaction, and a breath between them: a
    // run storing meanwhile waits for one step at most, never for the whole removal.
    if (!q.prepare(QStringLiteral(
            "DELETE FROM entries WHERE key IN (SELECT key FROM entries WHERE used < ? LIMIT ?)"))) {
        failed(q.lastError(), true);
        return 0;
    }
    const qint64 before = now() - qint64(maxAge.count());
    int rows = 500;
    int removed = 0;
    for (;;) {
        QElapsedTimer took;
        took.start();
        q.bindValue(0, before);
        q.bindValue(1, rows);
        if (!q.exec()) {
            failed(q.lastError(), true);
            return removed;
        }
        const int gone = q.numRowsAffected();
        removed += gone;
        if (gone < rows || (goOn && !goOn(removed)))
            return removed;
        rows = nextStep(rows, took.elapsed());
        QThread::msleep(stepBreather.count());
    }
}

bool TranslationMemory::reclaimSpace(const Step& goOn) {
    if (!storing())
        return false;
    const auto pragma = [this](const QString& name) -> qint64 {
        QSqlQuery q(m_db);
        return q.exec(QStringLiteral("PRAGMA ") + name) && q.next() ? q.value(0).toLongLong() : -1;
    };
    qint64 free = pragma(QStringLiteral("freelist_count"));
    const qint64 pages = pragma(QStringLiteral("page_count"));
    if (free <= 0 || pages <= 0)
        return free == 0;
    if (pragma(QStringLiteral("auto_vacuum")) != incrementalVacuum) {
        // A file from before pages could be given back in steps: rewritten once, when most of
        // it is free, so the rewrite is short; it then gives pages back in steps too.
        if (free * 2 < pages)
            return true;
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL")) ||
            !q.exec(QStringLiteral("VACUUM"))) {
            failed(q.lastError(), true);
            return false;
        }
    } else {
        int pagesAtOnce = 256;
        QSqlQuery q(m_db);
        // Qt reads this pragma's result as no rows and stops it after the first page: a page a
        // statement, so many statements to one transaction.
        q.prepare(QStringLiteral("PRAGMA incremental_vacuum(1)"));
        while (free > 0) {
            QElapsedTimer took;
            took.start();
            if (!m_db.transaction()) {
                failed(m_db.lastError(), true);
                return false;
            }
            for (qint64 page = 0; page < std::min<qint64>(pagesAtOnce, free); ++page) {
                if (!q.exec()) {
                    const QSqlError error = q.lastError();
                    m_db.rollback();
                    failed(error, true);
                    return false;
                }
            }
            q.finish();
            if (!m_db.commit()) {
                const QSqlError error = m_db.lastError();
                m_db.rollback();
                failed(error, true);
                return false;
            }
            free = pragma(QStringLiteral("freelist_count"));
            if (free <= 0 || (goOn && !goOn(0)))
                break;
            pagesAtOnce = nextStep(pagesAtOnce, took.elapsed());
            QThread::msleep(stepBreather.count());
        }
    }
    // The file shrinks when the log is copied back into it. The copy that empties the log
    // holds writers off, so it waits briefly for readers or not at all.
    QSqlQuery q(m_db);
    q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(stepTarget.count()));
    q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(busyTimeoutMsecs));
    return true;
}

void TranslationMemory::close() {
    m_find.reset();
    m_store.reset();
    m_storing = false;
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
}
