#include "ui/KeyFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

Q_DECLARE_METATYPE(std::optional<QString>)

class TestKeyFile : public QObject {
    Q_OBJECT

private:
    static void putFile(const QDir& dir, const QByteArray& bytes) {
        QFile file(KeyFile::filePath(dir));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    static QByteArray fileBytes(const QDir& dir) {
        QFile file(KeyFile::filePath(dir));
        if (!file.open(QIODevice::ReadOnly)) {
            return "<unreadable>";
        }
        return file.readAll();
    }

    // One read of the key file: its result, what it gave, the reason it gave for a failure.
    struct Read {
        bool ok = false;
        KeyFile::Contents contents;
        QString error;
    };
    static Read read(const QDir& dir) {
        Read result;
        result.ok = KeyFile::get_key_from_txt(dir, &result.contents, &result.error);
        return result;
    }

private Q_SLOTS:
    void missingFileLeavesEverythingEmpty() {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const auto [ok, contents, error] = read(QDir(tmp.path()));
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
        QTest::newRow("CR only") << QByteArray("id\rkey\r") << QStringLiteral("id") << some("key");
        QTest::newRow("mixed terminators")
            << QByteArray("id\rkey\r\nthird\n") << QStringLiteral("id") << some("key");
        QTest::newRow("last line without terminator")
            << QByteArray("id\nkey") << QStringLiteral("id") << some("key");
        QTest::newRow("spaces kept")
            << QByteArray("  id \n\tkey  \r\n") << QStringLiteral("  id ") << some("\tkey  ");
        QTest::newRow("more lines ignored")
            << QByteArray("id\nkey\nthird\nfourth\n") << QStringLiteral("id") << some("key");
        QTest::newRow("empty line 2 is present")
            << QByteArray("id\n\n") << QStringLiteral("id") << some("");
        QTest::newRow("empty line 1") << QByteArray("\nkey\n") << QString() << some("key");
        QTest::newRow("UTF-8 text")
            << QByteArray("标识\n密钥\n") << QStringLiteral("标识") << some("密钥");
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
        QVERIFY(contents.exists);
        QVERIFY(contents.appid.isEmpty());
        QVERIFY(!contents.secretKey.has_value());
        QVERIFY(error.startsWith(QStringLiteral("无法读取 ")));
        QVERIFY2(error.contains(QDir::toNativeSeparators(KeyFile::filePath(dir))),
                 qPrintable(error));
        QVERIFY(!error.contains(QLatin1Char('\n')));
    }

    void nonRegularFileIsRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO without a writer") << "fifo" << QStringLiteral("这不是普通文件");
        QTest::newRow("link to an endless device")
            << "/dev/zero" << QStringLiteral("这不是普通文件");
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
        QVERIFY(!KeyFile::writeAppid(QStringLiteral("id"), dir, &writeError));
        QVERIFY(!writeError.isEmpty());
        QVERIFY(!QFileInfo(path).isFile());
    }

    void onlyTheFirstTwoLinesAreRead_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("size"); // the rest up to here reads as zero bytes
        QTest::addColumn<QString>("appid");
        QTest::addColumn<std::optional<QString>>("secretKey");
        QTest::addColumn<bool>("error");
        const qint64 huge = 100 * 1024 * 1024;
        const qint64 limit = KeyFile::maxReadBytes;
        const QByteArray longLine(int(limit), 'x');

        QTest::newRow("two lines, then 100 MB")
            << QByteArray("id\nkey\n") << huge << "id" << std::optional<QString>("key") << false;
        QTest::newRow("two lines ended by CR, then 100 MB")
            << QByteArray("id\rkey\r") << huge << "id" << std::optional<QString>("key") << false;
        QTest::newRow("line 2 runs past the limit")
            << QByteArray("id\nkey") << huge << "id" << std::optional<QString>() << true;
        QTest::newRow("line 1 runs past the limit")
            << QByteArray("id") << huge << QString() << std::optional<QString>() << true;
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

        QTest::newRow("new file") << QByteArray() << QStringLiteral("2015063000000001");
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
        QVERIFY2(KeyFile::writeAppid(appid, dir, &error), qPrintable(error));
        QVERIFY(error.isEmpty());
#ifdef Q_OS_WIN
        QCOMPARE(fileBytes(dir), appid.toUtf8() + "\r\n");
#else
        QCOMPARE(fileBytes(dir), appid.toUtf8() + "\n");
#endif
        const auto [ok, contents, readError] = read(dir);
        QVERIFY(ok);
        QCOMPARE(contents.appid, appid);
        QVERIFY(!contents.secretKey.has_value());
        // No temporary file is left next to it.
        QCOMPARE(dir.entryList(QDir::Files | QDir::Hidden), QStringList{KeyFile::fileName});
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
        if (folderExists) {
            QVERIFY(dir.mkdir(KeyFile::fileName));
        } else {
            dir.setPath(dir.filePath(QStringLiteral("missing")));
        }

        QString error;
        QVERIFY(!KeyFile::writeAppid(QStringLiteral("id"), dir, &error));
        const QString expected = QStringLiteral("无法保存 APPID 到 %1：%2")
                                     .arg(QDir::toNativeSeparators(KeyFile::filePath(dir)), reason);
        QCOMPARE(error, expected);
        QCOMPARE(QFileInfo(KeyFile::filePath(dir)).isDir(), folderExists);
    }
};

QTEST_GUILESS_MAIN(TestKeyFile)
#include "test_keyfile.moc"
