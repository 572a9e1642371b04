#include "DocxBuilder.h"
#include "ModalDriver.h"
#include "ServiceSandbox.h"
#include "job/WorkThread.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "ui/MainWindow.h"
#include "ui/SecretStore.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {
const QString appid = QStringLiteral("20240001000003");
const QString secret = QStringLiteral("Kx9-never-printed");

void writeKeyFile(const QByteArray& bytes) {
    QFile f(QStringLiteral("key1.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Puts a value into the store (or, for an empty value, makes sure it holds none).
bool setStoredSecret(const QString& value) {
    SecretStore store;
    QSignalSpy done(&store, &SecretStore::written);
    QSignalSpy failed(&store, &SecretStore::failed);
    if (value.isEmpty()) {
        // An empty secret is as good as none for filling the field.
        store.write(QString());
    } else {
        store.write(value);
    }
    return QTest::qWaitFor([&] { return !done.isEmpty() || !failed.isEmpty(); }, 10000) &&
           !done.isEmpty();
}

bool storeReachable() {
    return qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS") !=
           QStringLiteral("unix:path=/nonexistent-bus");
}
} // namespace

// Redirects standard output into a file for as long as it lives.
class CapturedStdout {
public:
    explicit CapturedStdout(const QString& path) {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~CapturedStdout() {
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved = -1;
};

class TestStoredCredentials : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void fieldsAreFilledAtStartUp_data();
    void fieldsAreFilledAtStartUp();
    void startingAJobStoresBothAndPrintsNoSecret();
    void unreachableStoreIsLoggedAndTheJobStillRuns();

private:
    ServiceSandbox sandbox{appid, secret};
    QTemporaryDir& workDir = sandbox.workDir;
    StandInService& service = sandbox.service;
};

void TestStoredCredentials::initTestCase() {
    QVERIFY(sandbox.setUp());
}

void TestStoredCredentials::init() {
    QFile::remove(QStringLiteral("key1.txt"));
}

void TestStoredCredentials::fieldsAreFilledAtStartUp_data() {
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expectedAppid");
    QTest::addColumn<QString>("expectedKey");

    QTest::newRow("no file: both empty, store unused")
        << false << QByteArray() << secret << QString() << QString();
    QTest::newRow("empty file, key in store")
        << true << QByteArray() << secret << QString() << secret;
    QTest::newRow("one line, key in store")
        << true << QByteArray("id-1\n") << secret << "id-1" << secret;
    QTest::newRow("one line, nothing stored")
        << true << QByteArray("id-1\n") << QString() << "id-1" << QString();
    QTest::newRow("one line without terminator")
        << true << QByteArray(" id 2 ") << secret << " id 2 " << secret;
    QTest::newRow("two lines win over the store")
        << true << QByteArray("id-3\nfile-key\n") << secret << "id-3"
        << "file-key";
    QTest::newRow("written on Windows")
        << true << QByteArray("id-4\r\nfile-key\r\n") << secret << "id-4"
        << "file-key";
    QTest::newRow("empty second line falls back to the store")
        << true << QByteArray("id-5\n\n") << secret << "id-5" << secret;
}

void TestStoredCredentials::fieldsAreFilledAtStartUp() {
    if (!storeReachable())
        QSKIP("needs the credential store");
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, file);
    QFETCH(QString, stored);
    QFETCH(QString, expectedAppid);
    QFETCH(QString, expectedKey);

    QVERIFY(setStoredSecret(stored));
    if (fileExists)
        writeKeyFile(file);

    MainWindow window;
    QCOMPARE(window.lineEdit->text(), expectedAppid);
    // The store answers asynchronously; give it the time it needs, then check.
    if (!expectedKey.isEmpty())
        QTRY_COMPARE(window.lineEdit_2->text(), expectedKey);
    QTest::qWait(200);
    QCOMPARE(window.lineEdit_2->text(), expectedKey);
    QVERIFY(window.textBrowser->toPlainText().isEmpty());
}

void TestStoredCredentials::startingAJobStoresBothAndPrintsNoSecret() {
    if (!storeReachable())
        QSKIP("needs the credential store");
    QVERIFY(setStoredSecret(QStringLiteral("old value")));
    writeKeyFile("old-id\nold-key-in-file\nthird\n");
    const QString input = workDir.filePath(QStringLiteral("doc.docx"));
    QVERIFY(DocxBuilder::write(input, DocxBuilder::paragraph(QStringLiteral("Hello"))));

    const QString out = workDir.filePath(QStringLiteral("stdout.txt"));
    {
        CapturedStdout capture(out);
        MainWindow window;
        window.job()->setPause(std::chrono::milliseconds(1));
        window.lineEdit->setText(appid);
        window.lineEdit_2->setText(secret);
        ModalDriver::answerFileDialog(input);
        QTest::mouseClick(window.pushButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            window.textBrowser->toPlainText().contains(QStringLiteral("转换完成")), 10000);
    }

    QFile key(QStringLiteral("key1.txt"));
    QVERIFY(key.open(QIODevice::ReadOnly));
    QCOMPARE(key.readAll(), (appid + QLatin1Char('\n')).toUtf8());

    // The next start finds the APPID in the file and the secret key in the store.
    MainWindow next;
    QCOMPARE(next.lineEdit->text(), appid);
    QTRY_COMPARE(next.lineEdit_2->text(), secret);

    QFile printed(out);
    QVERIFY(printed.open(QIODevice::ReadOnly));
    const QByteArray diagnostics = printed.readAll();
    QVERIFY(diagnostics.contains("response:"));
    QVERIFY(!diagnostics.contains(secret.toUtf8()));
}

void TestStoredCredentials::unreachableStoreIsLoggedAndTheJobStillRuns() {
    if (storeReachable())
        QSKIP("runs as its own CTest entry without a session bus");
    writeKeyFile("id-only\n");
    const QString input = workDir.filePath(QStringLiteral("doc2.docx"));
    QVERIFY(DocxBuilder::write(input, DocxBuilder::paragraph(QStringLiteral("Hello"))));

    MainWindow window;
    QCOMPARE(window.lineEdit->text(), QStringLiteral("id-only"));
    QTRY_VERIFY(window.textBrowser->toPlainText().contains(QStringLiteral("无法读取")));
    QVERIFY(window.lineEdit_2->text().isEmpty());

    window.job()->setPause(std::chrono::milliseconds(1));
    window.lineEdit->setText(appid);
    window.lineEdit_2->setText(secret);
    ModalDriver::answerFileDialog(input);
    QTest::mouseClick(window.pushButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window.textBrowser->toPlainText().contains(QStringLiteral("转换完成")),
                             10000);
    QTRY_VERIFY(window.textBrowser->toPlainText().contains(QStringLiteral("无法将 SECRET KEY")));
    QVERIFY(!window.textBrowser->toPlainText().contains(secret));
    QVERIFY(QFile::exists(QStringLiteral("translated-doc2.docx")));
}

QTEST_MAIN(TestStoredCredentials)
#include "test_storedcredentials.moc"
