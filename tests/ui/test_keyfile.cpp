#include "support/FailureSentence.h"
#include "ui/KeyFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Lets the optional be a column of test data and be fetched again. An empty optional means that
// the file has no second line; an empty string means that the line is there but blank.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
// Makes the test executable the child of fullDiskIsNamed.
constexpr char fullDiskChildOption[] = "--write-on-a-full-disk";
} // namespace

// The helpers stand outside the slots section because Qt Test runs private slots as tests. A slot
// whose name ends in _data supplies the rows for the test of the same name.
class TestKeyFile : public QObject {
    Q_OBJECT

private:
    // Writes the bytes untouched, without text mode, so that the line endings under test reach the
    // disk as given. An existing file is truncated.
    static void putFile(const QDir& dir, const QByteArray& bytes) {
        QFile file(KeyFile::filePath(dir));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // Returns a marker when the file cannot be opened, so that a missing file is not mistaken for
    // an empty one.
    static QByteArray fileBytes(const QDir& dir) {
        QFile file(KeyFile::filePath(dir));
        if (!file.open(QIODevice::ReadOnly)) {
            return "<unreadable>";
        }
        return file.readAll();
    }

    // One read of the key file: its result, what it gave, the reason it gave for a failure.
    struct Read {
        // Tests unpack this struct by position as ok, contents, error, so the order of the fields
        // matters.
        bool ok = false;
        KeyFile::Contents contents;
        QString error;
    };
    // Contents are filled in even when the read fails, because tests also check what a failed read
    // leaves there. succeeded() turns the outcome into a bool and puts the failure sentence in
    // error.
    static Read read(const QDir& dir) {
        Read result;
        result.ok = succeeded(KeyFile::get_key_from_txt(dir, &result.contents), &result.error);
        return result;
    }

    // Gives path itself (a link, not what it points to) to another user. False when it cannot
    // be done (only root may give a file away).
    static bool giveAway(const QString& path) {
        // nobody, unless that is who runs the test
        const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
        const QByteArray name = QFile::encodeName(path);
        struct stat st {};
        // A group of -1 leaves the group as it is. The owner is then read back, so true means that
        // the change really took effect; lchown and lstat both act on a link itself.
        return ::lchown(name.constData(), other, gid_t(-1)) == 0 &&
               ::lstat(name.constData(), &st) == 0 && st.st_uid == other;
    }

    // Makes a symbolic link at the key file's name in dir, to target; foreign: owned by
    // another user. False when the link cannot be made so.
    static bool putLink(const QDir& dir, const QString& target, bool foreign) {
        const QString path = KeyFile::filePath(dir);
        // Qt takes the target first and the link's name second. The target need not exist, which
        // the dangling rows use.
        if (!QFile::link(target, path))
            return false;
        return !foreign || giveAway(path);
    }

private Q_SLOTS:
    void missingFileLeavesEverythingEmpty() {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const auto [ok, contents, error] = read(QDir(tmp.path()));
        // A missing key file is not a failure: the read succeeds and only exists tells the
        // difference.
        QVERIFY(ok);
        QVERIFY(!contents.exists);
        QVERIFY(contents.appid.isEmpty());
        QVERIFY(!contents.secretKey.has_value());
        QVERIFY(error.isEmpty());
    }

    void readsLines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("appid");
        QTest::addColumn<std::optional<QString>>("secretKey");
        const std::optional<QString> none;
        auto some = [](const char* text) {
            return std::optional<QString>(QString::fromUtf8(text));
        };

        // An empty file differs from a missing one: the test expects exists to be true, with no
        // APPID and no key.
        QTest::newRow("empty file") << QByteArray() << QString() << none;
        QTest::newRow("one line") << QByteArray("2015063000000001\n")
                                  << QStringLiteral("2015063000000001") << none;
        QTest::newRow("one line, CR LF") << QByteArray("id\r\n") << QStringLiteral("id") << none;
        QTest::newRow("one line, no terminator")
            << QByteArray("id") << QStringLiteral("id") << none;
        QTest::newRow("two lines")
            << QByteArray("id\nkey\n") << QStringLiteral("id") << some("key");
        QTest::newRow("CR LF") << QByteArray("id\r\nkey\r\n") << QStringLiteral("id")
                               << some("key");
        // A lone CR ends a line just as LF does.
        QTest::newRow("CR only") << QByteArray("id\rkey\r") << QStringLiteral("id") << some("key");
        QTest::newRow("mixed terminators")
            << QByteArray("id\rkey\r\nthird\n") << QStringLiteral("id") << some("key");
        QTest::newRow("last line without terminator")
            << QByteArray("id\nkey") << QStringLiteral("id") << some("key");
        // Only the line ending is taken off; blanks and tabs at either end belong to the value.
        QTest::newRow("spaces kept")
            << QByteArray("  id \n\tkey  \r\n") << QStringLiteral("  id ") << some("\tkey  ");
        QTest::newRow("more lines ignored")
            << QByteArray("id\nkey\nthird\nfourth\n") << QStringLiteral("id") << some("key");
        QTest::newRow("empty line 2 is present")
            << QByteArray("id\n\n") << QStringLiteral("id") << some("");
        QTest::newRow("empty line 1") << QByteArray("\nkey\n") << QString() << some("key");
        QTest::newRow("UTF-8 text")
            << QByteArray("标识\n密钥\n") << QStringLiteral("标识") << some("密钥");
        // The three leading bytes must not become part of the APPID.
        QTest::newRow("byte order mark")
            << QByteArray("\xEF\xBB\xBFid\r\nkey\r\n") << QStringLiteral("id") << some("key");
    }

    void readsLines() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, appid);
        QFETCH(std::optional<QString>, secretKey);

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QDir dir(tmp.path());
        putFile(dir, bytes);

        const auto [ok, contents, error] = read(dir);
        QVERIFY2(ok, qPrintable(error));
        QVERIFY(contents.exists);
        QCOMPARE(contents.appid, appid);
        // Presence is compared first. A mismatch ends the test here, so the dereference below
        // happens only when both optionals hold a value.
        QCOMPARE(contents.secretKey.has_value(), secretKey.has_value());
        if (secretKey) {
            QCOMPARE(*contents.secretKey, *secretKey);
        }
    }

    void unreadableFileReportsError() {
        // A folder in the file's place cannot be read even by root.
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QDir dir(tmp.path());
        QVERIFY(dir.mkdir(KeyFile::fileName));

        const auto [ok, contents, error] = read(dir);
        QVERIFY(!ok);
        // The name is taken, so exists is true although nothing could be read. This keeps the case
        // apart from a missing file.
        QVERIFY(contents.exists);
        QVERIFY(contents.appid.isEmpty());
        QVERIFY(!contents.secretKey.has_value());
        QVERIFY(error.startsWith(QStringLiteral("无法读取 ")));
        QVERIFY2(error.contains(QDir::toNativeSeparators(KeyFile::filePath(dir))),
                 qPrintable(error));
        // The message has to fit on one line.
        QVERIFY(!error.contains(QLatin1Char('\n')));
    }

    void nonRegularFileIsRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        // Opening a FIFO for reading normally waits until someone opens it for writing, which
        // would hang the caller.
        QTest::newRow("FIFO without a writer") << "fifo" << QStringLiteral("这不是普通文件");
        QTest::newRow("link to an endless device")
            << "/dev/zero" << QStringLiteral("这不是普通文件");
        // The null device reads as empty at once, so without a check of the file type it would
        // pass for an empty key file.
        QTest::newRow("link to the null device") << "/dev/null" << QStringLiteral("这不是普通文件");
    }

    // Start-up reads the key file on the GUI thread: it must neither block nor read forever.
    void nonRegularFileIsRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QDir dir(tmp.path());
        const QString path = KeyFile::filePath(dir);
        // Any kind other than "fifo" is the path of a device, used as the target of a link.
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QVERIFY(QFile::link(kind, path));
        }

        // A failed read: the file might hold a secret key.
        const auto [ok, contents, error] = read(dir);
        QVERIFY(!ok);
        QVERIFY(contents.exists);
        QVERIFY(contents.appid.isEmpty());
        QVERIFY(!contents.secretKey.has_value());
        QCOMPARE(error,
                 QStringLiteral("无法读取 %1：%2").arg(QDir::toNativeSeparators(path), reason));

        // Nor is such a file replaced by the APPID.
        QString writeError;
        QVERIFY(!succeeded(KeyFile::writeAppid(QStringLiteral("id"), dir), &writeError));
        QVERIFY(!writeError.isEmpty());
        // isFile() follows links, so it would turn true if the write had put a regular file in
        // place of the FIFO or the link.
        QVERIFY(!QFileInfo(path).isFile());
    }

    void onlyTheFirstTwoLinesAreRead_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("size"); // the rest up to here reads as zero bytes
        QTest::addColumn<QString>("appid");
        QTest::addColumn<std::optional<QString>>("secretKey");
        QTest::addColumn<bool>("error");
        const qint64 huge = 100 * 1024 * 1024;
        // The rows are built from the reader's own limit, so they still meet its edge if the
        // constant changes.
        const qint64 limit = KeyFile::maxReadBytes;
        const QByteArray longLine(int(limit), 'x');

        // Both lines end well before the limit, so the size of the rest makes no difference.
        QTest::newRow("two lines, then 100 MB")
            << QByteArray("id\nkey\n") << huge << "id" << std::optional<QString>("key") << false;
        QTest::newRow("two lines ended by CR, then 100 MB")
            << QByteArray("id\rkey\r") << huge << "id" << std::optional<QString>("key") << false;
        QTest::newRow("line 2 runs past the limit")
            << QByteArray("id\nkey") << huge << "id" << std::optional<QString>() << true;
        QTest::newRow("line 1 runs past the limit")
            << QByteArray("id") << huge << QString() << std::optional<QString>() << true;
        // The lengths add up to the limit exactly: 3 bytes for "id\n", limit - 4 for the key and 1
        // for its ending.
        QTest::newRow("line 2 ends exactly at the limit")
            << QByteArray("id\n") + longLine.left(int(limit) - 4) + "\n"
            << limit << "id" << std::optional<QString>(QString(longLine.left(int(limit) - 4)))
            << false;
        QTest::newRow("file ends at the limit without a terminator")
            << QByteArray("id\n") + longLine.left(int(limit) - 3) << limit << "id"
            << std::optional<QString>(QString(longLine.left(int(limit) - 3))) << false;
    }

    void onlyTheFirstTwoLinesAreRead() {
        QFETCH(QByteArray, head);
        QFETCH(qint64, size);
        QFETCH(QString, appid);
        QFETCH(std::optional<QString>, secretKey);
        QFETCH(bool, error);

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QDir dir(tmp.path());
        putFile(dir, head);
        // A sparse tail: a huge file that costs no time to make.
        QVERIFY(QFile::resize(KeyFile::filePath(dir), size));

        // Kept as a struct because the fetched columns already use the names appid and error.
        const Read result = read(dir);
        QVERIFY(result.contents.exists);
        QCOMPARE(result.contents.appid, appid);
        QCOMPARE(result.contents.secretKey.has_value(), secretKey.has_value());
        if (secretKey) {
            QCOMPARE(*result.contents.secretKey, *secretKey);
        }
        // A failed read: the file might hold a secret key.
        QCOMPARE(result.ok, !error);
        if (error) {
            QVERIFY2(result.error.endsWith(QStringLiteral("：前两行过长（超过 64 KB）")),
                     qPrintable(result.error));
        } else {
            QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        }
    }

    void writeLeavesExactlyOneLine_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("appid");

        // Empty bytes mean that no file is made beforehand, not that an empty one is.
        QTest::newRow("new file") << QByteArray() << QStringLiteral("2015063000000001");
        // The old secret key must go along with the old APPID: a file holding a new APPID and the
        // previous key would pair two that do not belong together.
        QTest::newRow("replaces both lines")
            << QByteArray("old\ntopsecret\nthird\n") << QStringLiteral("new");
        QTest::newRow("spaces kept") << QByteArray("old\r\n") << QStringLiteral(" id  ");
        QTest::newRow("UTF-8 text") << QByteArray() << QStringLiteral("标识");
    }

    void writeLeavesExactlyOneLine() {
        QFETCH(QByteArray, before);
        QFETCH(QString, appid);

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QDir dir(tmp.path());
        if (!before.isEmpty()) {
            putFile(dir, before);
        }

        QString error;
        QVERIFY2(succeeded(KeyFile::writeAppid(appid, dir), &error), qPrintable(error));
        QVERIFY(error.isEmpty());
#ifdef Q_OS_WIN
        QCOMPARE(fileBytes(dir), appid.toUtf8() + "\r\n");
#else
        QCOMPARE(fileBytes(dir), appid.toUtf8() + "\n");
#endif
        // Reading the result back shows that writer and reader agree on the format, blanks and
        // UTF-8 included.
        const auto [ok, contents, readError] = read(dir);
        QVERIFY(ok);
        QCOMPARE(contents.appid, appid);
        QVERIFY(!contents.secretKey.has_value());
        // No temporary file is left next to it.
        QCOMPARE(dir.entryList(QDir::Files | QDir::Hidden), QStringList{KeyFile::fileName});
    }

    void linkIsReadOnlyWhenOwnAndNeverRewritten_data() {
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("foreign");  // the link belongs to another user
        QTest::addColumn<bool>("dangling"); // the link's target does not exist
        QTest::addColumn<bool>("readOk");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("appid");
        QTest::addColumn<std::optional<QString>>("secretKey");
        QTest::addColumn<QString>("readReason");
        const std::optional<QString> none;
        const std::optional<QString> key(QStringLiteral("key"));
        const QString foreign = QStringLiteral("这是其他用户的符号链接，不会通过它读取");

        QTest::newRow("regular file: read and replaced")
            << false << false << false << true << true << "id" << key << QString();
        QTest::newRow("own link: read through")
            << true << false << false << true << true << "id" << key << QString();
        // Following this link finds nothing, so reading treats it as a missing file. It is still a
        // link, so the write is refused all the same.
        QTest::newRow("own dangling link: no key file")
            << true << false << true << true << false << QString() << none << QString();
        // A refused link is a failed read with exists set, unlike the missing file above.
        QTest::newRow("foreign link: not read")
            << true << true << false << false << true << QString() << none << foreign;
        // The outcome is the same as with a target present, because the link's owner decides and
        // not what it points to.
        QTest::newRow("foreign dangling link: not read")
            << true << true << true << false << true << QString() << none << foreign;
    }

    // A link at the key file's name may point anywhere: another user's link is not read, and
    // no link is ever rewritten, so neither the link nor its target changes.
    void linkIsReadOnlyWhenOwnAndNeverRewritten() {
        QFETCH(bool, link);
        QFETCH(bool, foreign);
        QFETCH(bool, dangling);
        QFETCH(bool, readOk);
        QFETCH(bool, exists);
        QFETCH(QString, appid);
        QFETCH(std::optional<QString>, secretKey);
        QFETCH(QString, readReason);

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QDir dir(tmp.path());
        // The key file gets a subfolder of its own, so the target outside it does not appear in
        // the listing checked at the end.
        QVERIFY(dir.mkdir(QStringLiteral("work")));
        // An unrelated file of the user's, three lines long.
        const QString target = dir.filePath(QStringLiteral("notes.txt"));
        // The third line would be lost if the file were ever rewritten as a key file, so any write
        // through the link shows.
        const QByteArray targetBytes("id\nkey\nthird line\n");
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(targetBytes), targetBytes.size());
        }
        if (dangling)
            QVERIFY(QFile::remove(target));
        QVERIFY(dir.cd(QStringLiteral("work")));
        const QString path = KeyFile::filePath(dir);
        if (!link) {
            QVERIFY(QFile::copy(target, path));
        } else if (!putLink(dir, target, foreign)) {
            // Failing to make the user's own link is a real failure. Only a link that had to be
            // given away may lead to a skip.
            QVERIFY2(foreign, "cannot make a link");
            QSKIP("a link cannot be given to another user here (needs root)");
        }

        const Read result = read(dir);
        QCOMPARE(result.ok, readOk);
        QCOMPARE(result.contents.exists, exists);
        QCOMPARE(result.contents.appid, appid);
        QCOMPARE(result.contents.secretKey.has_value(), secretKey.has_value());
        if (secretKey)
            QCOMPARE(*result.contents.secretKey, *secretKey);
        if (readReason.isEmpty()) {
            QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        } else {
            QCOMPARE(
                result.error,
                QStringLiteral("无法读取 %1：%2").arg(QDir::toNativeSeparators(path), readReason));
        }
        // This holds for dangling and foreign links too: the link itself is examined, not its
        // target.
        QCOMPARE(KeyFile::isLink(dir), link);

        QString error;
        const bool written = succeeded(KeyFile::writeAppid(QStringLiteral("new-id"), dir), &error);
        QCOMPARE(written, !link);
        // The file linked to (or copied) is as it was; a missing one is not made.
        if (dangling) {
            // Writing through a dangling link would create its target.
            QVERIFY(!QFile::exists(target));
        } else {
            QFile file(target);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), targetBytes);
        }
        if (!link) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(fileBytes(dir), QByteArray("new-id\n"));
        } else {
            QCOMPARE(error, QStringLiteral("无法保存 APPID 到 %1：这是一个符号链接，不会改写它")
                                .arg(QDir::toNativeSeparators(path)));
            // The link stays where it was, pointing where it did.
            QVERIFY(QFileInfo(path).isSymLink());
            QCOMPARE(QFileInfo(path).symLinkTarget(), target);
        }
        // No temporary file is left next to it.
        QCOMPARE(
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{KeyFile::fileName});
    }

    void foreignFileIsNeitherReadNorReplaced_data() {
        QTest::addColumn<bool>("foreignFile"); // the file read belongs to another user
        QTest::addColumn<bool>("ownLink");     // the key file is the user's link to that file
        QTest::addColumn<bool>("readThrough");
        QTest::newRow("own file") << false << false << true;
        // Unlike another user's link, such a file is no failed read: the call succeeds with
        // foreign set and both values left empty.
        QTest::newRow("another user's file") << true << false << false;
        // A link counts by its own owner, as for any link.
        QTest::newRow("own link to another user's file") << true << true << true;
    }

    // A shared folder may hold another user's key file: its APPID and secret key are not the
    // user's, and the file is not the user's to replace.
    void foreignFileIsNeitherReadNorReplaced() {
        QFETCH(bool, foreignFile);
        QFETCH(bool, ownLink);
        QFETCH(bool, readThrough);

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QDir dir(tmp.path());
        const QString path = KeyFile::filePath(dir);
        // This is the file that holds the bytes. It is the key file itself, except in the row
        // where the key file is a link to it.
        const QString file = ownLink ? dir.filePath(QStringLiteral("theirs.txt")) : path;
        const QByteArray bytes("their-id\ntheir-key\n");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(bytes), bytes.size());
        }
        if (foreignFile && !giveAway(file))
            QSKIP("a file cannot be given to another user here (needs root)");
        if (ownLink)
            QVERIFY(QFile::link(file, path));

        const auto [ok, contents, error] = read(dir);
        QVERIFY2(ok, qPrintable(error));
        QVERIFY(error.isEmpty());
        QVERIFY(contents.exists);
        // The flag follows the owner of what stands at the key file's name, so it stays false for
        // the user's own link to a foreign file.
        QCOMPARE(contents.foreign, !readThrough);
        QCOMPARE(contents.appid, readThrough ? QStringLiteral("their-id") : QString());
        QCOMPARE(contents.secretKey,
                 readThrough ? std::optional<QString>(QStringLiteral("their-key")) : std::nullopt);

        QString writeError;
        const bool written =
            succeeded(KeyFile::writeAppid(QStringLiteral("my-id"), dir), &writeError);
        // Only the user's own regular file is replaced. The link is refused as well, for being a
        // link, so the sentence about ownership is checked just for the plain foreign file.
        QCOMPARE(written, !foreignFile && !ownLink);
        if (foreignFile && !ownLink) {
            QCOMPARE(writeError,
                     QStringLiteral("无法保存 APPID 到 %1：这个文件属于其他用户，不会改写它")
                         .arg(QDir::toNativeSeparators(path)));
        }
        QFile after(file);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), foreignFile ? bytes : QByteArray("my-id\n"));
    }

    void fullDiskIsNamed_data() {
        QTest::addColumn<bool>("existing"); // an old key file stands at the name
        QTest::newRow("new file") << false;
        QTest::newRow("old file with a key") << true;
    }

    // The write runs in a child process that has a 64 KiB tmpfs of its own, filled up.
    void fullDiskIsNamed() {
        QFETCH(bool, existing);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            QSKIP("needs unshare to mount a small file system");
        // Without user namespaces only root may have a mount namespace of its own.
        QByteArray printed;
        // The first set of options asks for a user namespace with the caller mapped to root, the
        // second for a mount namespace alone. The loop stops at the first that works.
        for (const QString& options : {QStringLiteral("-Urm"), QStringLiteral("-m")}) {
            QProcess child;
            // In the script $1 is the folder, $2 this executable and $3 the word "existing" or
            // "new"; the "sh" before them only fills $0. The child thus starts with four
            // arguments, its own name included, which is the count main() looks for.
            child.start(unshare,
                        {options, QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 77; "
                                        "exec \"$2\" %1 \"$1\" \"$3\"")
                             .arg(QLatin1String(fullDiskChildOption)),
                         QStringLiteral("sh"), tmp.path(), QCoreApplication::applicationFilePath(),
                         existing ? QStringLiteral("existing") : QStringLiteral("new")});
            QVERIFY(child.waitForFinished(30000));
            // Any other ending, such as code 77 for a failed mount, moves on to the next set of
            // options.
            if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0) {
                printed = child.readAllStandardOutput();
                break;
            }
        }
        if (printed.isEmpty())
            QSKIP("cannot mount a small file system here");

        // The positions below follow the order in which writeOnAFullDisk prints its lines. value()
        // gives an empty string for a line that is absent, so short output fails the comparison
        // without reading past the end.
        const QStringList lines = QString::fromUtf8(printed).split(QLatin1Char('\n'));
        QCOMPARE(lines.value(0), QStringLiteral("written: no"));
        // The tmpfs is mounted over this folder in the child's namespace only. Parent and child
        // therefore name the same path, though the parent never sees the files.
        const QString path = QDir::toNativeSeparators(KeyFile::filePath(QDir(tmp.path())));
        QCOMPARE(lines.value(1), QStringLiteral("error: 无法保存 APPID 到 %1：磁盘已满").arg(path));
        // The old file is whole, and nothing else is left behind.
        QCOMPARE(lines.value(2), existing ? QStringLiteral("old file: old-id|old-key|")
                                          : QStringLiteral("old file: <none>"));
        // The file named fill is the child's own filler; a temporary file left by the failed write
        // would show up as a further name.
        QCOMPARE(lines.value(3), existing ? QStringLiteral("entries: fill,key1.txt")
                                          : QStringLiteral("entries: fill"));
    }

    void writeFailureNamesFileAndReason_data() {
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<QString>("reason");

        QTest::newRow("folder missing") << false << QStringLiteral("文件夹不存在");
        QTest::newRow("folder in the file's place") << true << QStringLiteral("同名的文件夹已存在");
    }

    void writeFailureNamesFileAndReason() {
        QFETCH(bool, folderExists);
        QFETCH(QString, reason);

        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QDir dir(tmp.path());
        // Either the key file's name is taken by a folder, or the folder that should hold the file
        // does not exist.
        if (folderExists) {
            QVERIFY(dir.mkdir(KeyFile::fileName));
        } else {
            dir.setPath(dir.filePath(QStringLiteral("missing")));
        }

        QString error;
        QVERIFY(!succeeded(KeyFile::writeAppid(QStringLiteral("id"), dir), &error));
        // Both values go into one arg() call, so a percent sign in the path is not taken for a
        // placeholder.
        const QString expected = QStringLiteral("无法保存 APPID 到 %1：%2")
                                     .arg(QDir::toNativeSeparators(KeyFile::filePath(dir)), reason);
        QCOMPARE(error, expected);
        // Neither failure changes the disk: the folder in the way is still a folder, and the
        // missing parent has not been created.
        QCOMPARE(QFileInfo(KeyFile::filePath(dir)).isDir(), folderExists);
    }
};

namespace {

// Run as the child of fullDiskIsNamed, inside a mount namespace of its own where folder is a
// small tmpfs: fills it up, writes the APPID and prints what came of it.
int writeOnAFullDisk(const QString& folder, bool existing) {
    const QDir dir(folder);
    if (existing) {
        QFile old(KeyFile::filePath(dir));
        // The old content is 15 bytes, 7 for "old-id\n" and 8 for "old-key\n". The flush matters:
        // bytes still in the buffer would have no room once the disk is full. Returning 1 tells
        // the parent that the setup did not work.
        if (!old.open(QIODevice::WriteOnly) || old.write("old-id\nold-key\n") != 15 || !old.flush())
            return 1;
    }
    QFile fill(dir.filePath(QStringLiteral("fill")));
    // Without a buffer each write goes straight to the file system, so the first one that finds no
    // room ends the loop below.
    if (!fill.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return 1;
    // At most sixteen of these blocks fit in 64 KiB, so filling takes only a moment.
    const QByteArray block(4096, 'x');
    while (fill.write(block) > 0) {
    }
    // The file is closed but not removed, since it has to go on taking up the space while the
    // APPID is written.
    fill.close();

    QString error;
    const bool written = succeeded(KeyFile::writeAppid(QStringLiteral("new-id"), dir), &error);
    QFile after(KeyFile::filePath(dir));
    const QByteArray bytes =
        after.open(QIODevice::ReadOnly) ? after.readAll().replace('\n', '|') : QByteArray("<none>");
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The labels and their order are a contract with fullDiskIsNamed, which compares these lines
    // as text.
    std::printf("written: %s\nerror: %s\nold file: %s\nentries: %s\n", written ? "yes" : "no",
                error.toUtf8().constData(), bytes.constData(),
                entries.join(QLatin1Char(',')).toUtf8().constData());
    // Zero says only that the experiment was carried out; whether the write succeeded is in the
    // printed text.
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The child's role is settled before Qt Test sees the arguments, as it would not know the
    // option. The four are the program, the option, the folder and "existing" or "new".
    if (arguments.size() == 4 && arguments.at(1) == QLatin1String(fullDiskChildOption))
        return writeOnAFullDisk(arguments.at(2), arguments.at(3) == QLatin1String("existing"));
    TestKeyFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_keyfile.moc"
