#pragma once

#include <atomic>

// The flag a caller sets to stop a long step of this folder (opening, walking, saving).
namespace StopFlag {

inline bool isSet(const std::atomic_bool* stop) {
    return stop && stop->load(std::memory_order_relaxed);
}

} // namespace StopFlag
