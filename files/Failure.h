#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

// Why a step did not work, as data: what went wrong (kind) and the particulars the sentence
// names (paths, sizes, the system's own words), with the failure under it when it has one (a
// write that failed because the disk is full). The lower folders say what happened; the
// sentence the user reads is made from it in job/ (FailureText), so each is worded once.
struct Failure {
    enum class Kind {
        Stopped, // a stop that was asked for: nothing to tell

        // A write to the user's disk (WriteError)
        DiskFull,
        SystemError, // details: the system's own words, empty when it gave none

        // Where a copy is saved (SaveTarget); details: the path named
        TargetFolderMissing,
        TargetIsSymLink,
        TargetIsFolder,
        TargetNotRegular,
        TargetNameTooLong, // details: the name's bytes, the most allowed, the name
        TargetSameAsSource,
        TargetReadOnly,
        TargetFolderNotWritable,

        // Writing the copy (PackageWriter)
        WriteFailed,       // cause: why
        WriteLibraryError, // details: libzip's words
        WriteOutOfMemory,
        WriteMissingPart, // details: the entry name

        // The document (WordDocument, DocxPackage)
        NotOpen,
        OpeningStopped, // a stop while opening, which the log still tells
        FileMissing,    // details: the path
        PathIsFolder,   // details: the path
        PathNotRegular, // details: the path
        FileTooLarge,   // details: the most bytes taken
        FileUnreadable, // details: the reason (the system's or libzip's words)
        FileEmpty,
        EncryptedOrLegacyDoc,
        NotZip,
        Encrypted,
        StructurePartTooLarge, // details: the part, the most bytes taken
        MainPartMissing,       // details: the part
        MainPartTooLarge,      // details: the most bytes taken
        MainPartDamaged,       // details: the part, libzip's words
        PartDamaged,           // details: the part, libzip's words
        NotWordDocument,
        RelationshipsTooLarge, // details: the part, the most MiB taken
        TooManyStoryParts,     // details: the most taken
        StoriesTooLarge,       // details: the most MiB taken
        MainTooComplex,        // details: the MiB of tree allowed
        PartTooComplex,        // details: the part, the MiB of tree allowed
        MainMalformed,         // details: pugixml's words, the offset
        PartMalformed,         // details: the part, pugixml's words, the offset
        Doctype,

        // A zip with more than one reading (ZipDirectoryCheck); details: the entry names
        ZipDirectoryTooLarge, // details: the most MiB taken
        ZipSeveralEnds,
        ZipNameHasNul,
        ZipListedTwice,
        ZipUnlisted,
        ZipOverlap,
        ZipLocalNameDiffers,
        ZipExtraNameDiffers,
        ZipSameName,

        // The lock of a copy (CopyLock); details: the copy's path
        CopyBusy,
        CopyUnguarded, // cause: why no lock could be had
        NoLockFolder,

        // The translation memory (TranslationMemory, MemoryUpkeep, TmxExchange, and the
        // private folder it lives in: PrivateFolder); details: the path named first
        PrivateFolderUncreatable, // cause: the system's reason, when it gave one
        PrivateIsLink,
        PrivateNotFolder,
        PrivateFolderForeign,
        PrivateFolderNotPrivate,
        PrivateFileUnreadable,  // cause: the system's reason
        PrivateFileUncreatable, // cause: the system's reason, when it gave one
        PrivateFileNotRegular,
        PrivateFileForeign,
        PrivateFileNotPrivate,
        // The memory's file (TranslationMemory)
        MemoryUnusable,         // cause: why it cannot be opened
        MemoryStoreFailed,      // cause: why a store failed
        MemoryDatabaseError,    // details: the database's own words
        MemoryNotCreated,       // the layout could not be made, with no word from the database
        MemoryNewer,            // details: the path, the version found, this build's version
        MemoryDamagedUnmovable, // details: the path; cause: why the rename failed
        MemoryMovedAside,       // details: the path it was given
        // The exchange with TMX files (TmxExchange)
        TmxMemoryUnusable, // the memory said nothing of why
        TmxFileWords,      // details: the reader's or the writer's words, as given
        TmxNoKnownSource,  // details: the target's code
        TmxUnknownSource,  // details: the code given
        // What stands at a name the user controls (RegularFile); details: the path
        NameMissing,
        NameIsFolder,
        NameNotRegular,
        NameForeignLink, // a symbolic link of another user's
        NameForeign,     // a regular file of another user's
        NameIsLink,      // a symbolic link, not replaced
        // The previous version's journals (MemoryUpkeep)
        JournalsLeft, // details: their folder, the default address, the address in use
        // The team's shared memory (SharedMemoryAddress, SharedMemoryServer, SharedMemoryOutbox,
        // SharedMemorySession)
        SharedAddressUnusable,    // details: the address as typed, without a password; cause: why
        SharedAddressNotPostgres, // the sentence names the form an address takes
        SharedAddressHasPassword,
        SharedAddressNoHost,
        SharedAddressNoUser,
        SharedAddressBadDatabase,
        SharedAddressHasFragment,
        SharedAddressUnknownOption, // details: the option
        SharedAddressBadSslMode,    // details: the mode
        SharedAddressUnverified,    // details: the host, the mode asked for
        SharedAddressBadRootCert,
        // The server; host:port is where it was sought, words are the system's or the server's
        SharedHostUnreachable, // details: host:port, words
        SharedNoDriver,
        SharedHostRules,          // details: host:port, user, database, words
        SharedTlsFailed,          // details: host:port, words
        SharedLoginRefused,       // details: host:port, user, words
        SharedNoDatabase,         // details: host:port, database, user, words
        SharedConnectFailed,      // details: the address shown, words
        SharedNoRights,           // details: user, database, words, the table
        SharedServerError,        // details: words
        SharedTablesTooNew,       // details: database, their version, this program's
        SharedCannotCreateTables, // details: database, user
        SharedCannotUpgrade,      // details: database, their version, user
        SharedCannotRead,         // details: user, database, the table
        SharedStatementFailed,    // details: words, as they are
        // What waits for the server (SharedMemoryOutbox); its folder fails as PrivateFolder says
        SharedOutboxNotPrivate, // details: the file's path
        SharedOutboxDatabase,   // details: SQLite's words
        // A run's notices (SharedMemorySession); the address is the one shown
        SharedSettingUnusable,    // cause: why
        SharedLocalOnly,          // cause: why
        SharedPasswordUnreadable, // details: the address
        SharedUnavailable,        // details: the address; cause: why
        SharedNoPassword,
        SharedLost,         // details: the address; cause: why
        SharedReadOnly,     // details: the user, the address
        SharedOutboxSent,   // details: how many; the end of an earlier failure, not a failure
        SharedOutboxUnkept, // cause: why

        // Settings (ServiceSettings, ServiceTier); details: the key, the value as stored (cut
        // short), then the settings file
        SettingNotServiceAddress, // nothing is sent
        SettingNotDeveloperPage,  // no page is opened
        SettingNotTimeout,        // details: the key, the value, the least, the most, the default
        SettingNotOnOff,          // the memory is off for the run
        SettingNotTier,           // the paragraph path is taken
        // The key file (KeyFile)
        KeyFileUnreadable,     // details: the path; cause: why
        KeyFileUnwritable,     // details: the path; cause: why
        KeyFileFolderInTheWay, // a folder of its name
        KeyFileNotRegular,
        KeyFileNoPermission,
        KeyFileForeignLink,
        KeyFileLinesTooLong, // details: the most KB read
        KeyFileForeign,
        KeyFileFolderMissing,
    };

    Failure(Kind what, QStringList particulars = {})
        : kind(what)
        , details(std::move(particulars)) {}
    // This failure, happened because of cause.
    Failure because(Failure under) const {
        Failure wrapped = *this;
        wrapped.cause = std::make_shared<const Failure>(std::move(under));
        return wrapped;
    }
    QString detail(int i) const { return i < details.size() ? details.at(i) : QString(); }

    Kind kind;
    QStringList details;
    std::shared_ptr<const Failure> cause;
};

// The outcome of a step that gives nothing back but may fail: true when it worked.
class [[nodiscard]] Result {
public:
    Result() = default;
    Result(Failure failure)
        : m_failure(std::move(failure)) {}
    explicit operator bool() const { return !m_failure; }
    // Only when it failed.
    const Failure& failure() const { return *m_failure; }
    bool stopped() const { return m_failure && m_failure->kind == Failure::Kind::Stopped; }

private:
    std::optional<Failure> m_failure;
};

// The outcome of a step that gives a value or fails: true with the value when it worked.
template <class T> class [[nodiscard]] Outcome {
public:
    Outcome(T value)
        : m_value(std::move(value)) {}
    Outcome(Failure failure)
        : m_failure(std::move(failure)) {}
    explicit operator bool() const { return m_value.has_value(); }
    // Only when it worked.
    const T& operator*() const { return *m_value; }
    const T* operator->() const { return &*m_value; }
    // Only when it failed.
    const Failure& failure() const { return *m_failure; }
    Result result() const { return m_failure ? Result(*m_failure) : Result(); }

private:
    std::optional<T> m_value;
    std::optional<Failure> m_failure;
};
