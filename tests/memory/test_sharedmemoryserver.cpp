// A team's shared memory against a real PostgreSQL server: the tables made (or found), the
// failures told apart, texts that look like SQL kept as text, the first of two stores kept.

#include "job/FailureText.h"
#include "memory/SharedMemoryServer.h"
#include "support/PostgresServer.h"

#include <QTest>

using Kind = Failure::Kind;
Q_DECLARE_METATYPE(Kind)

namespace {

const QString service = QStringLiteral("https://fanyi-api.baidu.com:443");

// What docs/team-memory.md gives an administrator to run, for a user who may not create tables.
const QString administratorsTables = QStringLiteral(
    "CREATE TABLE translation_memory_version (version integer NOT NULL);"
    "INSERT INTO translation_memory_version (version) VALUES (1);"
    "CREATE TABLE translation_memory (key bytea PRIMARY KEY, service text NOT NULL, "
    "target text NOT NULL, source text NOT NULL, translation text NOT NULL, "
    "stored timestamptz NOT NULL DEFAULT now(), stored_by text NOT NULL DEFAULT current_user);"
    "GRANT SELECT ON translation_memory_version TO clerk;"
    "GRANT SELECT, INSERT ON translation_memory TO clerk");

} // namespace

class TestSharedMemoryServer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void makesItsTablesWithTheirVersion();
    void failures_data();
    void failures();
    void connectionMessagesInEitherLanguage_data();
    void connectionMessagesInEitherLanguage();
    void readOnlyUser();
    void textsThatLookLikeSql();
    void firstStoreWins();
    void tablesAnAdministratorMade();
    void laterVersionLeftAlone();
    void serverGoneFailsTheCall();

private:
    Outcome<SharedMemoryAddress> address(const QString& user, const QString& database,
                                         const QString& ca = QString()) const {
        return SharedMemoryAddress::parse(m_server.address(user, database, ca));
    }

    PostgresServer m_server;
};

void TestSharedMemoryServer::initTestCase() {
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    QVERIFY(m_server.addUser(QStringLiteral("translator"), QStringLiteral("translator-pw")));
    QVERIFY(m_server.addUser(QStringLiteral("reader"), QStringLiteral("reader-pw")));
    QVERIFY(m_server.addUser(QStringLiteral("clerk"), QStringLiteral("clerk-pw")));
    QVERIFY(m_server.addUser(QStringLiteral("banned"), QStringLiteral("banned-pw")));
    QVERIFY(m_server.refuseConnectionsOf(QStringLiteral("banned")));
    for (const char* db : {"team", "empty", "admin", "newer", "gone"})
        QVERIFY(m_server.addDatabase(QString::fromLatin1(db), QStringLiteral("translator")));
}

void TestSharedMemoryServer::makesItsTablesWithTheirVersion() {
    SharedMemoryServer server;
    const Result opened =
        server.open(*address(QStringLiteral("translator"), QStringLiteral("team")),
                    QStringLiteral("translator-pw"));
    QVERIFY2(opened, qPrintable(FailureText::of(opened)));
    QVERIFY(server.canStore());
    QCOMPARE(m_server
                 .value(QStringLiteral("SELECT version FROM translation_memory_version"),
                        QStringLiteral("team"))
                 .toInt(),
             SharedMemoryServer::schemaVersion);
    // A second client finds them made and changes nothing.
    SharedMemoryServer again;
    QVERIFY(again.open(*address(QStringLiteral("translator"), QStringLiteral("team")),
                       QStringLiteral("translator-pw")));
    QCOMPARE(m_server
                 .value(QStringLiteral("SELECT count(*) FROM translation_memory_version"),
                        QStringLiteral("team"))
                 .toInt(),
             1);
}

void TestSharedMemoryServer::failures_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("database");
    QTest::addColumn<bool>("untrusted");
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<Kind>("failure");
    QTest::addColumn<QString>("says");
    QTest::newRow("wrong password")
        << "translator"
        << "not-the-password"
        << "team" << false << false << Kind::SharedLoginRefused << "用户名或密码不对";
    QTest::newRow("untrusted certificate")
        << "translator"
        << "translator-pw"
        << "team" << true << false << Kind::SharedTlsFailed << "证书";
    QTest::newRow("nobody listening")
        << "translator"
        << "translator-pw"
        << "team" << false << true << Kind::SharedHostUnreachable << "无法连接到服务器";
    QTest::newRow("no such database")
        << "translator"
        << "translator-pw"
        << "nosuch" << false << false << Kind::SharedNoDatabase << "nosuch";
    QTest::newRow("no right to make the tables")
        << "clerk"
        << "clerk-pw"
        << "empty" << false << false << Kind::SharedCannotCreateTables << "无权建表";
}

void TestSharedMemoryServer::failures() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, database);
    QFETCH(bool, untrusted);
    QFETCH(bool, closedPort);
    QFETCH(Kind, failure);
    QFETCH(QString, says);
    QString text =
        m_server.address(user, database, untrusted ? m_server.untrustedCaFile() : QString());
    if (closedPort)
        text.replace(QStringLiteral(":%1/").arg(m_server.port()), QStringLiteral(":1/"));
    const auto a = SharedMemoryAddress::parse(text);
    QVERIFY(a);
    SharedMemoryServer server;
    const Result opened = server.open(*a, password);
    QVERIFY(!opened);
    QVERIFY(!server.isOpen());
    QCOMPARE(opened.failure().kind, failure);
    const QString said = FailureText::of(opened);
    QVERIFY2(said.contains(says), qPrintable(said));
    QVERIFY(!said.contains(password));
}

// libpq's messages follow the user's locale and the server's its own: both languages are read.
void TestSharedMemoryServer::connectionMessagesInEitherLanguage_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<Kind>("failure");
    QTest::newRow("certificate, en")
        << "SSL error: certificate verify failed" << Kind::SharedTlsFailed;
    QTest::newRow("certificate, zh")
        << "SSL 错误: certificate verify failed" << Kind::SharedTlsFailed;
    QTest::newRow("host name, zh")
        << "\"localhost\"的服务器证书与主机名不匹配\"127.0.0.2\"" << Kind::SharedTlsFailed;
    QTest::newRow("no root file, zh") << "根认证文件\"/root/.postgresql/root.crt\"不存在 "
                                         "可以提供这个文件或者将sslmode改为禁用服务器认证检验."
                                      << Kind::SharedTlsFailed;
    QTest::newRow("no TLS, zh") << "服务器不支持 SSL, 但是要求使用 SSL" << Kind::SharedTlsFailed;
    QTest::newRow("password, en") << "FATAL: password authentication failed for user \"anna\""
                                  << Kind::SharedLoginRefused;
    QTest::newRow("password, zh") << "FATAL: 用户 \"anna\" Password 认证失败"
                                  << Kind::SharedLoginRefused;
    QTest::newRow("no password, en")
        << "fe_sendauth: no password supplied" << Kind::SharedLoginRefused;
    QTest::newRow("database, en") << "FATAL: database \"team\" does not exist"
                                  << Kind::SharedNoDatabase;
    QTest::newRow("database, zh") << "FATAL: 数据库 \"team\" 不存在" << Kind::SharedNoDatabase;
    QTest::newRow("host's rules, zh")
        << "FATAL: 没有用于主机 \"10.0.0.7\", 用户 \"anna\", 数据库 \"team\", SSL encryption 的 "
           "pg_hba.conf 记录"
        << Kind::SharedHostRules;
    QTest::newRow("something else")
        << "server closed the connection unexpectedly" << Kind::SharedConnectFailed;
}

void TestSharedMemoryServer::connectionMessagesInEitherLanguage() {
    QFETCH(QString, message);
    QFETCH(Kind, failure);
    QCOMPARE(SharedMemoryServer::connectionFailure(message), failure);
}

void TestSharedMemoryServer::readOnlyUser() {
    QVERIFY(m_server.exec(QStringLiteral("GRANT SELECT ON translation_memory, "
                                         "translation_memory_version TO reader"),
                          QStringLiteral("team")));
    SharedMemoryServer server;
    const Result opened = server.open(*address(QStringLiteral("reader"), QStringLiteral("team")),
                                      QStringLiteral("reader-pw"));
    QVERIFY2(opened, qPrintable(FailureText::of(opened)));
    QVERIFY(!server.canStore());
    QVERIFY(server.lookup(service, QStringLiteral("en"), {QStringLiteral("甲")}));
    QVERIFY(
        !server.store({service, QStringLiteral("en"), QStringLiteral("甲"), QStringLiteral("A")}));
}

void TestSharedMemoryServer::textsThatLookLikeSql() {
    const QStringList texts = {
        QStringLiteral("'); DROP TABLE translation_memory; --"),
        QStringLiteral("Robert'); DELETE FROM translation_memory WHERE ('1'='1"),
        QStringLiteral("a,b,c"),
        QStringLiteral("$1 ? :name %s \\x00 \\' E'\\\\'"),
        QStringLiteral("\"quoted\" ;; /* comment */"),
    };
    SharedMemoryServer server;
    QVERIFY(server.open(*address(QStringLiteral("translator"), QStringLiteral("team")),
                        QStringLiteral("translator-pw")));
    for (const QString& t : texts) {
        const Result stored =
            server.store({service, QStringLiteral("en"), t, QStringLiteral("译：") + t});
        QVERIFY2(stored, qPrintable(FailureText::of(stored)));
    }
    const auto found = server.lookup(service, QStringLiteral("en"),
                                     texts + QStringList{QStringLiteral("' OR '1'='1")});
    QVERIFY(found);
    QCOMPARE(found->size(), texts.size());
    for (const QString& t : texts)
        QCOMPARE(found->value(t), QStringLiteral("译：") + t);
    QCOMPARE(m_server
                 .value(QStringLiteral("SELECT count(*) FROM translation_memory WHERE source IN "
                                       "(SELECT source FROM translation_memory WHERE "
                                       "translation LIKE '译：%')"),
                        QStringLiteral("team"))
                 .toInt(),
             texts.size());
}

void TestSharedMemoryServer::firstStoreWins() {
    SharedMemoryServer first;
    SharedMemoryServer second;
    QVERIFY(first.open(*address(QStringLiteral("translator"), QStringLiteral("team")),
                       QStringLiteral("translator-pw")));
    QVERIFY(second.open(*address(QStringLiteral("translator"), QStringLiteral("team")),
                        QStringLiteral("translator-pw")));
    QVERIFY(first.store(
        {service, QStringLiteral("jp"), QStringLiteral("同じ"), QStringLiteral("first")}));
    QVERIFY(second.store(
        {service, QStringLiteral("jp"), QStringLiteral("同じ"), QStringLiteral("second")}));
    QCOMPARE(second.lookup(service, QStringLiteral("jp"), {QStringLiteral("同じ")})
                 ->value(QStringLiteral("同じ")),
             QStringLiteral("first"));
    // Another target is another entry.
    QVERIFY(second.lookup(service, QStringLiteral("en"), {QStringLiteral("同じ")})->isEmpty());
}

void TestSharedMemoryServer::tablesAnAdministratorMade() {
    QString error;
    QVERIFY2(m_server.exec(administratorsTables, QStringLiteral("admin"), &error),
             qPrintable(error));
    SharedMemoryServer server;
    const Result opened = server.open(*address(QStringLiteral("clerk"), QStringLiteral("admin")),
                                      QStringLiteral("clerk-pw"));
    QVERIFY2(opened, qPrintable(FailureText::of(opened)));
    QVERIFY(server.canStore());
    QVERIFY(server.store(
        {service, QStringLiteral("en"), QStringLiteral("表"), QStringLiteral("table")}));
    QCOMPARE(server.lookup(service, QStringLiteral("en"), {QStringLiteral("表")})
                 ->value(QStringLiteral("表")),
             QStringLiteral("table"));
    QCOMPARE(m_server
                 .value(QStringLiteral("SELECT stored_by FROM translation_memory"),
                        QStringLiteral("admin"))
                 .toString(),
             QStringLiteral("clerk"));
}

void TestSharedMemoryServer::laterVersionLeftAlone() {
    SharedMemoryServer maker;
    QVERIFY(maker.open(*address(QStringLiteral("translator"), QStringLiteral("newer")),
                       QStringLiteral("translator-pw")));
    maker.close();
    QVERIFY(m_server.exec(QStringLiteral("UPDATE translation_memory_version SET version = 7"),
                          QStringLiteral("newer")));
    SharedMemoryServer server;
    const Result opened =
        server.open(*address(QStringLiteral("translator"), QStringLiteral("newer")),
                    QStringLiteral("translator-pw"));
    QVERIFY(!opened);
    QCOMPARE(opened.failure().kind, Kind::SharedTablesTooNew);
    QCOMPARE(m_server
                 .value(QStringLiteral("SELECT version FROM translation_memory_version"),
                        QStringLiteral("newer"))
                 .toInt(),
             7);
}

void TestSharedMemoryServer::serverGoneFailsTheCall() {
    SharedMemoryServer server;
    QVERIFY(server.open(*address(QStringLiteral("translator"), QStringLiteral("gone")),
                        QStringLiteral("translator-pw")));
    m_server.stop();
    QVERIFY(!server.lookup(service, QStringLiteral("en"), {QStringLiteral("甲")}));
    QVERIFY(
        !server.store({service, QStringLiteral("en"), QStringLiteral("甲"), QStringLiteral("A")}));
    QString error;
    QVERIFY2(m_server.restart(&error), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestSharedMemoryServer)
#include "test_sharedmemoryserver.moc"
