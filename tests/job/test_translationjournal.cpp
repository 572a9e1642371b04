/*
 * Exercises a journal on disk that carries the translations of one run over to a later run on the
 * same document, language and working folder. The tests follow a common path: fill a journal, let
 * go of it, sometimes change its file or its surroundings, then open it again and compare what
 * open() reports, what can be found and whether appending still works. Each journal object holds a
 * lock from open() until close(), discard() or its end, so the order and scope of the objects
 * decide between Found::Entries and Found::Busy. The files lie below a temporary folder that is
 * new for each test.
 */
#include "job/TranslationJournal.h"
#include "support/SystemProbe.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using Found = TranslationJournal::Found;
// Lets Found travel through QVariant, which the data table needs for its "found" column and QFETCH
// for reading it back. The macro has to stand at global scope with the full type name.
Q_DECLARE_METATYPE(TranslationJournal::Found)

using SystemProbe::modeOf;
using SystemProbe::readFile;

namespace {

const QString to = QStringLiteral("en");

// WriteOnly on its own truncates, so writing a shortened journal leaves no tail of the longer one
// behind.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

// Qt Test runs the private slots as tests and feeds a test once for each row of the slot with the
// same name and "_data". Plain private methods are helpers and are not run.
class TestTranslationJournal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test and before each data row, so no row sees the journals of another.
    void init();

    void earlierEntriesAreFoundOnTheNextOpen();
    void keyedByDocumentBytesLanguageAndFolder_data();
    void keyedByDocumentBytesLanguageAndFolder();
    void damageKeepsTheReadableEntries_data();
    void damageKeepsTheReadableEntries();
    void unreadableJournalIsIgnored();
    void stopWhileKeyingReadsAndWritesNothing();
    void secondInstanceIsKeptOut();
    void discardDeletesTheJournal();
    void filesAreTheOwnersAlone();
    void unwritableFolderCostsOnlyTheWrites();
    void failedWriteStopsWritingAndKeepsEarlierEntries();
    void removeUnusedDeletesOnlyOldIdleJournals();

private:
    // Not created by init(): open() has to make the missing levels itself, and a test can put a
    // plain file at "cache" to prevent that.
    QString folder() const { return m_dir->filePath(QStringLiteral("cache/journals")); }
    QString work() const { return m_dir->path(); }
    QString document() const { return m_dir->filePath(QStringLiteral("doc.docx")); }
    // A journal holding "one" and "two" from an earlier run; returns its path.
    QString journalOfTwo();

    // Assigning the next folder destroys the previous one, and QTemporaryDir deletes its contents
    // with it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestTranslationJournal::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // These bytes are part of the journal's key. The row "same document, language and folder"
    // repeats them literally, so both places must change together.
    QVERIFY(writeFile(document(), "PK\3\4 the bytes of a document"));
}

// An empty result means that some step failed. The local journal ends at the return, which gives
// up its lock; callers depend on that to open the same journal without getting Found::Busy.
QString TestTranslationJournal::journalOfTwo() {
    TranslationJournal journal(folder());
    // Expects a folder without a journal for this key, so a second call within one test would
    // return an empty path.
    if (journal.open(readFile(document()), to, work()) != Found::Nothing || !journal.writable())
        return {};
    if (!journal.append(QStringLiteral("one"), QStringLiteral("eins")) ||
        !journal.append(QStringLiteral("two"), QStringLiteral("zwei")))
        return {};
    return journal.filePath();
}

void TestTranslationJournal::earlierEntriesAreFoundOnTheNextOpen() {
    TranslationJournal first(folder());
    QCOMPARE(first.open(readFile(document()), to, work()), Found::Nothing);
    QVERIFY(first.writable());
    const QString chinese = QStringLiteral("第一段，含有“引号”和换行后的文字");
    QVERIFY(first.append(chinese, QStringLiteral("The first paragraph")));
    QVERIFY(first.append(QStringLiteral("two"), QStringLiteral("zwei")));
    QVERIFY(first.append(QStringLiteral("two"), QStringLiteral("deux"))); // the later one wins
    QVERIFY(first.append(QStringLiteral("empty translation"), QString()));
    // What this run appended is not looked up during it.
    QCOMPARE(first.find(QStringLiteral("two")), nullptr);
    // The object lives until the end of the test, so without this call its lock would still be
    // held when the second one opens.
    first.close();

    TranslationJournal second(folder());
    QCOMPARE(second.open(readFile(document()), to, work()), Found::Entries);
    // Four appends give three entries, because the two for "two" share one source text and count
    // once.
    QCOMPARE(second.earlierEntries(), 3);
    // find() returns a null pointer for an unknown text, so this check has to come before the
    // dereference below.
    QVERIFY(second.find(chinese));
    QCOMPARE(*second.find(chinese), QStringLiteral("The first paragraph"));
    QCOMPARE(*second.find(QStringLiteral("two")), QStringLiteral("deux"));
    // An empty translation is still an entry: the pointer is not null although the string it
    // points to is empty. This keeps it apart from "three", which was never appended.
    QVERIFY(second.find(QStringLiteral("empty translation")));
    QCOMPARE(second.find(QStringLiteral("three")), nullptr);
}

void TestTranslationJournal::keyedByDocumentBytesLanguageAndFolder_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("workSubfolder");
    QTest::addColumn<bool>("reused");

    // Has to equal what init() writes, or the first row would find nothing to reuse.
    const QByteArray same = "PK\3\4 the bytes of a document";
    QTest::newRow("same document, language and folder") << same << to << QString() << true;
    QTest::newRow("one byte changed")
        << QByteArray("PK\3\4 the bytes of a documenT") << to << QString() << false;
    QTest::newRow("another language") << same << QStringLiteral("jp") << QString() << false;
    QTest::newRow("another working folder") << same << to << QStringLiteral("elsewhere") << false;
}

// The journal of two stays in the folder throughout, so a row that expects Found::Nothing shows
// that a changed key part selects another journal rather than reusing or damaging this one. The
// fetched variable named document hides the method of that name.
void TestTranslationJournal::keyedByDocumentBytesLanguageAndFolder() {
    QFETCH(QByteArray, document);
    QFETCH(QString, language);
    QFETCH(QString, workSubfolder);
    QFETCH(bool, reused);
    QVERIFY(!journalOfTwo().isEmpty());

    // Another path for the document: only its bytes count.
    const QString copy = m_dir->filePath(QStringLiteral("copy of doc.docx"));
    QVERIFY(writeFile(copy, document));
    QString folderOfRun = work();
    if (!workSubfolder.isEmpty()) {
        folderOfRun = m_dir->filePath(workSubfolder);
        QVERIFY(QDir().mkpath(folderOfRun));
    }
    TranslationJournal journal(folder());
    // For "another language" the bytes and folder still match, yet one differing part is enough:
    // the result is Found::Nothing with 0 entries instead of 2.
    QCOMPARE(journal.open(readFile(copy), language, folderOfRun),
             reused ? Found::Entries : Found::Nothing);
    QCOMPARE(journal.earlierEntries(), reused ? 2 : 0);
}

// The expected count is the number of entries that can be read before the first damaged place.
// Offsets count from the start of the file for flipAt and from the end of the entries for
// flipFromEnd.
void TestTranslationJournal::damageKeepsTheReadableEntries_data() {
    QTest::addColumn<int>("cutBytes");      // taken off the end of the file
    QTest::addColumn<int>("flipFromEnd");   // a byte inverted this far from the end, 0 for none
    QTest::addColumn<QByteArray>("suffix"); // appended after the entries
    QTest::addColumn<int>("flipAt");        // a byte inverted at this offset, -1 for none
    QTest::addColumn<Found>("found");
    QTest::addColumn<int>("entries");

    // "zwei" takes four bytes at the end of the file, so a cut of 2 leaves half of it: "two" is
    // lost and "one" remains.
    QTest::newRow("torn inside the last translation")
        << 2 << 0 << QByteArray() << -1 << Found::Damaged << 1;
    // A cut of 20 goes beyond the four bytes of "zwei" into what is stored before them.
    QTest::newRow("torn inside the last frame")
        << 20 << 0 << QByteArray() << -1 << Found::Damaged << 1;
    QTest::newRow("a bit gone in the last translation")
        << 0 << 1 << QByteArray() << -1 << Found::Damaged << 1;
    // The explicit size of 25 covers the leading byte and the 24 characters after it.
    QTest::newRow("garbage after the entries")
        << 0 << 0 << QByteArray("\x07garbage that is no entry", 25) << -1 << Found::Damaged << 2;
    // Read as a little-endian number these four bytes are 2147483647. Reading must not trust such
    // a length, neither to allocate nor to skip ahead.
    QTest::newRow("a length far past the end")
        << 0 << 0 << QByteArray("\xff\xff\xff\x7f", 4) << -1 << Found::Damaged << 2;
    // The second entry is intact but lies behind the damage, and reading does not pick up again
    // after a bad entry, hence 0 and not 1.
    QTest::newRow("damage in the first entry")
        << 0 << 0 << QByteArray() << 50 << Found::Damaged << 0;
    QTest::newRow("another format version")
        << 0 << 0 << QByteArray() << 8 << Found::OtherFormat << 0;
    QTest::newRow("not a journal at all") << 0 << 0 << QByteArray() << 0 << Found::OtherFormat << 0;
}

// Damages a closed journal, appends to it through one object and reads it back through another.
// The second open must report Found::Entries in every row, so the first has to leave a whole file
// behind, even where it found another format.
void TestTranslationJournal::damageKeepsTheReadableEntries() {
    QFETCH(int, cutBytes);
    QFETCH(int, flipFromEnd);
    QFETCH(QByteArray, suffix);
    QFETCH(int, flipAt);
    QFETCH(Found, found);
    QFETCH(int, entries);

    const QString path = journalOfTwo();
    QVERIFY(!path.isEmpty());
    QByteArray bytes = readFile(path);
    // The order matters: cutting and flipping count from the end of the real entries, so the
    // suffix may be added only afterwards. A flip inverts all eight bits, so the byte is certain
    // to change.
    bytes.chop(cutBytes);
    if (flipFromEnd > 0)
        bytes[bytes.size() - flipFromEnd] = char(~bytes[bytes.size() - flipFromEnd]);
    if (flipAt >= 0)
        bytes[flipAt] = char(~bytes[flipAt]);
    bytes += suffix;
    QVERIFY(writeFile(path, bytes));

    {
        // The inner block ends this journal, and with it the lock, before the next one opens the
        // same file.
        TranslationJournal journal(folder());
        QCOMPARE(journal.open(readFile(document()), to, work()), found);
        QCOMPARE(journal.earlierEntries(), entries);
        QVERIFY(journal.writable());
        QVERIFY(journal.append(QStringLiteral("three"), QStringLiteral("drei")));
    }
    // What was appended after the damage is readable: the damage was cut away first.
    TranslationJournal again(folder());
    QCOMPARE(again.open(readFile(document()), to, work()), Found::Entries);
    // With the first entry damaged this is 0 + 1: only "three" is left, and the old "two" was
    // dropped with the damage.
    QCOMPARE(again.earlierEntries(), entries + 1);
    QCOMPARE(*again.find(QStringLiteral("three")), QStringLiteral("drei"));
}

void TestTranslationJournal::unreadableJournalIsIgnored() {
    const QString path = journalOfTwo();
    QVERIFY(QFile::remove(path));
    // The folder takes the exact name of the removed file, so open() meets it where it expects the
    // journal.
    QVERIFY(QDir().mkpath(path)); // a folder in the journal's place cannot be read as one
    TranslationJournal journal(folder());
    QCOMPARE(journal.open(readFile(document()), to, work()), Found::Unreadable);
    QCOMPARE(journal.earlierEntries(), 0);
    QVERIFY(!journal.writable());
    QVERIFY(!journal.problem().isEmpty());
    // Appending without a writable journal returns false and needs no check by the caller
    // beforehand.
    QVERIFY(!journal.append(QStringLiteral("a"), QStringLiteral("b")));
}

// A stop during the digest of a large package leaves the earlier journal as it was.
void TestTranslationJournal::stopWhileKeyingReadsAndWritesNothing() {
    const QString path = journalOfTwo();
    const QByteArray before = readFile(path);
    // Set before open() starts, so the outcome does not depend on timing.
    const std::atomic_bool stop{true};
    TranslationJournal journal(folder());
    QCOMPARE(journal.open(readFile(document()), to, work(), &stop), Found::Unreadable);
    QCOMPARE(journal.earlierEntries(), 0);
    QVERIFY(!journal.writable());
    QVERIFY(!journal.append(QStringLiteral("a"), QStringLiteral("b")));
    // Compares the bytes and not just the existence, since a header written anew or a cut-off tail
    // would also break the promise to a later run.
    QCOMPARE(readFile(path), before);
}

// Both objects live in one process, so the lock has to work between two objects and not only
// between two programs.
void TestTranslationJournal::secondInstanceIsKeptOut() {
    QVERIFY(!journalOfTwo().isEmpty());
    TranslationJournal first(folder());
    QCOMPARE(first.open(readFile(document()), to, work()), Found::Entries);
    TranslationJournal second(folder());
    QCOMPARE(second.open(readFile(document()), to, work()), Found::Busy);
    QVERIFY(!second.writable());
    QCOMPARE(second.earlierEntries(), 0);
    second.discard(); // not the holder: must not delete
    QVERIFY(QFile::exists(first.filePath()));
    QVERIFY(first.append(QStringLiteral("three"), QStringLiteral("drei")));

    first.close();
    // An object that was turned away with Found::Busy may try again. It then reads the file afresh
    // and sees 2 + 1 = 3 entries, including the one appended while it was kept out.
    QCOMPARE(second.open(readFile(document()), to, work()), Found::Entries);
    QCOMPARE(second.earlierEntries(), 3);
}

void TestTranslationJournal::discardDeletesTheJournal() {
    QVERIFY(!journalOfTwo().isEmpty());
    TranslationJournal journal(folder());
    QCOMPARE(journal.open(readFile(document()), to, work()), Found::Entries);
    journal.discard();
    QVERIFY(!journal.writable());
    // Hidden files are listed too, so a lock file left behind would show up here.
    QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    TranslationJournal again(folder());
    QCOMPARE(again.open(readFile(document()), to, work()), Found::Nothing);
}

void TestTranslationJournal::filesAreTheOwnersAlone() {
    // A mask of 022 would let new files come out as 0644 and folders as 0755, so the modes checked
    // below must have been set on purpose. The mask belongs to the whole process and is put back
    // once the files exist.
    const mode_t oldMask = ::umask(022);
    QVERIFY(QDir().mkpath(folder()));
    // Starts from a folder that others can read, because open() has to tighten an existing folder
    // and not only create new ones with the right mode.
    QCOMPARE(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    TranslationJournal journal(folder());
    QCOMPARE(journal.open(readFile(document()), to, work()), Found::Nothing);
    QVERIFY(journal.append(QStringLiteral("a"), QStringLiteral("b")));
    ::umask(oldMask);

    QCOMPARE(modeOf(folder()), mode_t(0700));
    const QStringList files = QDir(folder()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files.size(), 2); // the journal and its lock
    for (const QString& name : files)
        QCOMPARE(modeOf(QDir(folder()).filePath(name)), mode_t(0600));
}

void TestTranslationJournal::unwritableFolderCostsOnlyTheWrites() {
    // A file where the cache folder should be: nothing can be created below it.
    QVERIFY(writeFile(m_dir->filePath(QStringLiteral("cache")), "in the way"));
    TranslationJournal journal(folder());
    // Reported as Found::Nothing and not as an error of reading, so a run can go on without a
    // journal; problem() carries the reason.
    QCOMPARE(journal.open(readFile(document()), to, work()), Found::Nothing);
    QVERIFY(!journal.writable());
    QVERIFY(!journal.problem().isEmpty());
    QVERIFY(!journal.append(QStringLiteral("a"), QStringLiteral("b")));
    journal.discard();
}

// Leaves 40 bytes of room and appends 200 characters, which cannot fit. The results are kept in
// variables and checked after the limit is lifted, because a failed check returns at once and
// would leave the whole process under the limit.
void TestTranslationJournal::failedWriteStopsWritingAndKeepsEarlierEntries() {
    // A file size limit stands in for a full disk: writes past it fail with EFBIG.
    const QString path = journalOfTwo();
    QVERIFY(!path.isEmpty());
    TranslationJournal journal(folder());
    QCOMPARE(journal.open(readFile(document()), to, work()), Found::Entries);

    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Only when it is ignored does the write return an error
    // that the journal can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    // Only the soft limit is lowered. The hard limit stays, so the saved value can be restored
    // without special rights.
    tight.rlim_cur = rlim_t(QFileInfo(path).size() + 40);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool first = journal.append(QStringLiteral("three"), QString(200, QLatin1Char('x')));
    const bool second = journal.append(QStringLiteral("four"), QStringLiteral("vier"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!first);
    QVERIFY(!second); // no further attempt once a write failed
    QVERIFY(!journal.writable());
    QVERIFY(!journal.problem().isEmpty());
    journal.close();

    TranslationJournal again(folder());
    const Found found = again.open(readFile(document()), to, work());
    // Up to 40 bytes of the failed entry may have reached the file. Depending on whether they were
    // removed, the next open sees a clean end or damage; the two earlier entries must be there in
    // both cases.
    QVERIFY(found == Found::Entries || found == Found::Damaged);
    QCOMPARE(again.earlierEntries(), 2);
}

// Sets up three journals that differ in age and use: one old and closed, one new and closed, one
// old but still open. Only the first may go, which is the 1 that removeUnused() returns.
void TestTranslationJournal::removeUnusedDeletesOnlyOldIdleJournals() {
    const QString old = journalOfTwo();
    QVERIFY(!old.isEmpty());
    const QString otherDocument = m_dir->filePath(QStringLiteral("other.docx"));
    QVERIFY(writeFile(otherDocument, "another document"));
    TranslationJournal recent(folder());
    QCOMPARE(recent.open(readFile(otherDocument), to, work()), Found::Nothing);
    // Closed, so that its age alone protects it and not a lock.
    recent.close();
    const QString thirdDocument = m_dir->filePath(QStringLiteral("third.docx"));
    QVERIFY(writeFile(thirdDocument, "a document in use"));
    TranslationJournal inUse(folder());
    QCOMPARE(inUse.open(readFile(thirdDocument), to, work()), Found::Nothing);

    const QDateTime longAgo = QDateTime::currentDateTimeUtc().addDays(-31);
    // The journal in use is aged as well, so nothing but its lock can keep it from being deleted.
    for (const QString& path : {old, inUse.filePath()}) {
        QFile f(path);
        // ReadWrite keeps the contents, where WriteOnly would empty the journal. The file has to
        // be open for setFileTime() to work.
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(longAgo, QFileDevice::FileModificationTime));
    }

    QCOMPARE(TranslationJournal::removeUnused(folder(), TranslationJournal::unusedLifetime), 1);
    QVERIFY(!QFile::exists(old));
    QVERIFY(QFile::exists(recent.filePath()));
    QVERIFY(QFile::exists(inUse.filePath()));
    QVERIFY(inUse.append(QStringLiteral("a"), QStringLiteral("b")));
    // A folder that does not exist has nothing to remove.
    QCOMPARE(TranslationJournal::removeUnused(m_dir->filePath(QStringLiteral("none")),
                                              TranslationJournal::unusedLifetime),
             0);
}

// Runs the tests with a QCoreApplication, so they need no display. The .moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestTranslationJournal)
#include "test_translationjournal.moc"
