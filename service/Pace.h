#pragma once

#include "service/ServiceTier.h"

#include <chrono>
#include <deque>

// When the next query of a tier may leave. A front end counts the queries it accepts in any
// one-second window, so the pace aims below the tier's rate (margin), catches up on a timer
// that fired late, and never lets more than the rate's queries leave within a second (and
// windowGuard). A refusal (54003) halves the rate; a quiet
// stretch without one steps it back up towards the aim. Refusals that go on at the reduced
// rate mean the account's tier is lower than chosen; refusals for refusalLimit with no query
// accepted in between end the run's sending.
class Pace {
public:
    using Clock = std::chrono::steady_clock;

    explicit Pace(ServiceTier tier, Clock::duration refusalLimit = std::chrono::minutes(3));

    // A query that left before this pace began, at the same account: the credential check.
    void sentBefore(Clock::time_point at);
    // The earliest time the next query may leave, never before now.
    Clock::time_point nextSlot(Clock::time_point now) const;
    // A query left at `at`; returns the interval it was sent at, to give back with its answer.
    Clock::duration sent(Clock::time_point at);

    enum class Refusal {
        Slowed,    // the rate was halved, or had already been for the queries then in flight
        TierLower, // refused at the reduced rate for the first time: the tier may be lower
        GiveUp,    // refused for refusalLimit with nothing accepted: end the sending
    };
    Refusal refused(Clock::time_point now, Clock::duration sentAtInterval);
    // An answer that was not a refusal.
    void accepted(Clock::time_point now);

    Clock::duration interval() const { return m_interval; }
    Clock::duration aimedInterval() const { return m_aim; }
    bool reduced() const { return m_interval > m_aim; }
    double rate() const; // queries a second now

    // How far below the tier's rate the pace aims.
    static constexpr double margin = ServiceTiers::paceMargin;
    // Any rate + 1 queries in a row span a second and this much more, for the way to the
    // service: what a late timer would bunch up is held back.
    static constexpr std::chrono::milliseconds windowGuard{20};
    // A stretch this long without a refusal steps the rate back up.
    static constexpr std::chrono::seconds quietStretch{5};
    // One step back up multiplies the rate by this.
    static constexpr double recoveryStep = 1.5;
    // The rate never falls below the aim divided by this.
    static constexpr int slowest = 16;

private:
    void remember(Clock::time_point at);

    int m_rate;
    std::deque<Clock::time_point> m_recent; // the last m_rate queries
    Clock::duration m_aim;
    Clock::duration m_interval;
    Clock::duration m_refusalLimit;
    Clock::time_point m_next{};
    Clock::time_point m_lastChange{};    // of the rate, either way
    Clock::time_point m_refusingSince{}; // epoch when the last answer was accepted
    bool m_refusing = false;
    bool m_told = false;
};
