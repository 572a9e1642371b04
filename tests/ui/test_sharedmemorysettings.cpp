// The section "团队共享的翻译记忆": the address in the settings, the password in the credential
// store and nowhere else, and "测试连接" naming what failed against a real server.

#include "memory/SharedMemoryAddress.h"
#include "service/ServiceSettings.h"
#include "support/PostgresServer.h"
#include "ui/SecretStore.h"
#include "ui/SharedMemorySettings.h"
#include "ui/StoredCredentials.h"

#include <QApplication>
#include <QDirIterator>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// An unusual value, so that finding it in a settings file or a status text means that it leaked
// there and is no chance match.
const QString password = QStringLiteral("widget-team-pw-52e1");

// Opens the settings anew on each call. QSettings::setPath() affects only objects created after
// it, so initTestCase() has to call it before the first use of this function.
QSettings settings() {
    return QSettings(ServiceSettings::organization, ServiceSettings::application);
}

} // namespace

class TestSharedMemorySettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void savesTheAddressAndKeepsThePasswordInTheStore();
    void refusedAddressIsNotSaved();
    void emptyAddressTurnsItOff();
    void testConnectionSaysWhatFailed_data();
    void testConnectionSaysWhatFailed();

private:
    QTemporaryDir m_config;
    PostgresServer m_server;
};

// The order counts: first the settings move to a temporary folder, then the store's service name
// is written there, so the user's own settings are not touched. The server is started once and
// shared by all tests.
void TestSharedMemorySettings::initTestCase() {
    QVERIFY(m_config.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
    settings().setValue(QLatin1String(StoredCredentials::storeServiceSetting),
                        QStringLiteral("docx-translator-tests-shared"));
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    QVERIFY(m_server.addUser(QStringLiteral("team"), password));
    // This user can log in with the same password, but the database below is set up for "team".
    // The "missing rights" row depends on that difference.
    QVERIFY(m_server.addUser(QStringLiteral("reader"), password));
    QVERIFY(m_server.addDatabase(QStringLiteral("team"), QStringLiteral("team")));
}

// Removes the address alone. A password that an earlier test saved stays in the credential store,
// so tests that need a certain password type it in themselves.
void TestSharedMemorySettings::init() {
    settings().remove(QLatin1String(SharedMemoryAddress::setting));
}

void TestSharedMemorySettings::savesTheAddressAndKeepsThePasswordInTheStore() {
    const QString address = m_server.address(QStringLiteral("team"), QStringLiteral("team"));
    SharedMemorySettings section;
    section.addressField()->setText(address);
    section.passwordField()->setText(password);
    // The spy has to exist before save(), since the test learns from this signal that saving has
    // ended.
    QSignalSpy saved(&section, &SharedMemorySettings::saved);
    section.save();
    QVERIFY(saved.wait(10000));
    QCOMPARE(settings().value(QLatin1String(SharedMemoryAddress::setting)).toString(), address);
    QVERIFY(section.passwordField()->text().isEmpty());

    // Reads the store directly, without the section, under the key derived from the address.
    // parse() is dereferenced unchecked, which holds because the server's own address was accepted
    // above.
    SecretStore store(StoredCredentials::configuredStoreService(),
                      SharedMemoryAddress::parse(address)->credentialKey());
    QSignalSpy read(&store, &SecretStore::secretRead);
    store.read();
    QVERIFY(read.wait(10000));
    QCOMPARE(read.first().first().toString(), password);
    // QSettings may hold changes back in memory. Without sync() the search below could pass on
    // files that have not been written yet.
    settings().sync();
    QDirIterator files(m_config.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Looks for the UTF-8 bytes in each file under the settings folder, whatever its format.
        // On failure the file's name is printed and not its contents.
        QVERIFY2(!f.readAll().contains(password.toUtf8()), qPrintable(f.fileName()));
    }

    // A new section shows the address, and tests it with the stored password.
    SharedMemorySettings later;
    QCOMPARE(later.addressField()->text(), address);
    QSignalSpy tested(&later, &SharedMemorySettings::tested);
    // Nothing was typed into this section's password field, so the connection can succeed only
    // with the password from the store.
    later.testConnection();
    QVERIFY(tested.wait(20000));
    QVERIFY2(tested.first().first().toBool(), qPrintable(later.status()));
}

// Both addresses are refused within save() itself, so the checks follow at once without a wait.
// The first holds a password, which the message must not repeat; the second asks for less than
// "verify-full".
void TestSharedMemorySettings::refusedAddressIsNotSaved() {
    SharedMemorySettings section;
    section.addressField()->setText(
        QStringLiteral("postgresql://team:%1@db.example.org/team").arg(password));
    section.save();
    QVERIFY(!settings().contains(QLatin1String(SharedMemoryAddress::setting)));
    QVERIFY2(section.status().contains(QStringLiteral("不能写密码")), qPrintable(section.status()));
    QVERIFY(!section.status().contains(password));
    section.addressField()->setText(
        QStringLiteral("postgresql://team@db.example.org/team?sslmode=require"));
    section.save();
    QVERIFY(!settings().contains(QLatin1String(SharedMemoryAddress::setting)));
    QVERIFY(section.status().contains(QStringLiteral("verify-full")));
}

void TestSharedMemorySettings::emptyAddressTurnsItOff() {
    settings().setValue(QLatin1String(SharedMemoryAddress::setting),
                        m_server.address(QStringLiteral("team"), QStringLiteral("team")));
    // Created after the setting is written, so that it starts with an address to clear. Saving
    // must remove the entry altogether, as contains() would still be true for an empty value.
    SharedMemorySettings section;
    section.addressField()->clear();
    section.save();
    QVERIFY(!settings().contains(QLatin1String(SharedMemoryAddress::setting)));
}

// "untrusted" swaps the CA file in the address, "closedPort" its port, and "says" is a part of the
// status text. Each failing row changes one thing against "works", so the message can be tied to
// that cause.
void TestSharedMemorySettings::testConnectionSaysWhatFailed_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("untrusted");
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("says");
    QTest::newRow("works") << "team" << password << false << false << true << "连接成功";
    QTest::newRow("wrong password") << "team"
                                    << "wrong" << false << false << false << "用户名或密码不对";
    QTest::newRow("untrusted certificate") << "team" << password << true << false << false << "TLS";
    QTest::newRow("host") << "team" << password << false << true << false << "无法连接到服务器";
    QTest::newRow("missing rights")
        << "reader" << password << false << false << false << "没有所需的权限";
}

void TestSharedMemorySettings::testConnectionSaysWhatFailed() {
    QFETCH(QString, user);
    QFETCH(QString, typed);
    QFETCH(bool, untrusted);
    QFETCH(bool, closedPort);
    QFETCH(bool, ok);
    QFETCH(QString, says);
    QString address = m_server.address(user, QStringLiteral("team"),
                                       untrusted ? m_server.untrustedCaFile() : QString());
    // With port 54321, for example, ":54321/" becomes ":1/". The colon and the slash keep the same
    // digits elsewhere in the address from being replaced.
    if (closedPort)
        address.replace(QStringLiteral(":%1/").arg(m_server.port()), QStringLiteral(":1/"));
    SharedMemorySettings section;
    section.addressField()->setText(address);
    section.passwordField()->setText(typed);
    QSignalSpy tested(&section, &SharedMemorySettings::tested);
    section.testConnection();
    // The signal is expected for failures as well as for success. If it does not come within 20
    // seconds, the row fails here and its message is not looked at.
    QVERIFY(tested.wait(20000));
    QCOMPARE(tested.first().first().toBool(), ok);
    QVERIFY2(section.status().contains(says), qPrintable(section.status()));
    // In the "wrong password" row this is the word "wrong", so the status may not pass on an
    // English server message that contains it either.
    QVERIFY(!section.status().contains(typed));
}

QTEST_MAIN(TestSharedMemorySettings)
#include "test_sharedmemorysettings.moc"
