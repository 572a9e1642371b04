// The address of a team's shared memory: what is refused, and with what sentence; what is
// handed to the driver.

#include "job/FailureText.h"
#include "memory/SharedMemoryAddress.h"

#include <QTest>

class TestSharedMemoryAddress : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void optionsAreQuoted();
};

void TestSharedMemoryAddress::accepted_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("sslMode");
    QTest::addColumn<bool>("local");
    QTest::newRow("remote, verify-full by default") << "postgresql://anna@db.example.org:5433/team"
                                                    << "postgresql://anna@db.example.org:5433/team"
                                                    << "verify-full" << false;
    QTest::newRow("default port") << "postgres://anna@db.example.org/team"
                                  << "postgresql://anna@db.example.org:5432/team"
                                  << "verify-full" << false;
    QTest::newRow("remote, verify-full asked")
        << "postgresql://anna@10.0.0.5/team?sslmode=verify-full"
        << "postgresql://anna@10.0.0.5:5432/team"
        << "verify-full" << false;
    QTest::newRow("local, prefer by default") << "postgresql://anna@127.0.0.1:5432/team"
                                              << "postgresql://anna@127.0.0.1:5432/team"
                                              << "prefer" << true;
    QTest::newRow("localhost, disable") << "postgresql://anna@localhost/team?sslmode=disable"
                                        << "postgresql://anna@localhost:5432/team"
                                        << "disable" << true;
    QTest::newRow("::1") << "postgresql://anna@[::1]:5432/team"
                         << "postgresql://anna@[::1]:5432/team"
                         << "prefer" << true;
}

void TestSharedMemoryAddress::accepted() {
    QFETCH(QString, text);
    QFETCH(QString, display);
    QFETCH(QString, sslMode);
    QFETCH(bool, local);
    const auto a = SharedMemoryAddress::parse(text);
    QVERIFY2(a, qPrintable(FailureText::of(a.result())));
    QCOMPARE(a->display(), display);
    QCOMPARE(a->sslMode(), sslMode);
    QCOMPARE(a->isLocal(), local);
    QVERIFY(a->connectOptions().contains(QStringLiteral("sslmode=") + sslMode));
    QCOMPARE(a->credentialKey(), QStringLiteral("memory-server/") + display);
}

void TestSharedMemoryAddress::refused_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("says");
    QTest::newRow("remote without verification")
        << "postgresql://anna@db.example.org/team?sslmode=require"
        << "sslmode=verify-full";
    QTest::newRow("remote, TLS off") << "postgresql://anna@db.example.org/team?sslmode=disable"
                                     << "不在本机";
    QTest::newRow("remote, CA only") << "postgresql://anna@192.168.1.9/team?sslmode=verify-ca"
                                     << "不在本机";
    QTest::newRow("a password in it") << "postgresql://anna:secret@db.example.org/team"
                                      << "不能写密码";
    QTest::newRow("another scheme") << "mysql://anna@db.example.org/team"
                                    << "postgresql://";
    QTest::newRow("no user") << "postgresql://db.example.org/team"
                             << "缺少用户名";
    QTest::newRow("no database") << "postgresql://anna@db.example.org/"
                                 << "数据库名";
    // libpq would read it as connection options, TLS off among them.
    QTest::newRow("options as database")
        << "postgresql://anna@db.example.org/sslmode%3Ddisable%20dbname%3Dteam"
        << "数据库名";
    QTest::newRow("unknown option") << "postgresql://anna@db.example.org/team?host=evil.example"
                                    << "host";
    QTest::newRow("unknown mode") << "postgresql://anna@localhost/team?sslmode=maybe"
                                  << "sslmode=maybe";
    QTest::newRow("relative CA file") << "postgresql://anna@db.example.org/team?sslrootcert=ca.crt"
                                      << "sslrootcert";
}

void TestSharedMemoryAddress::refused() {
    QFETCH(QString, text);
    QFETCH(QString, says);
    const auto a = SharedMemoryAddress::parse(text);
    QVERIFY(!a);
    const QString error = FailureText::of(a.failure());
    QVERIFY2(error.contains(says), qPrintable(error));
    QVERIFY2(!error.contains(QStringLiteral("secret")), qPrintable(error));
}

void TestSharedMemoryAddress::optionsAreQuoted() {
    const auto a = SharedMemoryAddress::parse(QStringLiteral(
        "postgresql://anna@db.example.org/team?sslrootcert=/srv/team%20ca/it's.crt"));
    QVERIFY(a);
    QVERIFY2(a->connectOptions().contains(QStringLiteral("sslrootcert='/srv/team ca/it\\'s.crt'")),
             qPrintable(a->connectOptions()));
}

QTEST_GUILESS_MAIN(TestSharedMemoryAddress)
#include "test_sharedmemoryaddress.moc"
