#pragma once

#include <QString>

// How the steps of this folder not yet giving a Failure (files/Failure.h) end: a short reason
// for the user's log.
namespace ErrorText {

// Sets *error (when there is one) to reason and returns false, for `return fail(...)`.
inline bool fail(QString* error, const QString& reason) {
    if (error)
        *error = reason;
    return false;
}

} // namespace ErrorText
