/*
 * Checks how the APPID in key1.txt and the SECRET KEY in the system's credential store are loaded
 * and saved, through MainWindow and through StoredCredentials alone. The helpers and the tests
 * share one key file in the current directory and one store entry. init() removes only the file,
 * so a test that depends on the stored value sets it first. BrokenStore tells which tests can run:
 * most need a store that answers, the failure tests one that does not, and the others skip
 * themselves. A typical test prepares file and store, calls store(), waits for its signal, then
 * compares file, store and log.
 */
#include "job/WorkThread.h"
#include "service/ServiceSettings.h"
#include "support/BrokenStore.h"
#include "support/DocxBuilder.h"
#include "support/ModalDriver.h"
#include "support/ServiceSandbox.h"
#include "support/StdoutCapture.h"
#include "ui/KeyFile.h"
#include "ui/MainWindow.h"
#include "ui/SecretStore.h"
#include "ui/StoredCredentials.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString appid = QStringLiteral("20240001000003");
// The tests search the captured output and the log for this text, so it must not occur in any
// ordinary message.
const QString secret = QStringLiteral("Kx9-never-printed");

// A failed QVERIFY here returns from this function only: the test is marked as failed, but its
// caller carries on. The file is closed on return, so the bytes are there for whoever reads it
// next.
void writeKeyFile(const QByteArray& bytes) {
    QFile f(QStringLiteral("key1.txt"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The key file's bytes, or "<none>".
QByteArray keyFileBytes() {
    QFile f(QStringLiteral("key1.txt"));
    if (!f.open(QIODevice::ReadOnly))
        return "<none>";
    return f.readAll();
}

// Puts a value into the store; an empty one is as good as none for filling the field.
bool setStoredSecret(const QString& value) {
    SecretStore store(ServiceSandbox::storeService());
    QSignalSpy done(&store, &SecretStore::written);
    QSignalSpy failed(&store, &SecretStore::failed);
    store.write(value);
    // Waits for either signal, so a refusal ends the wait at once instead of after ten seconds.
    // The second test then tells success from refusal and time-out, which both give false.
    return QTest::qWaitFor([&] { return !done.isEmpty() || !failed.isEmpty(); }, 10000) &&
           !done.isEmpty();
}

// What the store holds, or "<failed>".
QString storedSecret() {
    SecretStore store(ServiceSandbox::storeService());
    // A null string means that no answer has come yet, and each handler sets a text that ends the
    // wait. A time-out gives "<failed>", the same as an error from the store.
    QString answer;
    QObject::connect(&store, &SecretStore::secretRead, [&](const QString& v) { answer = v; });
    QObject::connect(&store, &SecretStore::secretMissing,
                     [&] { answer = QStringLiteral("<none>"); });
    QObject::connect(&store, &SecretStore::failed, [&] { answer = QStringLiteral("<failed>"); });
    store.read();
    if (!QTest::qWaitFor([&] { return !answer.isNull(); }, 10000))
        return QStringLiteral("<failed>");
    return answer;
}

// Only the beginning of the line is compared, because the reason after the colon depends on how
// the store failed.
const QString writeFailurePrefix = QStringLiteral("无法将 SECRET KEY 保存到系统密钥环：");

// Built on each call, since the path in it depends on the current directory at that moment.
QString keptLine() {
    return QStringLiteral("%1 保持原样，其中的 SECRET KEY 没有删除。")
        .arg(QDir::toNativeSeparators(KeyFile::filePath(QDir::current())));
}

// Runs one store() of the class alone and waits for its end; the log lines it gave.
QStringList storeAlone(const QString& id, const QString& key, bool* saved) {
    // On a time-out *saved is left untouched. Callers therefore start it with the opposite of what
    // they expect: false where saving should work, true where it should fail.
    StoredCredentials credentials(QDir::currentPath(), ServiceSandbox::storeService());
    // A silent store is waited for until the time-out, so that one is short; a store that
    // answers gets all the time a loaded machine may need, and its answer decides.
    const std::chrono::milliseconds timeout =
        BrokenStore::silent() ? std::chrono::milliseconds(300) : std::chrono::seconds(60);
    credentials.setStoreTimeout(timeout);
    QStringList log;
    QObject::connect(&credentials, &StoredCredentials::logLine,
                     [&](const QString& line) { log << line; });
    QSignalSpy finished(&credentials, &StoredCredentials::storeFinished);
    credentials.store(id, key);
    // The wait outlasts the store's own time-out by ten seconds: 10300 ms for a silent store,
    // 70000 ms otherwise. wait() sees only signals emitted after it is called, so the answer has
    // to come through the event loop and not from within store().
    if (!finished.wait(int(timeout.count()) + 10000))
        return {QStringLiteral("<no answer>")};
    *saved = finished.first().first().toBool();
    return log;
}
} // namespace

class TestStoredCredentials : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void fieldsAreFilledAtStartUp_data();
    void fieldsAreFilledAtStartUp();
    void startingAJobStoresBothAndPrintsNoSecret();
    void storeMovesTheKeyOutOfTheFile_data();
    void storeMovesTheKeyOutOfTheFile();
    void storeFailureKeepsTheKeyFile_data();
    void storeFailureKeepsTheKeyFile();
    void unreachableStoreIsLoggedAndTheJobStillRuns_data();
    void unreachableStoreIsLoggedAndTheJobStillRuns();
    void linkedKeyFileIsNeverRewritten_data();
    void linkedKeyFileIsNeverRewritten();
    void foreignKeyFileNeverReachesTheStore();
    void storesInARowLeaveTheLastAppid();

private:
    ServiceSandbox m_sandbox{appid, secret};
};

void TestStoredCredentials::initTestCase() {
    QVERIFY(m_sandbox.setUp());
}

// If key1.txt is a symbolic link, this removes the link and not its target. The credential store
// keeps what the previous test or row left in it.
void TestStoredCredentials::init() {
    QFile::remove(QStringLiteral("key1.txt"));
}

// "file" is used only when "fileExists" is true, which keeps a missing file apart from an empty
// one. An empty "expectedKey" means that the field must stay empty.
void TestStoredCredentials::fieldsAreFilledAtStartUp_data() {
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expectedAppid");
    QTest::addColumn<QString>("expectedKey");

    QTest::newRow("no file: both empty, store unused")
        << false << QByteArray() << secret << QString() << QString();
    // The file's existence is enough for the store to be asked, even though it holds no APPID.
    // Compare the row above, where the same stored key is not used.
    QTest::newRow("empty file, key in store")
        << true << QByteArray() << secret << QString() << secret;
    QTest::newRow("one line, key in store")
        << true << QByteArray("id-1\n") << secret << "id-1" << secret;
    QTest::newRow("one line, nothing stored")
        << true << QByteArray("id-1\n") << QString() << "id-1" << QString();
    // Spaces belong to the APPID and are not trimmed; only the line ending is cut off, with its CR
    // in the Windows row below.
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
    if (!BrokenStore::reachable())
        QSKIP("needs the credential store");
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, file);
    QFETCH(QString, stored);
    QFETCH(QString, expectedAppid);
    QFETCH(QString, expectedKey);

    // Has to come before the window is created, because the window starts loading in its
    // constructor. An empty value is written too, to replace the key of the previous row.
    QVERIFY(setStoredSecret(stored));
    if (fileExists)
        writeKeyFile(file);

    MainWindow window;
    // Checked without waiting: the APPID comes from the file, which has been read by the time the
    // constructor returns.
    QCOMPARE(window.lineEdit->text(), expectedAppid);
    // The store answers asynchronously; give it the time it needs, then check.
    if (!expectedKey.isEmpty())
        QTRY_COMPARE(window.lineEdit_2->text(), expectedKey);
    // Gives a late answer from the store time to do harm. It must neither replace a key taken from
    // the file nor fill a field that should stay empty.
    QTest::qWait(200);
    QCOMPARE(window.lineEdit_2->text(), expectedKey);
    QVERIFY(window.textBrowser->toPlainText().isEmpty());
}

void TestStoredCredentials::startingAJobStoresBothAndPrintsNoSecret() {
    if (!BrokenStore::reachable())
        QSKIP("needs the credential store");
    // File and store both start with other values, so the checks at the end can pass only if this
    // run has replaced them.
    QVERIFY(setStoredSecret(QStringLiteral("old value")));
    writeKeyFile("old-id\nold-key-in-file\nthird\n");
    const QString input = m_sandbox.workDir.filePath(QStringLiteral("doc.docx"));
    QVERIFY(DocxBuilder::write(input, DocxBuilder::paragraph(QStringLiteral("Hello"))));

    // Starts before the window exists and is read after it is gone, so output from start-up and
    // shutdown is searched for the secret as well.
    StdoutCapture capture;
    {
        MainWindow window;
        window.job()->setPause(std::chrono::milliseconds(1));
        // The store may answer after the run has ended; the window stays until it has, and
        // a loaded machine gets the time it needs.
        window.credentials()->setStoreTimeout(std::chrono::seconds(60));
        QSignalSpy stored(window.credentials(), &StoredCredentials::storeFinished);
        window.lineEdit->setText(appid);
        window.lineEdit_2->setText(secret);
        // Arranged before the click, because the click leads to a modal file dialog that needs its
        // answer while mouseClick() is still under way.
        ModalDriver::answerFileDialog(input);
        QTest::mouseClick(window.pushButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(
            window.textBrowser->toPlainText().contains(QStringLiteral("转换完成")), 10000);
        // Ten seconds more than the store's time-out set above, so that a store that gives up is
        // still reported through the signal and fails on the next line.
        QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 1, 70000);
        QCOMPARE(stored.first().first().toBool(), true);
    }
    const QByteArray diagnostics = capture.finish();

    // Line 2 goes once the store has confirmed the key.
    QTRY_COMPARE(keyFileBytes(), (appid + QLatin1Char('\n')).toUtf8());

    // The next start finds the APPID in the file and the secret key in the store.
    MainWindow next;
    QCOMPARE(next.lineEdit->text(), appid);
    QTRY_COMPARE(next.lineEdit_2->text(), secret);

    // Proves that the capture caught the job's output. With nothing captured, the search for the
    // secret below would pass without meaning anything.
    QVERIFY(diagnostics.contains("response:"));
    QVERIFY(!diagnostics.contains(secret.toUtf8()));
}

// No column for the result is needed: whatever the file held, it must end up as the new APPID and
// a line feed. Further lines and CR LF endings do not survive.
void TestStoredCredentials::storeMovesTheKeyOutOfTheFile_data() {
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("before");
    QTest::newRow("no file") << false << QByteArray();
    QTest::newRow("APPID alone") << true << QByteArray("old-id\n");
    QTest::newRow("empty second line") << true << QByteArray("old-id\n\n");
    QTest::newRow("key on line 2") << true << QByteArray("old-id\nold-key\n");
    QTest::newRow("key on line 2, CR LF, more lines")
        << true << QByteArray("old-id\r\nold-key\r\nthird\r\n");
}

void TestStoredCredentials::storeMovesTheKeyOutOfTheFile() {
    if (!BrokenStore::reachable())
        QSKIP("needs the credential store");
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, before);
    // Differs from the key saved below, so reading that key back at the end shows that the entry
    // was overwritten.
    QVERIFY(setStoredSecret(QStringLiteral("older value")));
    if (fileExists)
        writeKeyFile(before);

    bool saved = false;
    const QStringList log = storeAlone(appid, secret, &saved);
    // Compared before "saved", so that a failure shows the log lines and with them the reason.
    QCOMPARE(log, QStringList());
    QVERIFY(saved);
    QCOMPARE(keyFileBytes(), (appid + QLatin1Char('\n')).toUtf8());
    QCOMPARE(storedSecret(), secret);
}

void TestStoredCredentials::storeFailureKeepsTheKeyFile_data() {
    QTest::addColumn<bool>("fileExists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<bool>("kept"); // the log says the file was left as it was
    const QByteArray appidOnly = (appid + QLatin1Char('\n')).toUtf8();

    // Without a key in the file nothing is lost by writing the APPID at once.
    QTest::newRow("no file") << false << QByteArray() << appidOnly << false;
    QTest::newRow("APPID alone") << true << QByteArray("old-id\n") << appidOnly << false;
    QTest::newRow("empty second line") << true << QByteArray("old-id\n\n") << appidOnly << false;
    // The key on line 2 is the only copy while the store refuses it.
    QTest::newRow("key on line 2")
        << true << QByteArray("old-id\nold-key\n") << QByteArray("old-id\nold-key\n") << true;
    // The file already holds the very key being saved, and it still has to stay byte for byte,
    // including CR LF and the missing final line ending.
    QTest::newRow("same key on line 2, more lines")
        << true << QByteArray("old-id\r\n") + secret.toUtf8() + "\r\nthird"
        << QByteArray("old-id\r\n") + secret.toUtf8() + "\r\nthird" << true;
}

void TestStoredCredentials::storeFailureKeepsTheKeyFile() {
    // The reverse of the condition in the other tests: with a working store there is no failure to
    // see here.
    if (BrokenStore::reachable())
        QSKIP("runs as its own CTest entries, with no session bus and with a silent store");
    QFETCH(bool, fileExists);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, kept);
    if (fileExists)
        writeKeyFile(before);

    // Starts as true, so that a missing answer from storeAlone() is not taken for the expected
    // false.
    bool saved = true;
    const QStringList log = storeAlone(appid, secret, &saved);
    QVERIFY(!saved);
    QCOMPARE(keyFileBytes(), after);
    QCOMPARE(log.size(), kept ? 2 : 1);
    QVERIFY2(log.first().startsWith(writeFailurePrefix), qPrintable(log.first()));
    if (kept)
        QCOMPARE(log.last(), keptLine());
    for (const QString& line : log)
        QVERIFY(!line.contains(secret));
}

void TestStoredCredentials::unreachableStoreIsLoggedAndTheJobStillRuns_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("startUpKey");
    QTest::newRow("APPID alone: the key was typed") << QByteArray("id-only\n") << QString();
    QTest::newRow("key on line 2 stays there") << QByteArray("id-only\nfile-key\n") << "file-key";
}

void TestStoredCredentials::unreachableStoreIsLoggedAndTheJobStillRuns() {
    // Narrower than !reachable(): a store that is merely silent is not enough here, as this test
    // expects the read to fail soon after start-up.
    if (!BrokenStore::busUnreachable())
        QSKIP("runs as its own CTest entry without a session bus");
    QFETCH(QByteArray, file);
    QFETCH(QString, startUpKey);
    writeKeyFile(file);
    const QString input = m_sandbox.workDir.filePath(QStringLiteral("doc2.docx"));
    QVERIFY(DocxBuilder::write(input, DocxBuilder::paragraph(QStringLiteral("Hello"))));
    // Both rows translate the same document. Without this, the file left by the first row would
    // satisfy the check for the second.
    QFile::remove(QStringLiteral("translated-doc2.docx"));

    MainWindow window;
    QCOMPARE(window.lineEdit->text(), QStringLiteral("id-only"));
    if (startUpKey.isEmpty()) {
        // The store was asked, and could not answer.
        QTRY_VERIFY(window.textBrowser->toPlainText().contains(QStringLiteral("无法读取")));
        QVERIFY(window.lineEdit_2->text().isEmpty());
    } else {
        QCOMPARE(window.lineEdit_2->text(), startUpKey);
    }

    window.job()->setPause(std::chrono::milliseconds(1));
    window.lineEdit->setText(appid);
    window.lineEdit_2->setText(secret);
    ModalDriver::answerFileDialog(input);
    QTest::mouseClick(window.pushButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window.textBrowser->toPlainText().contains(QStringLiteral("转换完成")),
                             10000);
    // The job does not wait for the store, so the failure may be logged after "转换完成". The log is
    // copied only once both lines are in it.
    QTRY_VERIFY(window.textBrowser->toPlainText().contains(writeFailurePrefix));
    const QString log = window.textBrowser->toPlainText();
    QVERIFY(!log.contains(secret));
    QVERIFY(QFile::exists(QStringLiteral("translated-doc2.docx")));
    if (startUpKey.isEmpty()) {
        QCOMPARE(keyFileBytes(), (appid + QLatin1Char('\n')).toUtf8());
    } else {
        // The new APPID is not written either: the file keeps "id-only" although the job ran with
        // another one, since rewriting it would put its only copy of "file-key" at risk.
        QCOMPARE(keyFileBytes(), file);
        QVERIFY2(log.contains(keptLine()), qPrintable(log));
    }
}

void TestStoredCredentials::linkedKeyFileIsNeverRewritten_data() {
    QTest::addColumn<bool>("foreign");      // the link belongs to another user
    QTest::addColumn<QByteArray>("target"); // "<none>": the link dangles
    QTest::addColumn<QString>("loadedAppid");
    QTest::addColumn<QString>("loadedKey");
    QTest::addColumn<QString>("logged"); // the line that says why the file stays, if any
    const QString path = QDir::toNativeSeparators(KeyFile::filePath(QDir::current()));
    const QString keyStays =
        QStringLiteral("%1 是一个符号链接，不会改写它；SECRET KEY "
                       "已保存到系统密钥环，请手动删除它指向的文件中的第二行。")
            .arg(path);
    const QString appidStays =
        QStringLiteral("%1 是一个符号链接，不会改写它；其中的 APPID 没有更新。").arg(path);
    // The third line stands for text that has nothing to do with keys and would be lost if the
    // target were rewritten like an ordinary key file.
    const QByteArray threeLines("old-id\nold-key\nthird line\n");

    QTest::newRow("own link, key on line 2: moved, the line stays")
        << false << threeLines << "old-id"
        << "old-key" << keyStays;
    QTest::newRow("own link, another APPID")
        << false << QByteArray("old-id\n") << "old-id" << QString() << appidStays;
    // The target already reads exactly as the file would after saving, so leaving it alone loses
    // nothing and no line is logged.
    QTest::newRow("own link that holds this APPID alone: nothing to say")
        << false << (appid + QLatin1Char('\n')).toUtf8() << appid << QString() << QString();
    // Writing through such a link would create its target. The test therefore checks at the end
    // that no file has appeared there.
    QTest::newRow("own dangling link")
        << false << QByteArray("<none>") << QString() << QString() << appidStays;
    // Another user's link is not read at all: its second line never reaches the store.
    QTest::newRow("foreign link to a three-line file")
        << true << threeLines << QString() << QString() << appidStays;
}

void TestStoredCredentials::linkedKeyFileIsNeverRewritten() {
    if (!BrokenStore::reachable())
        QSKIP("needs the credential store");
    QFETCH(bool, foreign);
    QFETCH(QByteArray, target);
    QFETCH(QString, loadedAppid);
    QFETCH(QString, loadedKey);
    QFETCH(QString, logged);

    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString targetPath = QDir(elsewhere.path()).filePath(QStringLiteral("notes.txt"));
    if (target != "<none>") {
        QFile file(targetPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(target), target.size());
    }
    QVERIFY(QFile::link(targetPath, QStringLiteral("key1.txt")));
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534; // nobody, unless running as nobody
    // lchown() changes the owner of the link itself, where chown() would follow it to the target.
    // A group of -1 leaves the group as it is. Rows with an own link do not get as far as the
    // call.
    if (foreign && ::lchown("key1.txt", other, gid_t(-1)) != 0)
        QSKIP("a link cannot be given to another user here (needs root)");
    QVERIFY(setStoredSecret(QStringLiteral("older value")));

    StoredCredentials credentials(QDir::currentPath(), ServiceSandbox::storeService());
    QStringList loadLog;
    connect(&credentials, &StoredCredentials::logLine, this,
            [&](const QString& line) { loadLog << line; });
    QSignalSpy loaded(&credentials, &StoredCredentials::loadFinished);
    // load() returns at once with what the file gave, and the store's part ends with loadFinished.
    // So "fromFile" does not show the "older value" even in rows where the file has no key.
    const StoredCredentials::FromFile fromFile = credentials.load();
    QCOMPARE(fromFile.appid, loadedAppid);
    QCOMPARE(fromFile.secretKey, loadedKey);
    QVERIFY(loaded.wait(10000));
    if (foreign) {
        QCOMPARE(
            loadLog,
            QStringList{QStringLiteral("无法读取 %1：这是其他用户的符号链接，不会通过它读取")
                            .arg(QDir::toNativeSeparators(KeyFile::filePath(QDir::current())))});
    } else {
        QCOMPARE(loadLog, QStringList());
    }

    bool saved = false;
    // storeAlone() uses an object of its own, so "log" has only the lines about saving, apart from
    // those in "loadLog".
    const QStringList log = storeAlone(appid, secret, &saved);
    // True in each row, although the file is not rewritten in any of them: the flag tells whether
    // the key reached the store, and trouble with the file shows only in the log.
    QVERIFY(saved);
    QCOMPARE(storedSecret(), secret);
    QCOMPARE(log, logged.isEmpty() ? QStringList() : QStringList{logged});
    // The link and what it points to are as they were.
    QVERIFY(QFileInfo(QStringLiteral("key1.txt")).isSymLink());
    QCOMPARE(QFileInfo(QStringLiteral("key1.txt")).symLinkTarget(), targetPath);
    QFile file(targetPath);
    if (target == "<none>") {
        QVERIFY(!file.exists());
    } else {
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), target);
    }
}

// Another user's key file in a shared folder: its secret key must neither fill the field nor
// replace the user's own in the store, and the user's store entry is not read on its account.
void TestStoredCredentials::foreignKeyFileNeverReachesTheStore() {
    if (!BrokenStore::reachable())
        QSKIP("needs the credential store");
    const QByteArray theirs("their-id\ntheir-key\n");
    writeKeyFile(theirs);
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534; // nobody, unless running as nobody
    // Here the file itself changes hands, not a link. Without the right to do so the case cannot
    // be set up, so the test is skipped.
    if (::chown("key1.txt", other, gid_t(-1)) != 0)
        QSKIP("a file cannot be given to another user here (needs root)");
    QVERIFY(setStoredSecret(QStringLiteral("older value")));

    StoredCredentials credentials(QDir::currentPath(), ServiceSandbox::storeService());
    QStringList loadLog;
    connect(&credentials, &StoredCredentials::logLine, this,
            [&](const QString& line) { loadLog << line; });
    // The store does hold a key at this point, so a signal caught here would show that it had been
    // asked because of the foreign file.
    QSignalSpy found(&credentials, &StoredCredentials::secretKeyFound);
    QSignalSpy loaded(&credentials, &StoredCredentials::loadFinished);
    const StoredCredentials::FromFile fromFile = credentials.load();
    QCOMPARE(fromFile.appid, QString());
    QCOMPARE(fromFile.secretKey, QString());
    QVERIFY(loaded.wait(10000));
    QCOMPARE(found.size(), 0); // as without a key file: the store is not asked
    QCOMPARE(loadLog, QStringList());
    const QString path = QDir::toNativeSeparators(KeyFile::filePath(QDir::current()));
    QCOMPARE(
        credentials.takeIgnoredFileLine(),
        QStringLiteral("%1 属于其他用户，已忽略，没有从中读取 APPID 和 SECRET KEY。").arg(path));
    // The first call hands the line over and clears it, so the user is told once. It does not come
    // through logLine, which is why "loadLog" is empty above.
    QCOMPARE(credentials.takeIgnoredFileLine(), QString());

    // The key typed goes to the store; the file stays theirs, as it was.
    bool saved = false;
    // The two halves part ways here: the key typed is saved, while the APPID has nowhere to go and
    // leaves one line in the log.
    const QStringList log = storeAlone(appid, secret, &saved);
    QVERIFY(saved);
    QCOMPARE(storedSecret(), secret);
    QCOMPARE(
        log,
        QStringList{
            QStringLiteral("无法保存 APPID 到 %1：这个文件属于其他用户，不会改写它").arg(path)});
    QCOMPARE(keyFileBytes(), theirs);
    QCOMPARE(QFileInfo(QStringLiteral("key1.txt")).ownerId(), other);
}

// The key file is written off the caller's thread: stores in quick succession still land in
// the order they were asked for, each answered once.
void TestStoredCredentials::storesInARowLeaveTheLastAppid() {
    if (!BrokenStore::reachable())
        QSKIP("needs the credential store");
    // One object takes all five calls, unlike in storeAlone(), because the order is tested among
    // the requests of a single object. None of them waits for the one before.
    StoredCredentials credentials(QDir::currentPath(), ServiceSandbox::storeService());
    QSignalSpy finished(&credentials, &StoredCredentials::storeFinished);
    QSignalSpy log(&credentials, &StoredCredentials::logLine);
    for (int i = 1; i <= 5; ++i)
        credentials.store(QStringLiteral("id-%1").arg(i), secret);
    // Waits for all five answers before the file is read. An earlier look could find "id-3", say,
    // while later writes are still to come.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 5, 20000);
    QFile key(QStringLiteral("key1.txt"));
    QVERIFY(key.open(QIODevice::ReadOnly));
    QCOMPARE(key.readAll(), QByteArray("id-5\n"));
    QVERIFY(log.isEmpty());
}

// Supplies main() with a QApplication, which the windows above need. The class with Q_OBJECT is
// defined in this source file, so its generated moc code has to be included after it.
QTEST_MAIN(TestStoredCredentials)
#include "test_storedcredentials.moc"
