#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

class QLockFile;

// The translations that runs received for one document, kept on disk as they arrive so that
// a run that was stopped, crashed or left with failed paragraphs can be taken up again
// without paying for the same paragraphs twice.
//
// One journal belongs to one input document (a digest of its bytes), one target language
// and one working folder; the mode plays no part, since the same translations serve both.
// Each entry is the text as it was sent, the target language code and the translation;
// failures and credentials are never written. Entries are length- and checksum-framed, so a
// record torn by a crash or damaged on disk ends the readable part instead of spoiling it.
// Files are the user's alone (0600 in a 0700 folder), and a lock file keeps a second
// instance of the program off a journal in use.
class TranslationJournal {
public:
    // What opening found; every case but Busy leaves the journal usable for appending
    // unless writable() says otherwise.
    enum class Found {
        Nothing,     // no earlier journal, or an empty one
        Entries,     // earlier entries, all of them intact
        Damaged,     // the readable entries before a torn or corrupt record
        OtherFormat, // not a journal of this version: ignored and started afresh
        Unreadable,  // could not be read: ignored
        Busy,        // another run holds it: neither read nor written
    };

    // folder: where the journals live; defaultFolder() in the product, a private one in tests.
    explicit TranslationJournal(QString folder = defaultFolder());
    ~TranslationJournal();
    TranslationJournal(const TranslationJournal&) = delete;
    TranslationJournal& operator=(const TranslationJournal&) = delete;

    // "journals" in the user's cache folder of this application.
    static QString defaultFolder();

    // Keys the journal by the document's bytes (the package as the run read it), takes its
    // lock and loads the entries that earlier runs left. Never fails as a whole: see
    // writable() and problem() for what to tell the user. A set *stop ends the digest of a
    // large package early; the journal is then Unreadable and neither read nor written.
    Found open(const QByteArray& document, const QString& to, const QString& workFolder,
               const std::atomic_bool* stop = nullptr);

    // The translation an earlier run received for this text, or nullptr. Entries appended
    // since open() are not looked up: within one run every text is sent.
    const QString* find(const QString& sentText) const;
    int earlierEntries() const { return m_earlier.size(); }

    // Appends one successful translation and makes it durable before returning. After the
    // first failed write the journal stops writing; false then and afterwards.
    bool append(const QString& sentText, const QString& translation);
    // Whether entries are still being kept; false when busy, unwritable, or after a failed write.
    bool writable() const { return m_file.isOpen() && m_writable; }
    // The reason of the last failure to read or write, for the log.
    QString problem() const { return m_problem; }
    // The path of the journal file once open() has keyed it.
    QString filePath() const { return m_path; }

    // Whether it holds no translation at all, neither of earlier runs nor of this one.
    bool holdsNothing() const { return m_earlier.isEmpty() && m_appended == 0; }

    // Deletes the journal: its translations are in a saved copy and nothing is left to resume.
    void discard();
    // Closes the file and releases the lock; the destructor does so too.
    void close();

    // Deletes the journals in folder that were not used for maxAge and are not in use.
    // Returns how many were deleted.
    static int removeUnused(const QString& folder, std::chrono::hours maxAge);
    static constexpr std::chrono::hours unusedLifetime{24 * 30};

    // The bytes of one entry as appended, for tools that assemble journals in bulk.
    static QByteArray encodeEntry(const QString& sentText, const QString& to,
                                  const QString& translation);

private:
    bool prepareFolder();
    Found load();
    bool startAfresh();
    void fail(const QString& reason);

    QString m_folder;
    QString m_path;
    QString m_to;
    QByteArray m_key;
    QFile m_file;
    std::unique_ptr<QLockFile> m_lock;
    QHash<QString, QString> m_earlier;
    bool m_writable = false;
    int m_appended = 0;
    QString m_problem;
};
