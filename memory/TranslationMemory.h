#pragma once

#include "files/Failure.h"
#include "memory/MemoryKey.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QSqlError;
class QSqlQuery;

// The translations the service gave, kept in one SQLite file so that no text is paid for
// twice: across runs, modes, documents and folders. An entry is its key (MemoryKey: the
// service address, the target code, the text exactly as sent), its translation, the source
// language, where it came from, and when it was stored and last used; failures, the
// placeholder and credentials are never stored. The layout is MemorySchema's.
//
// The file is the user's alone: the folder 0700, the file 0600 before the first write (SQLite
// gives its -wal and -shm files the file's permissions). A folder or file that is a link, not
// a regular file or folder, someone else's, or that cannot be made private is not opened at
// all; since nobody else may enter the private folder, what was checked stays what SQLite
// opens. A damaged file is moved aside and a fresh memory started. The file carries the
// version of its layout: an older one is brought up to date in one transaction, step by step;
// one written by a later version is neither read nor written. Each store is committed
// (WAL, synchronous=FULL) before it returns; several processes may read and write at once.
//
// Not thread-safe: one thread opens it and uses it, as with any Qt SQL connection.
class TranslationMemory {
public:
    // Where a translation came from.
    enum class Origin {
        Machine = 0,  // the service's answer
        Imported = 1, // a translation memory the user brought in (TMX)
    };
    struct Entry {
        MemoryKey key;
        QString translation;
        // The source language's service code ("en", "jp", ...): the reply's "from", the
        // imported file's language, or what an older entry's script names; empty when unknown.
        QString language;
        Origin origin = Origin::Machine;
        qint64 stored = 0; // seconds since the epoch; 0: now, when stored
        qint64 used = 0;

        Entry() = default;
        Entry(MemoryKey key_, QString translation_, QString language_ = {})
            : key(std::move(key_))
            , translation(std::move(translation_))
            , language(std::move(language_)) {}
    };

    // folder: where the file lives; defaultFolder() in the product.
    explicit TranslationMemory(QString folder = defaultFolder());
    ~TranslationMemory();
    TranslationMemory(const TranslationMemory&) = delete;
    TranslationMemory& operator=(const TranslationMemory&) = delete;

    // The application's data folder: ~/.local/share/Velquen/docx-translator by default.
    static QString defaultFolder();
    static QString fileName() { return QStringLiteral("translation-memory.sqlite"); }
    QString filePath() const;

    // Opens the memory, creating it when there is none. false when it cannot be used; the
    // reason is then among takeNotices(). A damaged file moved aside is a notice too.
    bool open();
    bool isOpen() const { return m_db.isOpen(); }
    // Whether store() still tries to keep translations: false when closed and after a
    // failed write (a full disk, say).
    bool storing() const { return isOpen() && m_storing; }
    // What the log should say that came up since the last call, each said once: why the memory
    // cannot be used or stopped storing, a damaged file moved aside.
    QVector<Failure> takeNotices() { return std::exchange(m_notices, {}); }

    // The translation kept under key.
    std::optional<QString> find(const MemoryKey& key);
    // Marks these entries as used now, so that they are not removed as unused.
    void markUsed(const QVector<MemoryKey>& keys);
    // Keeps one translation, committed before it returns (unless within a transaction below);
    // replaces an earlier one of the same key. false when it was not kept. The placeholder
    // "error" is never kept. language: the source language's service code, if known.
    bool store(const MemoryKey& key, const QString& translation, const QString& language = {});
    // Keeps many in one transaction (an import): how many were kept, -1 when none could be.
    int storeAll(const QVector<Entry>& entries);

    // Many stores that count as one: either all are kept or none. begin() waits for the write
    // lock (as a store does) until cancel is set; false when it cannot be had.
    bool begin(const std::atomic_bool* cancel = nullptr);
    bool commit();
    void rollback();

    // What merging an entry did.
    enum class Merged { Added, Replaced, Same, Conflict, Failed };
    // Keeps entry unless the memory holds another translation under its key: that one stays
    // (Conflict) unless replace is set. Meant for an import within begin() and commit().
    Merged merge(const Entry& entry, bool replace);

    // How many entries one pair of languages holds.
    struct PairCount {
        QString target;
        QString language; // empty: not known
        int entries = 0;
    };
    // The entries filed under service, by target and source language.
    QVector<PairCount> pairs(const QString& service);
    // Calls each with every entry filed under service for target, the ones of every source
    // language; stops when it returns false. false when the memory could not be read.
    bool forEach(const QString& service, const QString& target,
                 const std::function<bool(const Entry&)>& each);

    // Called between two steps of the upkeep below with the rows removed so far; the upkeep
    // goes on while it returns true.
    using Step = std::function<bool(int removed)>;
    // Deletes the entries not used for maxAge, in short transactions so that stores from
    // other connections never wait long; how many. Blocks for as long as it takes.
    int removeUnused(std::chrono::seconds maxAge, const Step& goOn = {});
    // Gives the file's free pages back to the file system, in short steps where the file
    // allows it, else in one rewrite when most of it is free. false when it failed.
    bool reclaimSpace(const Step& goOn = {});
    static constexpr std::chrono::hours unusedLifetime{24 * 365};

    void close();

private:
    enum class Opened { Ok, Refused, Damaged };
    Opened tryOpen();
    void refuseNewer(int version);
    // What a file says it is: its application id, layout version and number of tables.
    struct Identity {
        qint64 id = 0;
        int version = 0;
        int tables = 0;
    };
    static QSqlError readIdentity(QSqlQuery& q, Identity* identity);
    static bool switchToWal(QSqlQuery& q);
    enum class Migrated { Current, Foreign, Newer, Failed };
    // Brings the file to schemaVersion from what it is found to be under the write lock (an
    // empty file included), which *identity then tells; another process may have made it
    // newer, or someone else's, meanwhile. Failed with the database's reason in *error, if it
    // gave one.
    Migrated migrate(Identity* identity, std::optional<QSqlError>* error);
    // One step of the migration: from version to version + 1.
    static bool upgradeFrom(QSqlQuery& q, int version);
    bool moveAside();
    // Sorts out a failed statement: damage moves the file aside and starts afresh, a write
    // that cannot be made stops storing. Each with its notice.
    void failed(const QSqlError& error, bool writing);
    void refuse(Failure reason);
    // Why a statement failed: a full disk as such, else the database's words.
    Failure reasonOf(const QSqlError& error) const;
    static bool keepable(const Entry& entry);
    // Runs the prepared store for entry; false with the reason in m_store.
    bool keep(const Entry& entry);

    QString m_folder;
    QString m_connection;
    QSqlDatabase m_db;
    std::unique_ptr<QSqlQuery> m_find;
    std::unique_ptr<QSqlQuery> m_store;
    bool m_storing = false;
    bool m_recovered = false; // moved a damaged file aside once already
    QVector<Failure> m_notices;
};
