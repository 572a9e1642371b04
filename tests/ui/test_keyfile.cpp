#include "ui/KeyFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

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

private slots:
    void missingFileLeavesEverythingEmpty() {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const KeyFile::Contents contents = KeyFile::get_key_from_txt(QDir(tmp.path()));
        QVERIFY(!contents.exists);
        QVERIFY(contents.appid.isEmpty());
        QVERIFY(!contents.secretKey.has_value());
        QVERIFY(contents.error.isEmpty());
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

        const KeyFile::Contents contents = KeyFile::get_key_from_txt(dir);
        QVERIFY(contents.exists);
        QVERIFY2(contents.error.isEmpty(), qPrintable(contents.error));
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

        const KeyFile::Contents contents = KeyFile::get_key_from_txt(dir);
        QVERIFY(contents.exists);
        QVERIFY(contents.appid.isEmpty());
        QVERIFY(!contents.secretKey.has_value());
        QVERIFY(contents.error.startsWith(QStringLiteral("无法读取 ")));
        QVERIFY2(contents.error.contains(QDir::toNativeSeparators(KeyFile::filePath(dir))),
                 qPrintable(contents.error));
        QVERIFY(!contents.error.contains(QLatin1Char('\n')));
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

        const QString error = KeyFile::writeAppid(appid, dir);
        QVERIFY2(error.isEmpty(), qPrintable(error));
#ifdef Q_OS_WIN
        QCOMPARE(fileBytes(dir), appid.toUtf8() + "\r\n");
#else
        QCOMPARE(fileBytes(dir), appid.toUtf8() + "\n");
#endif
        const KeyFile::Contents contents = KeyFile::get_key_from_txt(dir);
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

        const QString error = KeyFile::writeAppid(QStringLiteral("id"), dir);
        const QString expected = QStringLiteral("无法保存 APPID 到 %1：%2")
                                     .arg(QDir::toNativeSeparators(KeyFile::filePath(dir)), reason);
        QCOMPARE(error, expected);
        QCOMPARE(QFileInfo(KeyFile::filePath(dir)).isDir(), folderExists);
    }
};

QTEST_GUILESS_MAIN(TestKeyFile)
#include "test_keyfile.moc"
