#include "files/WriteError.h"
#include "job/FailureText.h"

#include <QDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <optional>

// The sentences of failures. Those that wrap the system's reason word it once, and a full disk
// reads as such whichever error number says it; those made of several read as they always did.
// A table's cell needs a default value, which a Failure has not.
using Given = std::optional<Failure>;
Q_DECLARE_METATYPE(Given)

class TestFailureText : public QObject {
    Q_OBJECT

private slots:
    void writeReasons_data();
    void writeReasons();
    void stopSaysNothing();
    void sentencesOfTheLowerFolders_data();
    void sentencesOfTheLowerFolders();
};

void TestFailureText::writeReasons_data() {
    QTest::addColumn<int>("errnoValue");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no space") << ENOSPC << QStringLiteral("无法写入：磁盘已满");
    QTest::newRow("quota") << EDQUOT << QStringLiteral("无法写入：磁盘已满");
    QTest::newRow("refused")
        << EACCES
        << QStringLiteral("无法写入：%1").arg(QString::fromLocal8Bit(std::strerror(EACCES)));
}

void TestFailureText::writeReasons() {
    QFETCH(int, errnoValue);
    QFETCH(QString, expected);
    const Failure failed =
        Failure(Failure::Kind::WriteFailed).because(WriteError::failureFromErrno(errnoValue));
    QCOMPARE(FailureText::of(failed), expected);
}

void TestFailureText::stopSaysNothing() {
    QCOMPARE(FailureText::of(Result(Failure(Failure::Kind::Stopped))), QString());
    QCOMPARE(FailureText::of(Result()), QString());
    // A system that gives no words of its own.
    QCOMPARE(FailureText::of(Failure(Failure::Kind::WriteFailed)
                                 .because(Failure(Failure::Kind::SystemError, {QString()}))),
             QStringLiteral("无法写入：未知错误"));
}

// Failures whose sentence is made of several: each reads as the log and the window always
// showed it, to the byte.
void TestFailureText::sentencesOfTheLowerFolders_data() {
    using Kind = Failure::Kind;
    QTest::addColumn<Given>("failure");
    QTest::addColumn<QString>("expected");
    const QString address = QStringLiteral("postgresql://anna@db.example.org:5432/team");
    const QString waits = QStringLiteral("本次翻译只使用本机的翻译记忆；其间存入的译文在下次连上"
                                         "服务器时再存入团队共享的翻译记忆。");
    QTest::newRow("address refused in the settings")
        << Given(Failure(Kind::SharedSettingUnusable)
                     .because(Failure(Kind::SharedAddressUnusable, {address})
                                  .because(Failure(Kind::SharedAddressUnverified,
                                                   {QStringLiteral("db.example.org"),
                                                    QStringLiteral("require")}))))
        << QStringLiteral("团队共享的翻译记忆的地址 %1 无法使用：服务器 db.example.org 不在本机，"
                          "连接必须使用 TLS 并验证服务器的证书和名称（sslmode=verify-full），"
                          "不能使用 sslmode=require。")
                   .arg(address) +
               waits;
    QTest::newRow("no password stored")
        << Given(
               Failure(Kind::SharedUnavailable, {address}).because(Failure(Kind::SharedNoPassword)))
        << QStringLiteral("团队共享的翻译记忆 %1 暂不可用：系统密钥环中没有它的密码，请在“团队共享"
                          "的翻译记忆”一栏中输入密码并保存。")
                   .arg(address) +
               waits;
    QTest::newRow("password unreadable")
        << Given(Failure(Kind::SharedLocalOnly)
                     .because(Failure(Kind::SharedPasswordUnreadable, {address})))
        << QStringLiteral("无法从系统密钥环读取团队共享的翻译记忆 %1 的密码。").arg(address) +
               waits;
    QTest::newRow("server gone")
        << Given(Failure(Kind::SharedLost, {address})
                     .because(
                         Failure(Kind::SharedStatementFailed, {QStringLiteral("no connection")})))
        << QStringLiteral("与团队共享的翻译记忆 %1 的连接中断（no connection）。").arg(address) +
               waits;
    QTest::newRow("tables too new")
        << Given(Failure(Kind::SharedTablesTooNew,
                         {QStringLiteral("team"), QStringLiteral("7"), QStringLiteral("1")}))
        << QStringLiteral("数据库 team 中的团队共享的翻译记忆由较新版本的本程序建立（格式版本 7，"
                          "本版本为 1），本版本不使用它。");
    QTest::newRow("outbox on a full disk")
        << Given(Failure(Kind::SharedOutboxUnkept).because(Failure(Kind::DiskFull)))
        << QStringLiteral("无法保存待存入团队共享的翻译记忆的译文（磁盘已满）；"
                          "这些译文仍在本机的翻译记忆中。");
    QTest::newRow("time-out")
        << Given(
               Failure(Kind::SettingNotTimeout,
                       {QStringLiteral("service/timeoutMs"), QStringLiteral("5"),
                        QStringLiteral("1000"), QStringLiteral("600000"), QStringLiteral("10000")}))
        << QStringLiteral("设置 service/timeoutMs 的值“5”不是 1000 到 600000 之间的毫秒数，"
                          "改用默认的 10000 毫秒。");
    QTest::newRow("tier")
        << Given(Failure(Kind::SettingNotTier,
                         {QStringLiteral("service/tier"), QStringLiteral("gold"),
                          QStringLiteral("/home/anna/docx-translator.conf")}))
        << QStringLiteral("设置 service/tier 的值“gold”不是 paragraph、standard、advanced 或 "
                          "premium，改用逐段发送。请在设置文件 %1 中改正或删除这一项。")
               .arg(QDir::toNativeSeparators(QStringLiteral("/home/anna/docx-translator.conf")));
    QTest::newRow("key file too long")
        << Given(Failure(Kind::KeyFileUnreadable, {QStringLiteral("/home/anna/key1.txt")})
                     .because(Failure(Kind::KeyFileLinesTooLong, {QStringLiteral("64")})))
        << QStringLiteral("无法读取 %1：前两行过长（超过 64 KB）")
               .arg(QDir::toNativeSeparators(QStringLiteral("/home/anna/key1.txt")));
}

void TestFailureText::sentencesOfTheLowerFolders() {
    QFETCH(Given, failure);
    QFETCH(QString, expected);
    QCOMPARE(FailureText::of(*failure), expected);
}

QTEST_GUILESS_MAIN(TestFailureText)
#include "test_failuretext.moc"
