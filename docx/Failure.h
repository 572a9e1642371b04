#pragma once

#include <QString>

#include <atomic>

// How the classes of this folder end a step that did not work: a short reason for the
// user's log, or a stop that was asked for.
namespace Failure {

// Sets *error (when there is one) to reason and returns false, for `return fail(...)`.
inline bool fail(QString* error, const QString& reason) {
    if (error)
        *error = reason;
    return false;
}

inline bool stopped(const std::atomic_bool* stop) {
    return stop && stop->load(std::memory_order_relaxed);
}

} // namespace Failure
