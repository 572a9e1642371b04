/*
 * Checks that two runs cannot both lock one translated copy, and that leftovers in the lock file
 * stop nobody. The program plays two parts: started plainly it runs the Qt tests, started with the
 * hold option and a path it takes that lock, prints "held" and keeps it until its standard input
 * closes. startHolder launches this same binary in the second part, so that the rival lock lives
 * in a separate process, and cleanup ends that child. The tests share one runtime, one cache and
 * one work folder and steer CopyLock through environment variables, which the child inherits.
 */
#include "job/CopyLock.h"
#include "support/FailureSentence.h"
#include "support/SystemProbe.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <memory>

#include <pwd.h>
#include <unistd.h>

namespace {

// startHolder passes this word and main compares the first argument with it, so both sides must
// keep using the one constant.
const char* const holdOption = "--hold-lock";

// The child: holds the lock of the copy named on its command line until its standard input
// closes or it is killed.
int holdLock(const QString& copy) {
    // A local object: a normal return destroys it, while a kill does not.
    CopyLock lock;
    QString error;
    // A successful acquire is not enough: it also succeeds, without a lock, when there is no place
    // for a lock file.
    if (!succeeded(lock.acquire(copy), &error) || !lock.isHeld()) {
        std::fprintf(stderr, "cannot hold the lock: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("held\n");
    // Standard output is a pipe here and therefore buffered. Without the flush the line would stay
    // in this process while it blocks in read, and the parent would wait in vain.
    std::fflush(stdout);
    char c;
    // What arrives is ignored. The loop ends when read returns 0, which happens once the parent
    // closes its write channel.
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}

// The size check catches a short write, and the flush brings out errors that buffering would hide.
// Empty data succeeds too, as 0 equals 0, and leaves an empty file.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
}

QString busyLine(const QString& copy) {
    return QStringLiteral("另一个窗口正在翻译并将保存到 %1，请等它完成后再试。")
        .arg(QDir::toNativeSeparators(copy));
}

} // namespace

// Two runs that would write one copy: the second is refused while the first holds the lock,
// and nothing a lock file holds, nor a holder that is gone, ever refuses a run.
class TestCopyLock : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void lockFileLeftBehind_data();
    void lockFileLeftBehind();
    void sameCopyByAnotherPath();
    void otherCopiesAreNotHeldUp();
    void lockFolderIsPrivate();
    void withoutARuntimeFolderTheCacheFolderHoldsTheLocks();
    void noPlaceForALockHoldsNothingUp();

private:
    // A child process holding the lock of copy; null when it did not get it.
    QProcess* startHolder(const QString& copy);

    // Emptied before each test, unlike the cache and work folders. Names made in the work folder
    // stay for later tests, so each test needs its own: mkdir fails on a name that exists.
    QTemporaryDir m_runtime;
    QTemporaryDir m_cache;
    QTemporaryDir m_work;
    // Only a path: the tests write no file there, as a lock is taken before the copy exists.
    QString m_copy;
    // Owns the child. Pointers from startHolder are valid only until this is reset or replaced.
    std::unique_ptr<QProcess> m_holder;
};

void TestCopyLock::initTestCase() {
    QVERIFY(m_runtime.isValid());
    QVERIFY(m_cache.isValid());
    QVERIFY(m_work.isValid());
    // Set before the first use of CopyLock, so that no test touches the user's own folders.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
    m_copy = m_work.filePath(QStringLiteral("translated-report.docx"));
}

void TestCopyLock::init() {
    // Removes the lock files of the previous row, so that each row starts from the state it builds
    // itself.
    QVERIFY(QDir(m_runtime.path()).removeRecursively() && QDir().mkpath(m_runtime.path()));
    // A folder made anew follows the umask, for example 0755 under 022, so the owner-only mode is
    // put back by hand.
    QVERIFY(QFile::setPermissions(m_runtime.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Closing the channel makes the child's read return 0, and it exits by itself. If it has not gone
// after ten seconds, destroying the QProcess kills it.
void TestCopyLock::cleanup() {
    if (m_holder) {
        m_holder->closeWriteChannel();
        m_holder->waitForFinished(10000);
        m_holder.reset();
    }
}

QProcess* TestCopyLock::startHolder(const QString& copy) {
    m_holder = std::make_unique<QProcess>();
    // The child's error messages show up in the test's own output, while its standard output stays
    // readable here for the "held" line.
    m_holder->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_holder->start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(holdOption), copy});
    if (!m_holder->waitForStarted(10000))
        return nullptr;
    // The line may arrive in pieces, so wait until it is whole. A child that exits without
    // printing makes waitForReadyRead fail, which gives null.
    while (!m_holder->canReadLine())
        if (!m_holder->waitForReadyRead(10000))
            return nullptr;
    // The child prints this after it has the lock, so a caller that gets a pointer can test
    // against the lock at once.
    return m_holder->readLine() == "held\n" ? m_holder.get() : nullptr;
}

// Each state needs its own branch in the test below. An unknown one would fall through and merely
// try a fresh lock.
void TestCopyLock::lockFileLeftBehind_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("refused");
    QTest::newRow("held by another run in this process") << "held here" << true;
    QTest::newRow("held by another process") << "held by a child" << true;
    QTest::newRow("left by a killed process") << "killed holder" << false;
    QTest::newRow("released by its run") << "released" << false;
    QTest::newRow("empty after a power cut") << "empty" << false;
    QTest::newRow("written on another host") << "other host" << false;
    QTest::newRow("not text at all") << "garbage" << false;
}

void TestCopyLock::lockFileLeftBehind() {
    QFETCH(QString, state);
    QFETCH(bool, refused);

    // Called before any lock is taken. The rows that write the file themselves rely on its folder
    // existing after this call.
    const QString lockFile = CopyLock::lockFileFor(m_copy);
    QVERIFY(!lockFile.isEmpty());
    QVERIFY2(lockFile.startsWith(m_runtime.path() + QLatin1Char('/')), qPrintable(lockFile));
    // Declared outside the branches, so that the lock of the "held here" row lasts to the end of
    // the test.
    CopyLock other;
    QString error;
    if (state == QLatin1String("held here")) {
        QVERIFY(succeeded(other.acquire(m_copy), &error) && other.isHeld());
    } else if (state == QLatin1String("held by a child")) {
        QVERIFY(startHolder(m_copy));
    } else if (state == QLatin1String("killed holder")) {
        QProcess* holder = startHolder(m_copy);
        QVERIFY(holder);
        holder->kill(); // no destructor runs: the file keeps the holder's note
        QVERIFY(holder->waitForFinished(10000));
        m_holder.reset();
        // Makes sure the killed child really left a note; otherwise the row would test nothing.
        QVERIFY(!SystemProbe::readFile(lockFile).isEmpty());
    } else if (state == QLatin1String("released")) {
        QVERIFY(succeeded(other.acquire(m_copy), &error));
        other.release();
    } else if (state == QLatin1String("empty")) {
        QVERIFY(writeFile(lockFile, QByteArray()));
    } else if (state == QLatin1String("other host")) {
        // The number is that of this test's process, which is alive: a lock that went by the
        // number alone would refuse the run.
        QVERIFY(writeFile(lockFile, QByteArray::number(qint64(::getpid())) + " build-server-7 " +
                                        QFile::encodeName(m_copy) + "\n"));
    } else if (state == QLatin1String("garbage")) {
        // The length is passed because the data begins with a zero byte, where a C string would
        // end. sizeof gives 9, less the closing zero makes 8 bytes.
        static const char binary[] = "\0\xff\xfe PK\x03\x04";
        QVERIFY(writeFile(lockFile, QByteArray(binary, sizeof binary - 1)));
    }

    CopyLock lock;
    QCOMPARE(succeeded(lock.acquire(m_copy), &error), !refused);
    QCOMPARE(lock.isHeld(), !refused);
    QCOMPARE(error, refused ? busyLine(m_copy) : QString());
    if (!refused) {
        // Held now: a later run is refused until this one ends.
        CopyLock later;
        // The refused object is used again after the release, so a refusal must leave it able to
        // acquire.
        QVERIFY(!succeeded(later.acquire(m_copy), &error));
        lock.release();
        QVERIFY(succeeded(later.acquire(m_copy), &error));
    }
}

// The copy does not exist, so its own path has no canonical form. Two spellings can be matched
// only through the folder, which does exist.
void TestCopyLock::sameCopyByAnotherPath() {
    QVERIFY(QDir(m_work.path()).mkdir(QStringLiteral("real")));
    QVERIFY(QFile::link(m_work.filePath(QStringLiteral("real")),
                        m_work.filePath(QStringLiteral("linked"))));
    CopyLock first;
    QString error;
    QVERIFY(succeeded(first.acquire(m_work.filePath(QStringLiteral("real/translated-a.docx"))),
                      &error));
    QVERIFY(first.isHeld());
    for (const QString& other : {QStringLiteral("linked/translated-a.docx"),
                                 QStringLiteral("real/../real/./translated-a.docx")}) {
        CopyLock second;
        QVERIFY2(!succeeded(second.acquire(m_work.filePath(other)), &error), qPrintable(other));
    }
}

void TestCopyLock::otherCopiesAreNotHeldUp() {
    QVERIFY(QDir(m_work.path()).mkdir(QStringLiteral("elsewhere")));
    CopyLock first;
    QString error;
    QVERIFY(succeeded(first.acquire(m_copy), &error) && first.isHeld());
    // The first shares the folder with the held copy, the second its file name: neither part alone
    // may decide which lock is meant.
    for (const QString& other : {QStringLiteral("translated-other.docx"),
                                 QStringLiteral("elsewhere/translated-report.docx")}) {
        CopyLock second;
        QVERIFY2(succeeded(second.acquire(m_work.filePath(other)), &error), qPrintable(other));
        QVERIFY(second.isHeld());
    }
}

void TestCopyLock::lockFolderIsPrivate() {
    const QFileInfo folder(QFileInfo(CopyLock::lockFileFor(m_copy)).absolutePath());
    QVERIFY(folder.isDir());
    // Qt also reports what the current user may do, in the User bits. Those are masked out, and
    // the rest must be exactly 0700.
    QCOMPARE(folder.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// No runtime folder, a neighbour owning the folders a run would otherwise make in the shared
// temporary folder: the user's cache folder holds the lock, so a second run is still refused.
void TestCopyLock::withoutARuntimeFolderTheCacheFolderHoldsTheLocks() {
    QTemporaryDir shared;
    QVERIFY(shared.isValid());
    const QDir temp(shared.path());
    const struct passwd* user = ::getpwuid(::geteuid());
    QVERIFY(user);
    // Whoever runs the test, this is a different user: 65533 replaces 65534 when that is the
    // test's own number.
    const uid_t neighbour = ::geteuid() == 65534 ? 65533 : 65534;
    for (const QString& name : {QStringLiteral("runtime-") + QFile::decodeName(user->pw_name),
                                QStringLiteral("docx-translator-locks-%1").arg(::geteuid())}) {
        QVERIFY(temp.mkdir(name));
        QVERIFY(QFile::setPermissions(temp.filePath(name),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The group stays as it is. A skip here leaves the test before the environment has been
        // changed.
        if (::chown(QFile::encodeName(temp.filePath(name)).constData(), neighbour, gid_t(-1)) != 0)
            QSKIP("a folder cannot be given to another user here (needs root)");
    }
    // From here until the variables are back, results are only recorded: a failing QVERIFY returns
    // at once and would leave later tests with the changed environment.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray tempDir = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(shared.path()));
    const QString lockFile = CopyLock::lockFileFor(m_copy);
    // The first window, a process of its own with the same environment, then the second.
    QProcess* holder = startHolder(m_copy);
    CopyLock second;
    QString error;
    const bool refused = holder && !succeeded(second.acquire(m_copy), &error);
    qputenv("XDG_RUNTIME_DIR", runtime);
    // An unset TMPDIR must be unset again, as an empty value is not the same. XDG_RUNTIME_DIR was
    // set by initTestCase and needs no such check.
    if (tempDir.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", tempDir);
    // Checked first, since refused is also false when the child did not start.
    QVERIFY(holder);
    QVERIFY(refused);
    QCOMPARE(error, busyLine(m_copy));
    QVERIFY2(lockFile.startsWith(m_cache.path() + QLatin1Char('/')), qPrintable(lockFile));
}

// No runtime folder, no cache folder and no temporary folder: the run goes ahead without a
// lock, and the log is told so.
void TestCopyLock::noPlaceForALockHoldsNothingUp() {
    // A plain file where a folder is expected: nothing can be created below it, not even by root,
    // whom permissions would not stop.
    const QString notAFolder = m_work.filePath(QStringLiteral("plain-file"));
    QVERIFY(writeFile(notAFolder, "x"));
    const QList<QByteArray> names = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "TMPDIR"};
    QList<QByteArray> saved;
    for (const QByteArray& name : names) {
        saved << qgetenv(name.constData());
        qputenv(name.constData(), QFile::encodeName(notAFolder));
    }
    CopyLock lock;
    QString error;
    // Kept in variables and checked only after the environment is restored.
    const bool acquired = succeeded(lock.acquire(m_copy), &error);
    const bool held = lock.isHeld();
    const QString unguarded = lock.unguardedLine();
    for (int i = 0; i < names.size(); ++i) {
        if (saved[i].isNull())
            qunsetenv(names[i].constData());
        else
            qputenv(names[i].constData(), saved[i]);
    }
    QVERIFY(acquired);
    QVERIFY(!held);
    QCOMPARE(error, QString());
    QCOMPARE(unguarded, QStringLiteral("无法为译文 %1 加锁（没有仅本人可用的文件夹存放锁文件），"
                                       "另一个窗口可能同时保存到同一文件。")
                            .arg(QDir::toNativeSeparators(m_copy)));
    // A lock that is held says nothing.
    QVERIFY(succeeded(lock.acquire(m_copy), &error) && lock.isHeld());
    // The same object lacked a lock a moment ago, so a successful acquire must also clear its
    // earlier line.
    QCOMPARE(lock.unguardedLine(), QString());
}

int main(int argc, char* argv[]) {
    // Decided before the test object exists, so the child makes no temporary folders and Qt Test
    // does not parse its arguments.
    if (argc == 3 && std::strcmp(argv[1], holdOption) == 0) {
        QCoreApplication app(argc, argv);
        return holdLock(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestCopyLock test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_copylock.moc"
