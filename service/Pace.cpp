#include "service/Pace.h"

#include <algorithm>

Pace::Pace(ServiceTier tier, Clock::duration refusalLimit)
    : m_rate(ServiceTiers::queriesPerSecond(tier))
    , m_aim(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1.0 / (margin * ServiceTiers::queriesPerSecond(tier)))))
    , m_interval(m_aim)
    , m_refusalLimit(refusalLimit) {}

void Pace::remember(Clock::time_point at) {
    m_recent.push_back(at);
    if (int(m_recent.size()) > m_rate)
        m_recent.pop_front();
}

void Pace::sentBefore(Clock::time_point at) {
    m_next = std::max(m_next, at + m_interval);
    remember(at);
}

Pace::Clock::time_point Pace::nextSlot(Clock::time_point now) const {
    Clock::time_point slot = std::max(now, m_next);
    if (int(m_recent.size()) == m_rate)
        slot = std::max(slot, m_recent.front() + std::chrono::seconds(1) + windowGuard);
    return slot;
}

Pace::Clock::duration Pace::sent(Clock::time_point at) {
    // The slots keep their own timeline, so that a timer firing late now and then does not slow
    // the run (nextSlot holds back what that would bunch up); a query after a long quiet starts
    // the timeline again.
    const Clock::time_point base = at - m_next > m_interval ? at : m_next;
    m_next = base + m_interval;
    remember(at);
    return m_interval;
}

Pace::Refusal Pace::refused(Clock::time_point now, Clock::duration sentAtInterval) {
    if (!m_refusing) {
        m_refusing = true;
        m_refusingSince = now;
    } else if (now - m_refusingSince >= m_refusalLimit) {
        return Refusal::GiveUp;
    }
    const bool atReducedRate = sentAtInterval > m_aim;
    // Queries in flight when the rate was halved were sent at the old rate: one halving for them.
    if (sentAtInterval >= m_interval && m_interval < m_aim * slowest) {
        m_interval = std::min(m_interval * 2, m_aim * slowest);
    }
    m_lastChange = now; // the quiet stretch starts again
    m_next = std::max(m_next, now + m_interval);
    if (atReducedRate && !m_told) {
        m_told = true;
        return Refusal::TierLower;
    }
    return Refusal::Slowed;
}

void Pace::accepted(Clock::time_point now) {
    m_refusing = false;
    if (!reduced() || now - m_lastChange < quietStretch)
        return;
    m_interval = std::max(m_aim, std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(m_interval) / recoveryStep));
    m_lastChange = now;
}

double Pace::rate() const {
    return 1.0 / std::chrono::duration<double>(m_interval).count();
}
