// The pace of a tier, on a clock the test moves: the margin below the rate, one interval
// between queries whatever the timer does, a refusal halving the rate and a quiet stretch
// stepping it back up, and the end of refusals that go on.
#include "service/Pace.h"

#include <QTest>

using namespace std::chrono_literals;
using Clock = Pace::Clock;
Q_DECLARE_METATYPE(ServiceTier)

class TestPace : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void neverMoreThanTheRateInAnySecond_data();
    void neverMoreThanTheRateInAnySecond();
    void theCredentialCheckTakesASlot();
    void refusalHalvesThenRecoversStepByStep();
    void onlyRefusalsAtTheReducedRateSayTheTierMayBeLower();
    void refusalsThatGoOnEndTheSending();
};

void TestPace::neverMoreThanTheRateInAnySecond_data() {
    QTest::addColumn<ServiceTier>("tier");
    QTest::addColumn<int>("lateEvery"); // every n-th query leaves 3 ms late, as a busy timer does
    QTest::newRow("standard") << ServiceTier::Standard << 0;
    QTest::newRow("standard, a late timer") << ServiceTier::Standard << 2;
    QTest::newRow("advanced, a late timer") << ServiceTier::Advanced << 3;
    QTest::newRow("premium") << ServiceTier::Premium << 0;
    QTest::newRow("premium, a late timer") << ServiceTier::Premium << 2;
}

void TestPace::neverMoreThanTheRateInAnySecond() {
    QFETCH(ServiceTier, tier);
    QFETCH(int, lateEvery);
    Pace pace(tier);
    const int rate = ServiceTiers::queriesPerSecond(tier);
    QVector<Clock::time_point> sent;
    Clock::time_point now = Clock::now();
    for (int i = 0; i < rate * 5 + 2; ++i) {
        now = pace.nextSlot(now);
        if (lateEvery > 0 && i % lateEvery == 0)
            now += 3ms;
        pace.sent(now);
        sent << now;
    }
    // Any rate + 1 queries in a row span more than a second, with room for the way there.
    for (int i = 0; i + rate < sent.size(); ++i)
        QVERIFY2(sent[i + rate] - sent[i] >= 1020ms,
                 qPrintable(QString::number(
                     std::chrono::duration<double>(sent[i + rate] - sent[i]).count())));
    // And the run keeps the pace it aims at: a late timer is caught up on.
    const double seconds = std::chrono::duration<double>(sent.last() - sent.first()).count();
    const double aimed = double(sent.size() - 1) / (ServiceTiers::paceMargin * rate);
    QVERIFY2(seconds < aimed * 1.04, qPrintable(QString::number(seconds / aimed)));
}

void TestPace::theCredentialCheckTakesASlot() {
    Pace pace(ServiceTier::Standard);
    const Clock::time_point checked = Clock::now();
    pace.sentBefore(checked);
    QVERIFY(pace.nextSlot(checked + 100ms) - checked >= 1s);
}

void TestPace::refusalHalvesThenRecoversStepByStep() {
    Pace pace(ServiceTier::Advanced);
    const Clock::duration aim = pace.aimedInterval();
    Clock::time_point now = Clock::now();
    const Clock::duration sentAt = pace.sent(now);
    QCOMPARE(pace.refused(now, sentAt), Pace::Refusal::Slowed);
    QCOMPARE(pace.interval(), aim * 2);
    // Others sent at the old rate, refused too, halve it no further.
    QCOMPARE(pace.refused(now + 1ms, sentAt), Pace::Refusal::Slowed);
    QCOMPARE(pace.interval(), aim * 2);
    // Answers within the quiet stretch change nothing; after it, a step at a time.
    pace.accepted(now + 1s);
    QCOMPARE(pace.interval(), aim * 2);
    now += Pace::quietStretch + 1ms;
    pace.accepted(now);
    QVERIFY(pace.interval() < aim * 2 && pace.interval() > aim);
    now += Pace::quietStretch + 1ms;
    pace.accepted(now);
    QCOMPARE(pace.interval(), aim);
    QVERIFY(!pace.reduced());
}

void TestPace::onlyRefusalsAtTheReducedRateSayTheTierMayBeLower() {
    Pace pace(ServiceTier::Premium);
    Clock::time_point now = Clock::now();
    QCOMPARE(pace.refused(now, pace.sent(now)), Pace::Refusal::Slowed);
    now = pace.nextSlot(now);
    QCOMPARE(pace.refused(now, pace.sent(now)), Pace::Refusal::TierLower);
    now = pace.nextSlot(now);
    QCOMPARE(pace.refused(now, pace.sent(now)), Pace::Refusal::Slowed); // said once
    // However long it goes on, the rate keeps a floor.
    for (int i = 0; i < 40; ++i) {
        now = pace.nextSlot(now);
        pace.refused(now, pace.sent(now));
        pace.accepted(now);
    }
    QCOMPARE(pace.interval(), pace.aimedInterval() * Pace::slowest);
}

void TestPace::refusalsThatGoOnEndTheSending() {
    Pace pace(ServiceTier::Standard, 3min);
    Clock::time_point now = Clock::now();
    const Clock::time_point first = now;
    while (now - first < 3min) {
        QVERIFY(pace.refused(now, pace.sent(now)) != Pace::Refusal::GiveUp);
        now = pace.nextSlot(now);
    }
    QCOMPARE(pace.refused(now, pace.sent(now)), Pace::Refusal::GiveUp);
    // One answer accepted in between starts the count again.
    Pace other(ServiceTier::Standard, 3min);
    other.refused(first, other.sent(first));
    other.accepted(first + 2min);
    QVERIFY(other.refused(first + 4min, other.sent(first + 4min)) != Pace::Refusal::GiveUp);
}

QTEST_GUILESS_MAIN(TestPace)
#include "test_pace.moc"
