#include "job/FailureText.h"
#include "memory/JournalImport.h"
#include "memory/MemorySchema.h"
#include "memory/TranslationMemory.h"
#include "support/SystemProbe.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using SystemProbe::modeOf;
using SystemProbe::readFile;
namespace Column = MemorySchema::Column;

namespace {

// The memory's notices as the log says them.
QStringList noticeLines(TranslationMemory& memory) {
    // Taking the notices also empties the memory's list, which the tests rely on: a second call
    // that returns an empty list shows that nothing was reported twice.
    QStringList lines;
    for (const Failure& notice : memory.takeNotices())
        lines << FailureText::of(notice);
    return lines;
}

} // namespace

namespace {

// The addresses serve here as parts of a key. Entries stored under one must not be found under the
// other, though text and target agree. The child processes of the race test have to store under
// this same service and target, because the test looks their entries up with these constants.
const QString service = QStringLiteral("https://fanyi-api.baidu.com:443");
const QString other = QStringLiteral("http://127.0.0.1:8765");
const QString en = QStringLiteral("en");

// Replaces the whole content of an existing file. A short write counts as failure, so a test does
// not go on with half of its planted bytes.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The byte order is fixed as little-endian whatever the host, because the journal is a file
// format: 1 becomes 01 00 00 00.
void appendU32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// A journal of the previous version, written from its documented layout.
QByteArray oldJournal(const QVector<QStringList>& entries) {
    QByteArray out = QByteArrayLiteral("DOCXTRJ\n");
    appendU32(out, 1);
    out += QByteArray(32, '\x11'); // the key: a digest of document, target and folder
    for (const QStringList& e : entries) {
        const QByteArray source = e[0].toUtf8(), code = e[1].toUtf8(), target = e[2].toUtf8();
        // A record is the payload's length, the first 8 bytes of the payload's MD5, then the
        // payload. Inside it the source has a four-byte length and the language code a one-byte
        // length, while the translation has none and runs to the end. For "Alpha", "en", "[en]
        // Alpha" the payload is 4 + 5 + 1 + 2 + 10 = 22 bytes and the record 4 + 8 + 22 = 34.
        QByteArray payload;
        appendU32(payload, quint32(source.size()));
        payload += source;
        payload += char(code.size());
        payload += code;
        payload += target;
        appendU32(out, quint32(payload.size()));
        out += QCryptographicHash::hash(payload, QCryptographicHash::Md5).left(8);
        out += payload;
    }
    return out;
}

// QCOMPARE wants the same type on both sides, and find() is compared as an optional, so expected
// texts are wrapped here. Reading them as UTF-8 keeps literals outside ASCII intact.
std::optional<QString> some(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the rows for the slot of
// the same name without that ending, which then runs once per row. A new test therefore has to be
// declared among these slots, and its data slot must match its name exactly.
class TestTranslationMemory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each test and before each of its rows, so no row sees files left
    // by another.
    void init();

    void keptTranslationsAreFoundByServiceTargetAndExactText_data();
    void keptTranslationsAreFoundByServiceTargetAndExactText();
    void failuresAreNeverKept();
    void filesAreTheUsersAlone_data();
    void filesAreTheUsersAlone();
    void pathsThatCannotBeTrustedAreNotOpened_data();
    void pathsThatCannotBeTrustedAreNotOpened();
    void damagedFileIsMovedAside_data();
    void damagedFileIsMovedAside();
    void twoConnectionsReadAndWrite();
    void twoProcessesCreatingOneMemoryBothKeepIt();
    void entriesUnusedForAYearAreRemoved();
    void removalGoesInStepsOthersCanStoreBetween();
    void removedEntriesGiveTheirSpaceBack_data();
    void removedEntriesGiveTheirSpaceBack();
    void otherColumnsAreRefusedWithTheStatementsError();
    void olderFileIsBroughtUpToDate_data();
    void olderFileIsBroughtUpToDate();
    void newerFileIsLeftAlone();
    void oldJournalsAreImportedOnce_data();
    void oldJournalsAreImportedOnce();

private:
    // Only the path is built here; nothing is created. Several tests depend on the folder not
    // existing until the memory or the test itself makes it.
    QString folder() const { return m_dir->filePath(QStringLiteral("data/Velquen/app")); }
    QString file() const { return QDir(folder()).filePath(TranslationMemory::fileName()); }
    // A memory with "one" and "two" kept for English under service; closed again.
    bool memoryOfTwo();
    // Runs SQL statements on the file behind the memory's back, on one connection.
    bool rawExec(const QString& sql) { return rawExec(QStringList{sql}); }
    bool rawExec(const QStringList& statements);
    // The value of a pragma of the file, read behind the memory's back.
    qint64 rawPragma(const QString& name);
    // A memory of count entries of about 2 KiB each, none used for more than a year; closed.
    bool memoryOfOld(int count);

    // Owns the folder on disk: replacing or destroying the object deletes the folder with all that
    // the test put there.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestTranslationMemory::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

bool TestTranslationMemory::memoryOfTwo() {
    TranslationMemory memory(folder());
    // The && chain stops at the first failure, and the local memory is destroyed on return, which
    // closes the file before the caller damages, ages or reopens it.
    return memory.open() && memory.store({service, en, QStringLiteral("one")}, "[en] one") &&
           memory.store({service, en, QStringLiteral("two")}, "[en] two");
}

bool TestTranslationMemory::rawExec(const QStringList& statements) {
    bool ok = false;
    {
        // The inner block is needed: the QSqlDatabase handle and its queries must be gone before
        // removeDatabase(), or Qt warns that the connection is still in use. rawPragma() uses the
        // same connection name, so each helper has to remove it before the other runs. After a
        // failed statement the remaining ones are skipped.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "raw");
        db.setDatabaseName(file());
        ok = db.open();
        for (const QString& sql : statements)
            ok = ok && QSqlQuery(db).exec(sql);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    return ok;
}

qint64 TestTranslationMemory::rawPragma(const QString& name) {
    qint64 value = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "raw");
        db.setDatabaseName(file());
        QSqlQuery q(db);
        if (db.open() && q.exec(QStringLiteral("PRAGMA ") + name) && q.next())
            value = q.value(0).toLongLong();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    return value;
}

bool TestTranslationMemory::memoryOfOld(int count) {
    {
        TranslationMemory memory(folder());
        QVector<TranslationMemory::Entry> entries;
        for (int i = 0; i < count; ++i) {
            // The number in front keeps the texts, and so the keys, distinct. The padding is
            // stored twice, in the text and again in the translation, so 1500 entries hold about 6
            // million characters.
            const QString text = QStringLiteral("%1 ").arg(i) + QString(2000, QLatin1Char('x'));
            entries.append({{service, en, text}, "[en] " + text});
        }
        if (!memory.open() || memory.storeAll(entries) != count)
            return false;
    }
    // 366 days are 31,622,400 seconds, one day more than a common year, so the entries lie clearly
    // beyond the limit and not on its edge. The block above has closed the memory before the raw
    // statement changes the times.
    const qint64 longAgo = QDateTime::currentSecsSinceEpoch() - 366 * 24 * 3600;
    return rawExec(QStringLiteral("UPDATE %1 SET %2 = %3")
                       .arg(MemorySchema::table, Column::used, QString::number(longAgo)));
}

void TestTranslationMemory::keptTranslationsAreFoundByServiceTargetAndExactText_data() {
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    // The first row is the one hit. Each other row changes a single part of its key, so a wrong
    // hit tells which part the lookup ignored or normalised, such as letter case or a trailing
    // space.
    QTest::newRow("same service, target and text") << service << en << "one" << true;
    QTest::newRow("another target") << service << "jp"
                                    << "one" << false;
    QTest::newRow("another service") << other << en << "one" << false;
    QTest::newRow("another case") << service << en << "One" << false;
    QTest::newRow("a space more") << service << en << "one " << false;
    QTest::newRow("a text never sent") << service << en << "three" << false;
}

void TestTranslationMemory::keptTranslationsAreFoundByServiceTargetAndExactText() {
    // The fetched variables hide the constants of the same name, which is why the later store and
    // lookup write ::service: they must use the constant even in the row that fetched another
    // service.
    QFETCH(QString, service);
    QFETCH(QString, target);
    QFETCH(QString, text);
    QFETCH(bool, found);
    QVERIFY(memoryOfTwo());
    TranslationMemory memory(folder());
    QVERIFY(memory.open());
    QCOMPARE(noticeLines(memory), QStringList());
    QCOMPARE(memory.find({service, target, text}),
             found ? std::optional<QString>("[en] " + text) : std::nullopt);
    // A later store of the same text replaces the translation.
    QVERIFY(memory.store({::service, en, QStringLiteral("one")}, QStringLiteral("[en] one!")));
    QCOMPARE(memory.find({::service, en, QStringLiteral("one")}), some("[en] one!"));
}

void TestTranslationMemory::failuresAreNeverKept() {
    TranslationMemory memory(folder());
    QVERIFY(memory.open());
    // Both the word "error" and a null string have to be turned down with false, and the lookup
    // below shows that neither left an entry behind. Otherwise a failed translation would later be
    // served as if it were a real one.
    QVERIFY(!memory.store({service, en, QStringLiteral("lost")}, QStringLiteral("error")));
    QVERIFY(!memory.store({service, en, QStringLiteral("lost")}, QString()));
    QCOMPARE(memory.find({service, en, QStringLiteral("lost")}), std::nullopt);
    QVERIFY(memory.storing()); // refusing the placeholder is no failure to write
}

void TestTranslationMemory::filesAreTheUsersAlone_data() {
    QTest::addColumn<mode_t>("folderMode"); // 0: no folder yet
    QTest::addColumn<mode_t>("fileMode");   // 0: no file yet
    QTest::newRow("new") << mode_t(0) << mode_t(0);
    QTest::newRow("a loose folder is made private") << mode_t(0777) << mode_t(0);
    QTest::newRow("a loose file is made private") << mode_t(0700) << mode_t(0666);
}

void TestTranslationMemory::filesAreTheUsersAlone() {
    QFETCH(mode_t, folderMode);
    QFETCH(mode_t, fileMode);
    // The mode is set with chmod after the folder exists because mkpath() is subject to the umask,
    // which could quietly take away the loose bits the row is about.
    if (folderMode != 0) {
        QVERIFY(QDir().mkpath(folder()));
        QCOMPARE(::chmod(QFile::encodeName(folder()).constData(), folderMode), 0);
    }
    if (fileMode != 0) {
        QVERIFY(memoryOfTwo());
        QCOMPARE(::chmod(QFile::encodeName(file()).constData(), fileMode), 0);
    }
    TranslationMemory memory(folder());
    QVERIFY(memory.open());
    QVERIFY(memory.store({service, en, QStringLiteral("three")}, QStringLiteral("[en] three")));
    QCOMPARE(modeOf(folder()), mode_t(0700));
    // While it is open, its log and index files are there too.
    const QStringList files = QDir(folder()).entryList(QDir::Files | QDir::Hidden);
    // These are the database, its -wal log and its -shm index. The count is checked first because
    // the loop alone would also pass if one of the files were not there to be examined.
    QCOMPARE(files.size(), 3);
    for (const QString& name : files)
        QCOMPARE(modeOf(QDir(folder()).filePath(name)), mode_t(0600));
}

void TestTranslationMemory::pathsThatCannotBeTrustedAreNotOpened_data() {
    // The word before the dash names the path that gets the obstacle: the database file, its log
    // or the folder. The word after it names the kind. The setup below tests these prefixes and
    // the ending "foreign", so a new row has to follow the pattern.
    QTest::addColumn<QString>("plant");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a link at the file") << "file-link"
                                        << "是一个链接";
    QTest::newRow("a hard link at the file") << "file-hardlink"
                                             << "是一个链接";
    QTest::newRow("a link at its log") << "wal-link"
                                       << "是一个链接";
    QTest::newRow("a FIFO at the file") << "file-fifo"
                                        << "不是普通文件";
    QTest::newRow("a FIFO at its log") << "wal-fifo"
                                       << "不是普通文件";
    QTest::newRow("a folder at the file") << "file-folder"
                                          << "不是普通文件";
    QTest::newRow("a link as the folder") << "folder-link"
                                          << "是一个链接";
    QTest::newRow("a file as the folder") << "folder-file"
                                          << "不是文件夹";
    QTest::newRow("someone else's file") << "file-foreign"
                                         << "不属于当前用户";
    QTest::newRow("someone else's folder") << "folder-foreign"
                                           << "不属于当前用户";
}

void TestTranslationMemory::pathsThatCannotBeTrustedAreNotOpened() {
    QFETCH(QString, plant);
    QFETCH(QString, reason);
    if (plant.endsWith(QLatin1String("foreign")) && ::geteuid() != 0)
        QSKIP("giving a file to another user takes root");
    const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
    const QByteArray elsewhereBytes = "the user's other file, never to be touched";
    QVERIFY(writeFile(elsewhere, elsewhereBytes));
    const QByteArray f = QFile::encodeName(file());
    const QByteArray wal = QFile::encodeName(file() + "-wal");
    const QByteArray dir = QFile::encodeName(folder());
    // Only the parent is made for every row. The rows that put a link or a plain file in the
    // folder's place need that path to be free, while the others need the real folder to plant
    // something inside it.
    QVERIFY(QDir().mkpath(QFileInfo(folder()).absolutePath()));
    if (plant.startsWith(QLatin1String("file-")) || plant.startsWith(QLatin1String("wal-")) ||
        plant == QLatin1String("folder-foreign"))
        QVERIFY(QDir().mkpath(folder()));
    if (plant == "file-link")
        QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(), f.constData()), 0);
    else if (plant == "file-hardlink")
        QCOMPARE(::link(QFile::encodeName(elsewhere).constData(), f.constData()), 0);
    else if (plant == "wal-link")
        QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(), wal.constData()), 0);
    else if (plant == "file-fifo")
        QCOMPARE(::mkfifo(f.constData(), 0600), 0);
    else if (plant == "wal-fifo")
        QCOMPARE(::mkfifo(wal.constData(), 0600), 0);
    else if (plant == "file-folder")
        QVERIFY(QDir().mkpath(file()));
    else if (plant == "folder-link")
        QCOMPARE(::symlink(QFile::encodeName(m_dir->path()).constData(), dir.constData()), 0);
    else if (plant == "folder-file")
        QVERIFY(writeFile(folder(), "x"));
    else if (plant == "file-foreign")
        QVERIFY(memoryOfTwo() && ::chown(f.constData(), 65534, 65534) == 0);
    else if (plant == "folder-foreign")
        QCOMPARE(::chown(dir.constData(), 65534, 65534), 0);

    TranslationMemory memory(folder());
    QVERIFY(!memory.open()); // returns at once, also with a FIFO that no one writes to
    QVERIFY(!memory.isOpen());
    const QStringList notices = noticeLines(memory);
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices[0].contains(reason), qPrintable(notices[0]));
    QVERIFY(notices[0].startsWith(QStringLiteral("无法使用翻译记忆")));
    // After a refused opening the object stays usable: lookups find nothing and stores return
    // false, so a caller need not treat it specially. Neither call may add a second notice.
    QCOMPARE(memory.find({service, en, QStringLiteral("one")}), std::nullopt);
    QVERIFY(!memory.store({service, en, QStringLiteral("one")}, QStringLiteral("[en] one")));
    QCOMPARE(noticeLines(memory), QStringList()); // said once
    QCOMPARE(readFile(elsewhere), elsewhereBytes);
}

void TestTranslationMemory::damagedFileIsMovedAside_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("atOpen"); // else found by the first lookup
    QTest::newRow("not a database") << "garbage" << true;
    QTest::newRow("another program's SQLite file") << "foreign-schema" << true;
    QTest::newRow("corrupt pages") << "pages" << false;
}

void TestTranslationMemory::damagedFileIsMovedAside() {
    QFETCH(QString, damage);
    QFETCH(bool, atOpen);
    QVERIFY(memoryOfTwo());
    if (damage == "garbage") {
        // One repeated byte gives a file without SQLite's header, so it can't be opened as a
        // database at all.
        QVERIFY(writeFile(file(), QByteArray(8192, '\x5a')));
    } else if (damage == "foreign-schema") {
        QVERIFY(QFile::remove(file()));
        // With the old file removed, this creates a valid database that merely lacks the memory's
        // table and identification. It has to be told apart by its content, as SQLite itself finds
        // nothing wrong with it.
        QVERIFY(rawExec(QStringLiteral("CREATE TABLE notes (body TEXT)")));
    } else {
        // The header and the schema stay; the table's pages become noise.
        QByteArray bytes = readFile(file());
        // There must be at least two further blocks of 4096 bytes after the first one, or the loop
        // would have little to spoil. The noise is computed, so every run damages the file alike:
        // at 4096 the byte is a5, at 4097 it is a5 xor 07, which is a2.
        QVERIFY(bytes.size() >= 3 * 4096);
        for (int i = 4096; i < bytes.size(); ++i)
            bytes[i] = char(0xa5 ^ (i * 7));
        QVERIFY(writeFile(file(), bytes));
    }
    // Read after the damage, to compare with the file set aside at the end: it has to be kept byte
    // for byte, not repaired or rewritten.
    const QByteArray damagedBytes = readFile(file());

    TranslationMemory memory(folder());
    QVERIFY(memory.open());
    QCOMPARE(noticeLines(memory).size(), atOpen ? 1 : 0);
    // In the "pages" row the opening succeeds and this lookup is the first to meet the noise. It
    // has to answer with a miss, move the file aside and leave one notice, all within the call.
    QCOMPARE(memory.find({service, en, QStringLiteral("one")}), std::nullopt);
    if (!atOpen)
        QCOMPARE(noticeLines(memory).size(), 1);
    // A fresh memory works on.
    QVERIFY(memory.storing());
    QVERIFY(memory.store({service, en, QStringLiteral("one")}, QStringLiteral("[en] one")));
    QCOMPARE(memory.find({service, en, QStringLiteral("one")}), some("[en] one"));
    QCOMPARE(noticeLines(memory), QStringList());

    // The damaged file is kept, dated, beside the new one.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    const QStringList aside = QDir(folder()).entryList(
        {QStringLiteral("translation-memory-damaged-%1-*.sqlite").arg(today)}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readFile(QDir(folder()).filePath(aside[0])), damagedBytes);
}

void TestTranslationMemory::twoConnectionsReadAndWrite() {
    TranslationMemory first(folder());
    TranslationMemory second(folder());
    QVERIFY(first.open());
    QVERIFY(second.open());
    for (int i = 0; i < 20; ++i) {
        // The roles alternate: for i = 0 the second memory writes and the first reads, for i = 1
        // the other way round. Each store must be visible to the other connection at once, and
        // neither may lock the other out.
        TranslationMemory& writer = i % 2 ? first : second;
        TranslationMemory& reader = i % 2 ? second : first;
        const QString text = QStringLiteral("text %1").arg(i);
        QVERIFY(writer.store({service, en, text}, "[en] " + text));
        QCOMPARE(reader.find({service, en, text}), std::optional<QString>("[en] " + text));
    }
    QVERIFY(first.storing() && second.storing());
}

void TestTranslationMemory::twoProcessesCreatingOneMemoryBothKeepIt() {
    // Windows opening a memory that is not there yet: none may take the file another is
    // creating for a foreign one. Released together, they race through the opening.
    constexpr int tries = 50;
    constexpr int processes = 4;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const QString place = m_dir->filePath(QStringLiteral("race-%1").arg(attempt));
        std::vector<std::unique_ptr<QProcess>> children;
        // Each child gets the shared folder and a text of its own, "text 0" to "text 3", so a lost
        // entry shows which child's store vanished. Forwarded channels let a child's messages
        // appear in the test's own output.
        for (int i = 0; i < processes; ++i) {
            children.push_back(std::make_unique<QProcess>());
            children.back()->setProcessChannelMode(QProcess::ForwardedChannels);
            children.back()->start(QStringLiteral(MEMORY_CHILD),
                                   {place, QStringLiteral("text %1").arg(i)});
            QVERIFY(children.back()->waitForStarted());
        }
        // Written at once, not when each child is waited for.
        for (const auto& child : children)
            QVERIFY(child->write("go\n") == 3 && child->waitForBytesWritten());
        // A crash and an error code are checked apart, since the exit code means nothing after a
        // crash. The limit of 30 seconds turns children that block one another into a failure and
        // not an endless run.
        for (const auto& child : children) {
            QVERIFY(child->waitForFinished(30000));
            QCOMPARE(child->exitStatus(), QProcess::NormalExit);
            QCOMPARE(child->exitCode(), 0);
        }
        // A child that took the half-made file of another for a foreign one would have moved it
        // aside, and the entries in it would be lost. The file name would show it even if every
        // child exited with 0.
        QCOMPARE(QDir(place).entryList({QStringLiteral("*damaged*")}, QDir::Files), QStringList());
        TranslationMemory memory(place);
        QVERIFY(memory.open());
        for (int i = 0; i < processes; ++i) {
            const QString text = QStringLiteral("text %1").arg(i);
            QCOMPARE(memory.find({service, en, text}), std::optional<QString>("[en] " + text));
        }
    }
}

void TestTranslationMemory::entriesUnusedForAYearAreRemoved() {
    QVERIFY(memoryOfTwo());
    const qint64 longAgo = QDateTime::currentSecsSinceEpoch() - 366 * 24 * 3600;
    QVERIFY(rawExec(QStringLiteral("UPDATE %1 SET %2 = %3")
                        .arg(MemorySchema::table, Column::used, QString::number(longAgo))));
    TranslationMemory memory(folder());
    QVERIFY(memory.open());
    // Using "two" makes it young again.
    memory.markUsed({{service, en, QStringLiteral("two")}});
    // Both entries were aged, so a count of 1 shows that markUsed() took effect before the removal
    // looked at the times.
    QCOMPARE(memory.removeUnused(TranslationMemory::unusedLifetime), 1);
    QCOMPARE(memory.find({service, en, QStringLiteral("one")}), std::nullopt);
    QCOMPARE(memory.find({service, en, QStringLiteral("two")}), some("[en] two"));
}

void TestTranslationMemory::removalGoesInStepsOthersCanStoreBetween() {
    // Large enough that the removal can't finish in one step; the checks below need a first step
    // that leaves entries over and at least two more after it.
    constexpr int old = 20000;
    QVERIFY(memoryOfTwo());
    {
        TranslationMemory memory(folder());
        QVector<TranslationMemory::Entry> entries;
        for (int i = 0; i < old; ++i)
            entries.append(
                {{service, en, QStringLiteral("old %1").arg(i)}, QStringLiteral("[en] old")});
        QVERIFY(memory.open());
        QCOMPARE(memory.storeAll(entries), old);
    }
    const qint64 longAgo = QDateTime::currentSecsSinceEpoch() - 366 * 24 * 3600;
    // The pattern matches "old 0" and its like but neither "one" nor "two", which stay young and
    // must survive. Its percent sign is left alone by arg(), because no digit follows it.
    QVERIFY(rawExec(
        QStringLiteral("UPDATE %1 SET %2 = %3 WHERE %4 LIKE 'old %'")
            .arg(MemorySchema::table, Column::used, QString::number(longAgo), Column::text)));

    TranslationMemory memory(folder());
    QVERIFY(memory.open());
    // Told to stop, it stops after the step under way.
    int steps = 0;
    // The callback runs after a step, and returning false ends the removal there. The return value
    // is then the number removed so far, which must lie strictly between 0 and 20000.
    const int first = memory.removeUnused(TranslationMemory::unusedLifetime, [&](int) {
        ++steps;
        return false;
    });
    QCOMPARE(steps, 1);
    QVERIFY(first > 0 && first < old);

    // A run's store from another connection that would not wait at all for a lock held.
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "other");
    other.setDatabaseName(file());
    // With no waiting time, the insert in the callback fails at once if the memory still holds its
    // write lock. Every insert that succeeds is therefore proof that the lock was released between
    // two steps.
    other.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    QVERIFY(other.open());
    QVector<int> removedAt;
    int stored = 0;
    const int rest = memory.removeUnused(TranslationMemory::unusedLifetime, [&](int removedSoFar) {
        removedAt << removedSoFar;
        QSqlQuery q(other);
        q.prepare(QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5, %6, %7, %8) "
                                 "VALUES (?, 's', 'en', ?, '[en] new', strftime('%s'), "
                                 "strftime('%s'))")
                      .arg(MemorySchema::table, Column::key, Column::service, Column::target,
                           Column::text, Column::translation, Column::stored, Column::used));
        // Each step needs a key of its own. The list already contains the current step, so the
        // first insert uses -2 with "new 1" and the second -3 with "new 2".
        q.addBindValue(-1 - removedAt.size());
        q.addBindValue(QStringLiteral("new %1").arg(removedAt.size()));
        if (q.exec())
            ++stored;
        return true;
    });
    other.close();
    // The variable has to let go of the connection before removeDatabase(), just as the block in
    // rawExec() does; closing alone does not drop the handle.
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    // Each call counts only its own removals, so the stopped call and this one add up to all the
    // old entries. The fresh ones stored in between must not be counted.
    QCOMPARE(first + rest, old);
    QVERIFY2(removedAt.size() >= 2, qPrintable(QString::number(removedAt.size())));
    QVERIFY(removedAt.first() < rest);
    QCOMPARE(stored, removedAt.size());
    QCOMPARE(memory.find({service, en, QStringLiteral("two")}), some("[en] two"));
    QCOMPARE(memory.find({service, en, QStringLiteral("old 0")}), std::nullopt);
}

void TestTranslationMemory::removedEntriesGiveTheirSpaceBack_data() {
    QTest::addColumn<bool>("madeBefore"); // by the version that could not give pages back
    QTest::newRow("made by this version: given back in steps") << false;
    QTest::newRow("made before: rewritten once, most of it free") << true;
}

void TestTranslationMemory::removedEntriesGiveTheirSpaceBack() {
    QFETCH(bool, madeBefore);
    QVERIFY(memoryOfOld(1500));
    // In SQLite, 2 means incremental: freed pages are kept on a list until they are asked for, and
    // can then be given back a few at a time.
    QCOMPARE(rawPragma(QStringLiteral("auto_vacuum")), 2);
    // SQLite applies a change to or from NONE only when the file is rebuilt by VACUUM, and the
    // setting waits in the connection until then. Both statements must therefore go to one
    // rawExec() call; in two calls the first would be lost.
    if (madeBefore)
        QVERIFY(rawExec({QStringLiteral("PRAGMA auto_vacuum = NONE"), QStringLiteral("VACUUM")}));
    const qint64 full = QFileInfo(file()).size();
    QVERIFY(full > 6 * 1024 * 1024);
    {
        TranslationMemory memory(folder());
        QVERIFY(memory.open());
        // Stored just now, so it is too young to be removed: the count below stays exactly 1500,
        // and the entry shows that reclaiming space keeps live data.
        QVERIFY(memory.store({service, en, QStringLiteral("kept")}, QStringLiteral("[en] kept")));
        QCOMPARE(memory.removeUnused(TranslationMemory::unusedLifetime), 1500);
        QVERIFY(memory.reclaimSpace());
        QCOMPARE(memory.find({service, en, QStringLiteral("kept")}), some("[en] kept"));
    }
    // Measured after the block has closed the memory, when pages still in the log have reached the
    // file. Less than a twentieth may remain: of 6 MiB, that would be about 314,000 bytes.
    const qint64 left = QFileInfo(file()).size();
    QVERIFY2(left < full / 20, qPrintable(QStringLiteral("%1 of %2").arg(left).arg(full)));
    QCOMPARE(rawPragma(QStringLiteral("auto_vacuum")), 2);
    QCOMPARE(rawPragma(QStringLiteral("freelist_count")), 0);
}

void TestTranslationMemory::otherColumnsAreRefusedWithTheStatementsError() {
    QVERIFY(QDir().mkpath(folder()));
    // The identification and the current version make the file pass for the memory's own, so that
    // only the columns are wrong. Without them it would count as another program's file and be
    // moved aside, as the damaged-file test shows.
    QVERIFY(rawExec({QStringLiteral("PRAGMA application_id = %1").arg(0x4478544d),
                     QStringLiteral("PRAGMA user_version = %1").arg(MemorySchema::version),
                     QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY, body TEXT)")
                         .arg(MemorySchema::table)}));
    QVERIFY(QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    TranslationMemory memory(folder());
    QVERIFY(!memory.open());
    const QStringList notices = noticeLines(memory);
    QCOMPARE(notices.size(), 1);
    // Empty brackets would mean that the notice was put together without the database's error
    // text, for example because it was read from a different query than the one that failed.
    QVERIFY2(!notices[0].contains(QStringLiteral("（）")), qPrintable(notices[0]));
    QVERIFY2(notices[0].contains(QStringLiteral("no such column")), qPrintable(notices[0]));
}

void TestTranslationMemory::olderFileIsBroughtUpToDate_data() {
    QTest::addColumn<int>("version");
    // Version 0: the layout of version 1 begun, its number not set.
    QTest::newRow("version 0") << 0;
    QTest::newRow("version 1: no source language") << 1;
}

void TestTranslationMemory::olderFileIsBroughtUpToDate() {
    QFETCH(int, version);
    // The file as version 1 made it, written out as it was.
    QVERIFY(QDir().mkpath(folder()));
    QStringList made = {
        QStringLiteral("PRAGMA application_id = %1").arg(0x4478544d),
        QStringLiteral("PRAGMA user_version = %1").arg(version),
        QStringLiteral("CREATE TABLE entries (key INTEGER PRIMARY KEY, service TEXT NOT NULL, "
                       "target TEXT NOT NULL, source TEXT NOT NULL, translation TEXT NOT NULL, "
                       "stored INTEGER NOT NULL, used INTEGER NOT NULL)")};
    // Each text is paired with the source language expected after the upgrade. Plain Latin letters
    // fit many languages, so "one" must end up with an empty language and not a guess.
    const QVector<QPair<QString, QString>> texts = {
        {QStringLiteral("one"), QString()},
        {QStringLiteral("中文段落"), QStringLiteral("zh")},
        {QStringLiteral("日本語のテキスト"), QStringLiteral("jp")},
        {QStringLiteral("한국어 문장"), QStringLiteral("kor")},
        {QStringLiteral("Русский текст"), QStringLiteral("ru")}};
    // The first arg() fills in the key's digest, the second call replaces the service and both
    // places of the text together. The digest has to come from MemoryKey, since find() could not
    // reach an entry stored under any other key.
    for (const auto& [text, language] : texts)
        made << QStringLiteral("INSERT INTO entries VALUES (%1, '%2', 'zh', '%3', '[zh] %3', 1, 1)")
                    .arg(MemoryKey(service, QStringLiteral("zh"), text).digest())
                    .arg(service, text);
    QVERIFY(rawExec(made));
    QVERIFY(QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    TranslationMemory memory(folder());
    QVERIFY(memory.open());
    QCOMPARE(noticeLines(memory), QStringList());
    QCOMPARE(memory.find({service, QStringLiteral("zh"), QStringLiteral("one")}), some("[zh] one"));
    // Shows that the upgraded table accepts new entries. Its target is English, so the walk over
    // the Chinese entries below doesn't meet it and still counts five.
    QVERIFY(memory.store({service, en, QStringLiteral("three")}, QStringLiteral("[en] three")));
    // The older entries' source language is what their script names, where it names one.
    QHash<QString, QString> languages;
    QVERIFY(memory.forEach(service, QStringLiteral("zh"), [&](const TranslationMemory::Entry& e) {
        languages.insert(e.key.text, e.language);
        return true;
    }));
    QCOMPARE(languages.size(), texts.size());
    for (const auto& [text, language] : texts)
        QCOMPARE(languages.value(text), language);
    memory.close();
    QCOMPARE(rawPragma(QStringLiteral("user_version")), MemorySchema::version);
}

void TestTranslationMemory::newerFileIsLeftAlone() {
    QVERIFY(memoryOfTwo());
    // Truncating the log moves its content into the main file, so the bytes read next are the
    // complete state that must come through unchanged.
    QVERIFY(rawExec({QStringLiteral("PRAGMA user_version = %1").arg(MemorySchema::version + 1),
                     QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")}));
    const QByteArray bytes = readFile(file());
    // The second pass must be refused exactly like the first, which shows that the first attempt
    // neither lowered the version nor replaced the file.
    for (int pass = 0; pass < 2; ++pass) {
        TranslationMemory memory(folder());
        QVERIFY(!memory.open());
        const QStringList notices = noticeLines(memory);
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices[0].contains(QStringLiteral("较新版本")), qPrintable(notices[0]));
        QVERIFY2(notices[0].contains(QDir::toNativeSeparators(file())), qPrintable(notices[0]));
        QCOMPARE(memory.find({service, en, QStringLiteral("one")}), std::nullopt);
        QVERIFY(!memory.store({service, en, QStringLiteral("new")}, QStringLiteral("[en] new")));
        QVERIFY(!memory.reclaimSpace());
        QCOMPARE(noticeLines(memory), QStringList());
    }
    QCOMPARE(readFile(file()), bytes);
    QCOMPARE(QDir(folder()).entryList({QStringLiteral("*damaged*")}, QDir::Files), QStringList());
}

void TestTranslationMemory::oldJournalsAreImportedOnce_data() {
    QTest::addColumn<mode_t>("journalFolderMode");
    QTest::addColumn<bool>("imported");
    QTest::newRow("the old private folder") << mode_t(0700) << true;
    QTest::newRow("a folder others may write to") << mode_t(0777) << false;
}

void TestTranslationMemory::oldJournalsAreImportedOnce() {
    QFETCH(mode_t, journalFolderMode);
    QFETCH(bool, imported);
    const QString journals = m_dir->filePath(QStringLiteral("cache/journals"));
    QVERIFY(QDir().mkpath(journals));
    QCOMPARE(::chmod(QFile::encodeName(journals).constData(), journalFolderMode), 0);
    QByteArray first = oldJournal({{"Alpha", "en", "[en] Alpha"}, {"Beta", "jp", "[jp] Beta"}});
    const QByteArray second = oldJournal({{"Gamma", "en", "[en] Gamma"}, {"Torn", "en", "[en] T"}});
    QVERIFY(writeFile(QDir(journals).filePath("a.journal"), first));
    // Two bytes are missing from the end, so the last record announces a payload of 17 bytes and
    // only 15 follow. "Gamma" before it is whole and has to be imported; "Torn" must be dropped.
    QVERIFY(writeFile(QDir(journals).filePath("b.journal"), second.left(second.size() - 2)));
    QVERIFY(writeFile(QDir(journals).filePath("c.journal"), "not a journal at all"));
    QVERIFY(writeFile(QDir(journals).filePath("a.journal.lock"), "12345\nold\nhost\n"));

    TranslationMemory memory(folder());
    QVERIFY(memory.open());
    // The 3 are "Alpha" and "Beta" from the first journal and "Gamma" from the second. The file
    // without a journal header adds nothing, and neither does the lock file.
    QCOMPARE(JournalImport::importInto(memory, journals, service), imported ? 3 : 0);
    // A finished import removes the whole folder, including the files it could not use. A folder
    // that others may write to is refused and left as it was.
    QCOMPARE(QFileInfo::exists(journals), !imported);
    const auto found = [&](const char* to, const char* text) {
        return memory.find({service, QString::fromLatin1(to), QString::fromUtf8(text)});
    };
    if (imported) {
        QCOMPARE(found("en", "Alpha"), some("[en] Alpha"));
        QCOMPARE(found("jp", "Beta"), some("[jp] Beta"));
        QCOMPARE(found("en", "Gamma"), some("[en] Gamma"));
    } else {
        QCOMPARE(found("en", "Alpha"), std::nullopt);
    }
    QCOMPARE(found("en", "Torn"), std::nullopt);
    // The journals name no service, so their entries belong to the one passed to the import and
    // must not appear under another.
    QCOMPARE(memory.find({other, en, QStringLiteral("Alpha")}), std::nullopt);
    // Once: there is nothing left to import.
    QCOMPARE(JournalImport::importInto(memory, journals, service), 0);
}

// Provides a main() with a QCoreApplication, which is enough for SQL and child processes and needs
// no display. The moc file has to be included because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestTranslationMemory)
#include "test_translationmemory.moc"
