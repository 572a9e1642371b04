/*
 * Pins the exact sentences that FailureText::of makes from a Failure or a Result. Each case builds
 * its failure by hand from a kind, arguments whose order matters, and often a cause attached with
 * because, then compares the whole text, so one changed character fails. The two large tables
 * carry the failure in different wrappers, a shared pointer and an optional, because a table
 * column needs a default value. Only text is made here: no job, database or server is involved.
 */
#include "files/WriteError.h"
#include "job/FailureText.h"

#include <QDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

// The sentences of failures. Those that wrap the system's reason word it once, and a full disk
// reads as such whichever error number says it; those made of several read as they always did.
// A table's cell needs a default value, which a Failure has not.
using Given = std::optional<Failure>;
// Lets Qt Test store the type in a column and fetch it back by name.
Q_DECLARE_METATYPE(Given)

class TestFailureText : public QObject {
    Q_OBJECT

private slots:
    void writeReasons_data();
    void writeReasons();
    void stopSaysNothing();
    void memorySentences_data();
    void memorySentences();
    void sentencesOfTheLowerFolders_data();
    void sentencesOfTheLowerFolders();
};

// A failure in a test table's column, which needs a default-constructible type.
using Said = std::shared_ptr<const Failure>;
// Copies of the pointer share one constant Failure; the default value is null.
Q_DECLARE_METATYPE(Said)

void TestFailureText::writeReasons_data() {
    // The name errno itself is a macro, so neither the column nor the fetched variable can be
    // called that.
    QTest::addColumn<int>("errnoValue");
    QTest::addColumn<QString>("expected");
    // Having no space and being over quota are different error numbers but must read alike.
    QTest::newRow("no space") << ENOSPC << QStringLiteral("无法写入：磁盘已满");
    QTest::newRow("quota") << EDQUOT << QStringLiteral("无法写入：磁盘已满");
    // The system's words vary with platform and language, so the expected text is built from
    // strerror at run time.
    QTest::newRow("refused")
        << EACCES
        << QStringLiteral("无法写入：%1").arg(QString::fromLocal8Bit(std::strerror(EACCES)));
}

void TestFailureText::writeReasons() {
    QFETCH(int, errnoValue);
    QFETCH(QString, expected);
    // The outer kind gives the words up to the colon, the cause those after it: ENOSPC gives 无法写入
    // and then 磁盘已满.
    const Failure failed =
        Failure(Failure::Kind::WriteFailed).because(WriteError::failureFromErrno(errnoValue));
    QCOMPARE(FailureText::of(failed), expected);
}

// A stopped run and a result without failure both give an empty text, so there is nothing to show.
// A system reason with empty words still gets 未知错误, so the sentence does not break off at the
// colon.
void TestFailureText::stopSaysNothing() {
    QCOMPARE(FailureText::of(Result(Failure(Failure::Kind::Stopped))), QString());
    QCOMPARE(FailureText::of(Result()), QString());
    // A system that gives no words of its own.
    QCOMPARE(FailureText::of(Failure(Failure::Kind::WriteFailed)
                                 .because(Failure(Failure::Kind::SystemError, {QString()}))),
             QStringLiteral("无法写入：未知错误"));
}

// The translation memory's sentences, as it made them itself before: the same bytes.
void TestFailureText::memorySentences_data() {
    using Kind = Failure::Kind;
    QTest::addColumn<Said>("failure");
    QTest::addColumn<QString>("expected");
    // Copies the failure to the heap, so that rows can pass temporaries, and reads the expected
    // literal as UTF-8.
    const auto row = [](const char* name, const Failure& failure, const char* expected) {
        QTest::newRow(name) << std::make_shared<const Failure>(failure)
                            << QString::fromUtf8(expected);
    };
    // Used as the innermost cause, to show that a full disk reads the same under a folder and
    // under a file.
    const Failure full(Kind::DiskFull);
    // Three levels: the disk is the reason for the folder, and "无法创建文件夹 /m/tm：磁盘已满" as a whole
    // goes into the brackets of the outer sentence.
    row("unusable: folder not made",
        Failure(Kind::MemoryUnusable)
            .because(Failure(Kind::PrivateFolderUncreatable, {"/m/tm"}).because(full)),
        "无法使用翻译记忆（无法创建文件夹 /m/tm：磁盘已满），本次翻译既不取用也不存入翻译记忆。");
    // The same kind without a cause: the colon goes along with the reason.
    row("unusable: folder not seen", Failure(Kind::PrivateFolderUncreatable, {"/m/tm"}),
        "无法创建文件夹 /m/tm");
    row("link", Failure(Kind::PrivateIsLink, {"/m/tm"}), "/m/tm 是一个链接");
    row("not a folder", Failure(Kind::PrivateNotFolder, {"/m/tm"}), "/m/tm 不是文件夹");
    row("folder foreign", Failure(Kind::PrivateFolderForeign, {"/m/tm"}),
        "文件夹 /m/tm 不属于当前用户");
    row("folder open", Failure(Kind::PrivateFolderNotPrivate, {"/m/tm"}),
        "无法将文件夹 /m/tm 设为仅本人可用");
    // The words of a SystemError are taken over as they stand, not translated.
    row("file unreadable",
        Failure(Kind::PrivateFileUnreadable, {"/m/f"})
            .because(Failure(Kind::SystemError, {"Permission denied"})),
        "无法读取 /m/f：Permission denied");
    row("file not made", Failure(Kind::PrivateFileUncreatable, {"/m/f"}).because(full),
        "无法创建 /m/f：磁盘已满");
    row("file not seen", Failure(Kind::PrivateFileUncreatable, {"/m/f"}), "无法创建 /m/f");
    row("file not regular", Failure(Kind::PrivateFileNotRegular, {"/m/f"}), "/m/f 不是普通文件");
    row("file foreign", Failure(Kind::PrivateFileForeign, {"/m/f"}), "/m/f 不属于当前用户");
    row("file open", Failure(Kind::PrivateFileNotPrivate, {"/m/f"}),
        "无法将 /m/f 设为仅本人可读写");
    row("store failed",
        Failure(Kind::MemoryStoreFailed)
            .because(Failure(Kind::MemoryDatabaseError, {"disk I/O error"})),
        "无法存入翻译记忆（disk I/O error），本次翻译不再存入新的译文。");
    // The cause has a sentence of its own and needs no argument to fill the brackets.
    row("not created", Failure(Kind::MemoryUnusable).because(Failure(Kind::MemoryNotCreated)),
        "无法使用翻译记忆（无法建立翻译记忆），本次翻译既不取用也不存入翻译记忆。");
    // The arguments are the file, the version found in it and the version this program knows.
    // Swapping the last two would still read well but say the opposite.
    row("newer", Failure(Kind::MemoryNewer, {"/m/tm.sqlite", "3", "2"}),
        "/m/tm.sqlite 由较新版本的本程序写入（格式版本 3，本版本为 2），保持原样");
    row("damaged, kept",
        Failure(Kind::MemoryDamagedUnmovable, {"/m/tm.sqlite"})
            .because(Failure(Kind::SystemError, {"Read-only file system"})),
        "翻译记忆文件 /m/tm.sqlite 已损坏，且无法改名：Read-only file system");
    // The argument is the new name of the file that was set aside, not the name it had.
    row("moved aside", Failure(Kind::MemoryMovedAside, {"/m/d.sqlite"}),
        "翻译记忆文件已损坏或无法识别，已改名为 /m/d.sqlite 保留，另建了新的翻译记忆。");
    // Unlike MemoryUnusable, this kind stands alone, without brackets or closing words.
    row("tmx: memory silent", Failure(Kind::TmxMemoryUnusable), "无法使用翻译记忆");
    // The argument is already a whole sentence and passes through unchanged.
    row("tmx: words", Failure(Kind::TmxFileWords, {"第 3 行：不是 TMX"}), "第 3 行：不是 TMX");
    // The argument is the target language, whereas the next row's is the source code that was not
    // recognised.
    row("tmx: no source", Failure(Kind::TmxNoKnownSource, {"zh"}),
        "翻译记忆中没有源语言可知、译为 zh 的条目");
    row("tmx: unknown source", Failure(Kind::TmxUnknownSource, {"xx"}), "不认识的源语言代码 xx");
    // The kinds from here to NameForeign are given the path, but their sentences leave it out.
    row("missing", Failure(Kind::NameMissing, {"/a.tmx"}), "文件不存在");
    row("folder", Failure(Kind::NameIsFolder, {"/a.tmx"}), "这是一个文件夹");
    row("not regular", Failure(Kind::NameNotRegular, {"/a.tmx"}), "不是普通文件");
    // A foreign link and a foreign file are separate kinds with one and the same sentence.
    row("foreign link", Failure(Kind::NameForeignLink, {"/a.tmx"}), "文件不属于当前用户");
    row("foreign", Failure(Kind::NameForeign, {"/a.tmx"}), "文件不属于当前用户");
    // The arguments are the folder, the default address and the current address, and the sentence
    // uses them in that order.
    row("journals left",
        Failure(Kind::JournalsLeft, {"/c/journals", "https://a.example/", "http://127.0.0.1:9"}),
        "旧版本的翻译记录 /c/journals 没有记下翻译服务的地址，只在使用默认地址 "
        "https://a.example/ 时导入翻译记忆；当前地址为 http://127.0.0.1:9，这些记录留在原处，"
        "没有导入。");
}

// The pointer can be followed without a check because the row helper fills it in every row.
void TestFailureText::memorySentences() {
    QFETCH(Said, failure);
    QFETCH(QString, expected);
    QCOMPARE(FailureText::of(*failure), expected);
}

// Failures whose sentence is made of several: each reads as the log and the window always
// showed it, to the byte.
void TestFailureText::sentencesOfTheLowerFolders_data() {
    using Kind = Failure::Kind;
    QTest::addColumn<Given>("failure");
    QTest::addColumn<QString>("expected");
    // Shown in full in the sentences, including the user name, port and database.
    const QString address = QStringLiteral("postgresql://anna@db.example.org:5432/team");
    // The ending for failures that leave a run with the local memory alone. It follows when the
    // outermost kind is SharedSettingUnusable, SharedUnavailable, SharedLocalOnly or SharedLost;
    // the other rows end without it.
    const QString waits = QStringLiteral("本次翻译只使用本机的翻译记忆；其间存入的译文在下次连上"
                                         "服务器时再存入团队共享的翻译记忆。");
    // Each level adds its part: the innermost names the host and the refused sslmode, the middle
    // one the address, and the outermost only the ending.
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
    // Here the address comes from the outer failure, and the cause gives the reason without any
    // argument.
    QTest::newRow("no password stored")
        << Given(
               Failure(Kind::SharedUnavailable, {address}).because(Failure(Kind::SharedNoPassword)))
        << QStringLiteral("团队共享的翻译记忆 %1 暂不可用：系统密钥环中没有它的密码，请在“团队共享"
                          "的翻译记忆”一栏中输入密码并保存。")
                   .arg(address) +
               waits;
    // The other way round: the cause carries the address and the whole sentence, and the outer
    // kind adds just the ending.
    QTest::newRow("password unreadable")
        << Given(Failure(Kind::SharedLocalOnly)
                     .because(Failure(Kind::SharedPasswordUnreadable, {address})))
        << QStringLiteral("无法从系统密钥环读取团队共享的翻译记忆 %1 的密码。").arg(address) +
               waits;
    // The database's own words go into the brackets unchanged.
    QTest::newRow("server gone")
        << Given(Failure(Kind::SharedLost, {address})
                     .because(
                         Failure(Kind::SharedStatementFailed, {QStringLiteral("no connection")})))
        << QStringLiteral("与团队共享的翻译记忆 %1 的连接中断（no connection）。").arg(address) +
               waits;
    // Database, version found, version known: 7 is above 1, so the tables count as newer. No
    // ending follows, as no outer failure wraps this one.
    QTest::newRow("tables too new")
        << Given(Failure(Kind::SharedTablesTooNew,
                         {QStringLiteral("team"), QStringLiteral("7"), QStringLiteral("1")}))
        << QStringLiteral("数据库 team 中的团队共享的翻译记忆由较新版本的本程序建立（格式版本 7，"
                          "本版本为 1），本版本不使用它。");
    QTest::newRow("outbox on a full disk")
        << Given(Failure(Kind::SharedOutboxUnkept).because(Failure(Kind::DiskFull)))
        << QStringLiteral("无法保存待存入团队共享的翻译记忆的译文（磁盘已满）；"
                          "这些译文仍在本机的翻译记忆中。");
    // The outbox's folder is refused in PrivateFolder's words.
    QTest::newRow("outbox folder a link")
        << Given(Failure(Kind::SharedOutboxUnkept)
                     .because(Failure(Kind::PrivateIsLink, {QStringLiteral("/home/anna/tm")})))
        << QStringLiteral("无法保存待存入团队共享的翻译记忆的译文（%1 是一个链接）；"
                          "这些译文仍在本机的翻译记忆中。")
               .arg(QDir::toNativeSeparators(QStringLiteral("/home/anna/tm")));
    // The arguments are the setting, its value, the lowest and highest allowed, and the default.
    // The value 5 lies outside 1000 to 600000, so the sentence announces 10000.
    QTest::newRow("time-out")
        << Given(
               Failure(Kind::SettingNotTimeout,
                       {QStringLiteral("service/timeoutMs"), QStringLiteral("5"),
                        QStringLiteral("1000"), QStringLiteral("600000"), QStringLiteral("10000")}))
        << QStringLiteral("设置 service/timeoutMs 的值“5”不是 1000 到 600000 之间的毫秒数，"
                          "改用默认的 10000 毫秒。");
    // The third argument is the settings file, shown with the platform's separators, so the
    // expected text converts the path too.
    QTest::newRow("tier")
        << Given(Failure(Kind::SettingNotTier,
                         {QStringLiteral("service/tier"), QStringLiteral("gold"),
                          QStringLiteral("/home/anna/docx-translator.conf")}))
        << QStringLiteral("设置 service/tier 的值“gold”不是 paragraph、standard、advanced 或 "
                          "premium，改用逐段发送。请在设置文件 %1 中改正或删除这一项。")
               .arg(QDir::toNativeSeparators(QStringLiteral("/home/anna/docx-translator.conf")));
    // The outer failure names the file and the cause the limit. The argument is the bare number
    // 64; the sentence supplies the unit.
    QTest::newRow("key file too long")
        << Given(Failure(Kind::KeyFileUnreadable, {QStringLiteral("/home/anna/key1.txt")})
                     .because(Failure(Kind::KeyFileLinesTooLong, {QStringLiteral("64")})))
        << QStringLiteral("无法读取 %1：前两行过长（超过 64 KB）")
               .arg(QDir::toNativeSeparators(QStringLiteral("/home/anna/key1.txt")));
}

// Each row must hold a failure, since an empty optional may not be dereferenced.
void TestFailureText::sentencesOfTheLowerFolders() {
    QFETCH(Given, failure);
    QFETCH(QString, expected);
    QCOMPARE(FailureText::of(*failure), expected);
}

// Making sentences needs no window system, so the test also runs without a display.
QTEST_GUILESS_MAIN(TestFailureText)
#include "test_failuretext.moc"
