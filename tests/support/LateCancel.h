#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <thread>

// Milliseconds from one instant to a later one.
inline qint64 msBetween(std::chrono::steady_clock::time_point from,
                        std::chrono::steady_clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Sets a flag after a while from another thread, as the window's stop button would.
class LateCancel {
public:
    LateCancel(std::atomic_bool& flag, std::chrono::milliseconds after)
        : m_thread([&flag, after, this] {
            std::this_thread::sleep_for(after);
            m_at = std::chrono::steady_clock::now();
            flag = true;
        }) {}
    ~LateCancel() { join(); }
    LateCancel(const LateCancel&) = delete;
    LateCancel& operator=(const LateCancel&) = delete;

    // When the flag was set; waits for it.
    std::chrono::steady_clock::time_point at() {
        join();
        return m_at;
    }

private:
    void join() {
        if (m_thread.joinable())
            m_thread.join();
    }
    std::chrono::steady_clock::time_point m_at; // before m_thread, which writes it
    std::thread m_thread;
};
