#include "memory/TranslationMemory.h"

#include "memory/LanguageTags.h"
#include "memory/MemorySchema.h"

#include "files/PrivateFolder.h"
#include "files/WriteError.h"
#include "service/ServiceSettings.h"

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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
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
constexpr int schemaVersion = MemorySchema::version;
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

using Kind = Failure::Kind;

qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

namespace C = MemorySchema::Column;
using MemorySchema::table;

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

void TranslationMemory::refuse(Failure reason) {
    m_notices << Failure(Kind::MemoryUnusable).because(std::move(reason));
}

Failure TranslationMemory::reasonOf(const QSqlError& error) const {
    if (primaryCode(error) == sqliteFull || WriteError::diskIsFull(m_folder))
        return Failure(Kind::DiskFull);
    return Failure(Kind::MemoryDatabaseError, {error.text()});
}

TranslationMemory::Opened TranslationMemory::tryOpen() {
    const QString path = filePath();
    // One after the other: the file is made only in a folder found private.
    Result made = PrivateFolder::prepare(m_folder);
    if (made)
        made = PrivateFolder::prepareFile(path, true);
    if (made)
        made = PrivateFolder::prepareFile(path + QStringLiteral("-wal"), false);
    if (made)
        made = PrivateFolder::prepareFile(path + QStringLiteral("-shm"), false);
    if (!made) {
        refuse(made.failure());
        return Opened::Refused;
    }

    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMsecs));
    if (!m_db.open()) {
        refuse(Failure(Kind::MemoryDatabaseError, {m_db.lastError().text()}));
        return Opened::Refused;
    }
    QSqlQuery q(m_db);
    const auto damagedOr = [this](const QSqlError& error) {
        const int code = primaryCode(error);
        if (code == sqliteNotADatabase || code == sqliteCorrupt)
            return Opened::Damaged;
        refuse(reasonOf(error));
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
        std::optional<QSqlError> error;
        switch (migrate(&found, &error)) {
        case Migrated::Current:
            break;
        case Migrated::Foreign:
            return Opened::Damaged;
        case Migrated::Newer:
            refuseNewer(found.version);
            return Opened::Refused;
        case Migrated::Failed:
            if (error)
                return damagedOr(*error);
            refuse(WriteError::diskIsFull(m_folder) ? Failure(Kind::DiskFull)
                                                    : Failure(Kind::MemoryNotCreated));
            return Opened::Refused;
        }
    }

    m_find = std::make_unique<QSqlQuery>(m_db);
    m_store = std::make_unique<QSqlQuery>(m_db);
    const QString columns =
        QStringList{C::key,         C::service, C::target, C::text,     C::options,
                    C::translation, C::stored,  C::used,   C::language, C::origin}
            .join(QLatin1String(", "));
    QSqlError prepared;
    if (!m_find->prepare(
            QStringLiteral("SELECT %1, %2, %3, %4, %5 FROM %6 WHERE %7 = ?")
                .arg(C::service, C::target, C::text, C::options, C::translation, table, C::key)))
        prepared = m_find->lastError();
    // A translation stored again is an entry as new; so is its source language, unless the
    // service did not say it this time.
    else if (!m_store->prepare(
                 QStringLiteral("INSERT INTO %1 (%2) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                                "ON CONFLICT (%3) DO UPDATE SET %4 = excluded.%4, "
                                "%5 = excluded.%5, %6 = excluded.%6, %7 = excluded.%7, "
                                "%8 = excluded.%8, %9 = excluded.%9, %10 = excluded.%10, "
                                "%11 = coalesce(excluded.%11, %11), %12 = excluded.%12")
                     .arg(table, columns, C::key, C::service, C::target, C::text, C::options,
                          C::translation, C::stored)
                     .arg(C::used, C::language, C::origin)))
        prepared = m_store->lastError();
    if (prepared.isValid()) {
        const int code = primaryCode(prepared);
        if (code == sqliteNotADatabase || code == sqliteCorrupt)
            return Opened::Damaged;
        refuse(Failure(Kind::MemoryDatabaseError, {prepared.text()}));
        return Opened::Refused;
    }
    m_find->setForwardOnly(true);
    m_storing = true;
    return Opened::Ok;
}

void TranslationMemory::refuseNewer(int version) {
    refuse(Failure(Kind::MemoryNewer,
                   {filePath(), QString::number(version), QString::number(schemaVersion)}));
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

TranslationMemory::Migrated TranslationMemory::migrate(Identity* identity,
                                                       std::optional<QSqlError>* error) {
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
        // None: the layout was not made, and the database did not say why.
        *error = failure.isValid() ? std::optional<QSqlError>(failure) : std::nullopt;
        return Migrated::Failed;
    }
    identity->id = applicationId;
    identity->version = schemaVersion;
    return Migrated::Current;
}

bool TranslationMemory::upgradeFrom(QSqlQuery& q, int version) {
    switch (version) {
    case 0: // an empty file
        return q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ("
                                     "%2 INTEGER PRIMARY KEY, %3 TEXT NOT NULL, "
                                     "%4 TEXT NOT NULL, %5 TEXT NOT NULL, "
                                     "%6 TEXT NOT NULL, %7 INTEGER NOT NULL, "
                                     "%8 INTEGER NOT NULL)")
                          .arg(table, C::key, C::service, C::target, C::text, C::translation,
                               C::stored, C::used)) &&
               q.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS entries_by_use ON %1 (%2)")
                          .arg(table, C::used));
    case 1: {
        // The source language, the options of the key and the origin. Entries of before
        // were the service's, with no options; their source language is what their script
        // names, where it names one.
        // A column already there (a file begun by a build of before its version number) is
        // not added twice.
        QStringList columns;
        if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
            return false;
        while (q.next())
            columns << q.value(1).toString();
        q.finish();
        const auto add = [&](QLatin1String column, const char* type) {
            return columns.contains(column) ||
                   q.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                              .arg(table, column, QLatin1String(type)));
        };
        if (!add(C::options, "TEXT NOT NULL DEFAULT ''") || !add(C::language, "TEXT") ||
            !add(C::origin, "INTEGER NOT NULL DEFAULT 0"))
            return false;
        QVector<QPair<qint64, QString>> named;
        if (!q.exec(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 IS NULL")
                        .arg(C::key, C::text, table, C::language)))
            return false;
        while (q.next()) {
            const QString language = LanguageTags::ofScript(q.value(1).toString());
            if (!language.isEmpty())
                named.append({q.value(0).toLongLong(), language});
        }
        q.finish();
        if (!q.prepare(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ?")
                           .arg(table, C::language, C::key)))
            return false;
        for (const auto& [key, language] : qAsConst(named)) {
            q.bindValue(0, language);
            q.bindValue(1, key);
            if (!q.exec())
                return false;
        }
        return true;
    }
    }
    return false;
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
        refuse(Failure(Kind::MemoryDamagedUnmovable, {path})
                   .because(WriteError::failureFromErrno(errno)));
        return false;
    }
    // Its log belongs to it: replayed into a fresh file it would bring the damage back.
    ::rename(QFile::encodeName(path + QStringLiteral("-wal")).constData(),
             QFile::encodeName(aside + QStringLiteral("-wal")).constData());
    ::unlink(QFile::encodeName(path + QStringLiteral("-shm")).constData());
    m_notices << Failure(Kind::MemoryMovedAside, {aside});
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
    m_notices << Failure(Kind::MemoryStoreFailed).because(reasonOf(error));
}

std::optional<QString> TranslationMemory::find(const MemoryKey& key) {
    if (!isOpen())
        return std::nullopt;
    m_find->bindValue(0, key.digest());
    std::optional<QString> found;
    QSqlError error;
    if (!m_find->exec()) {
        error = m_find->lastError();
    } else if (m_find->next()) {
        if (m_find->value(0).toString() == key.service &&
            m_find->value(1).toString() == key.target && m_find->value(2).toString() == key.text &&
            m_find->value(3).toString() == key.options)
            found = m_find->value(4).toString();
    } else {
        error = m_find->lastError();
    }
    m_find->finish();
    if (error.isValid() && error.type() != QSqlError::NoError)
        failed(error, false);
    return found;
}

void TranslationMemory::markUsed(const QVector<MemoryKey>& keys) {
    if (!storing() || keys.isEmpty())
        return;
    if (!m_db.transaction())
        return; // busy past the time-out: the entries only look older than they are
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ?").arg(table, C::used, C::key));
    const qint64 at = now();
    for (const MemoryKey& key : keys) {
        q.bindValue(0, at);
        q.bindValue(1, key.digest());
        if (!q.exec()) {
            m_db.rollback();
            return;
        }
    }
    m_db.commit();
}

bool TranslationMemory::keep(const Entry& e) {
    const qint64 at = now();
    m_store->bindValue(0, e.key.digest());
    m_store->bindValue(1, e.key.service);
    m_store->bindValue(2, e.key.target);
    m_store->bindValue(3, e.key.text);
    // Never NULL: a null QString would be bound as one.
    m_store->bindValue(4, e.key.options.isNull() ? QString(QLatin1String("")) : e.key.options);
    m_store->bindValue(5, e.translation);
    m_store->bindValue(6, e.stored > 0 ? e.stored : at);
    m_store->bindValue(7, e.used > 0 ? e.used : at);
    m_store->bindValue(8, e.language.isEmpty() ? QVariant(QVariant::String) : e.language);
    m_store->bindValue(9, int(e.origin));
    return m_store->exec();
}

bool TranslationMemory::keepable(const Entry& e) {
    return e.translation != placeholder && !e.translation.isEmpty() && !e.key.text.isEmpty();
}

bool TranslationMemory::store(const MemoryKey& key, const QString& translation,
                              const QString& language) {
    Entry entry;
    entry.key = key;
    entry.translation = translation;
    entry.language = language;
    if (!storing() || !keepable(entry))
        return false;
    if (keep(entry))
        return true;
    failed(m_store->lastError(), true);
    return false;
}

int TranslationMemory::storeAll(const QVector<Entry>& entries) {
    if (!storing() || !m_db.transaction())
        return -1;
    int kept = 0;
    for (const Entry& e : entries) {
        if (!keepable(e))
            continue;
        if (!keep(e)) {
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

bool TranslationMemory::begin(const std::atomic_bool* cancel) {
    if (!storing())
        return false;
    // The write lock at once: an import that found its entries under a read lock could not
    // always take the write lock later. Another window holding it is waited for as a store
    // waits, in short tries so that a stop is seen meanwhile.
    QSqlQuery q(m_db);
    q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(stepTarget.count()));
    QElapsedTimer waited;
    waited.start();
    bool begun = false;
    while (!(begun = q.exec(QStringLiteral("BEGIN IMMEDIATE")))) {
        const int code = primaryCode(q.lastError());
        if ((code != sqliteBusy && code != sqliteLocked) || (cancel && cancel->load()) ||
            waited.elapsed() > busyTimeoutMsecs)
            break;
    }
    const QSqlError error = q.lastError();
    QSqlQuery(m_db).exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(busyTimeoutMsecs));
    if (!begun && !(cancel && cancel->load()))
        failed(error, true);
    return begun;
}

bool TranslationMemory::commit() {
    if (!isOpen())
        return false;
    if (m_db.commit())
        return true;
    const QSqlError error = m_db.lastError();
    m_db.rollback();
    failed(error, true);
    return false;
}

void TranslationMemory::rollback() {
    if (isOpen())
        m_db.rollback();
}

TranslationMemory::Merged TranslationMemory::merge(const Entry& entry, bool replace) {
    if (!storing() || !keepable(entry))
        return Merged::Failed;
    const std::optional<QString> kept = find(entry.key);
    if (kept && *kept == entry.translation)
        return Merged::Same;
    if (kept && !replace)
        return Merged::Conflict;
    if (!keep(entry)) {
        failed(m_store->lastError(), true);
        return Merged::Failed;
    }
    return kept ? Merged::Replaced : Merged::Added;
}

QVector<TranslationMemory::PairCount> TranslationMemory::pairs(const QString& service) {
    QVector<PairCount> counts;
    if (!isOpen())
        return counts;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1, %2, count(*) FROM %3 WHERE %4 = ? GROUP BY %1, %2 "
                             "ORDER BY %1, %2")
                  .arg(C::target, C::language, table, C::service));
    q.bindValue(0, service);
    if (!q.exec()) {
        failed(q.lastError(), false);
        return counts;
    }
    while (q.next())
        counts.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toInt()});
    return counts;
}

bool TranslationMemory::forEach(const QString& service, const QString& target,
                                const std::function<bool(const Entry&)>& each) {
    if (!isOpen())
        return false;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1, %2, %3, %4, %5, %6, %7 FROM %8 WHERE %9 = ? AND %10 = ?")
                  .arg(C::text, C::options, C::translation, C::language, C::origin, C::stored,
                       C::used, table, C::service)
                  .arg(C::target));
    q.bindValue(0, service);
    q.bindValue(1, target);
    if (!q.exec()) {
        failed(q.lastError(), false);
        return false;
    }
    Entry e;
    e.key.service = service;
    e.key.target = target;
    while (q.next()) {
        e.key.text = q.value(0).toString();
        e.key.options = q.value(1).toString();
        e.translation = q.value(2).toString();
        e.language = q.value(3).toString();
        e.origin = q.value(4).toInt() == int(Origin::Imported) ? Origin::Imported : Origin::Machine;
        e.stored = q.value(5).toLongLong();
        e.used = q.value(6).toLongLong();
        if (!each(e))
            return true;
    }
    if (q.lastError().isValid() && q.lastError().type() != QSqlError::NoError) {
        failed(q.lastError(), false);
        return false;
    }
    return true;
}

int TranslationMemory::removeUnused(std::chrono::seconds maxAge, const Step& goOn) {
    if (!storing())
        return 0;
    QSqlQuery q(m_db);
    // A few thousand rows at a time, each its own transaction, and a breath between them: a
    // run storing meanwhile waits for one step at most, never for the whole removal.
    if (!q.prepare(
            QStringLiteral("DELETE FROM %1 WHERE %2 IN (SELECT %2 FROM %1 WHERE %3 < ? LIMIT ?)")
                .arg(table, C::key, C::used))) {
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
