#include "files/WriteError.h"
#include "job/FailureText.h"

#include <QtTest>

#include <cerrno>
#include <cstring>

// The sentences of failures that wrap the system's reason: the reason is worded once, and a
// full disk reads as such whichever error number says it.
class TestFailureText : public QObject {
    Q_OBJECT

private slots:
    void writeReasons_data();
    void writeReasons();
    void stopSaysNothing();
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

QTEST_GUILESS_MAIN(TestFailureText)
#include "test_failuretext.moc"
