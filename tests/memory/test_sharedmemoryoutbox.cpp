// What waits for the team's server is kept only in a folder of the user's own: any other is
// refused before SQLite opens anything there, and the refusal reads as the private folder's.

#include "files/PrivateFolder.h"
#include "job/FailureText.h"
#include "memory/SharedMemoryOutbox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestSharedMemoryOutbox : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unusableFolderIsRefusedInItsOwnWords_data();
    void unusableFolderIsRefusedInItsOwnWords();
    void entryWaitsInAPrivateFolder();
};

namespace {

const SharedMemoryServer::Entry entry{QStringLiteral("baidu"), QStringLiteral("en"),
                                      QStringLiteral("你好"), QStringLiteral("Hello")};

} // namespace

void TestSharedMemoryOutbox::unusableFolderIsRefusedInItsOwnWords_data() {
    QTest::addColumn<bool>("link");
    QTest::addColumn<QString>("said");
    QTest::newRow("a link to a folder") << true << QStringLiteral("%1 是一个链接");
    QTest::newRow("a file") << false << QStringLiteral("%1 不是文件夹");
}

void TestSharedMemoryOutbox::unusableFolderIsRefusedInItsOwnWords() {
    QFETCH(bool, link);
    QFETCH(QString, said);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir().mkdir(target));
    const QString folder = dir.filePath(QStringLiteral("tm"));
    if (link) {
        QVERIFY(QFile::link(target, folder));
    } else {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    SharedMemoryOutbox outbox(folder);
    const Result kept = outbox.add(entry);
    QVERIFY(!kept);
    QCOMPARE(FailureText::of(kept), said.arg(QDir::toNativeSeparators(folder)));
    QCOMPARE(kept.failure().kind, PrivateFolder::prepare(folder).failure().kind);
    QCOMPARE(outbox.pending(), 0);
    // Nothing was made through the link either.
    QVERIFY(QDir(target).isEmpty());
}

void TestSharedMemoryOutbox::entryWaitsInAPrivateFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("tm"));
    SharedMemoryOutbox outbox(folder);
    QVERIFY(outbox.add(entry));
    QCOMPARE(outbox.pending(), 1);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFile::permissions(folder) & others, QFileDevice::Permissions());
    QCOMPARE(QFile::permissions(outbox.filePath()) & others, QFileDevice::Permissions());
}

QTEST_GUILESS_MAIN(TestSharedMemoryOutbox)
#include "test_sharedmemoryoutbox.moc"
