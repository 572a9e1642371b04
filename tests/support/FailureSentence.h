#pragma once

#include "job/FailureText.h"

#include <QString>

// Whether a step worked, with the sentence the user would read in *sentence (empty when it
// worked or was stopped): lets a test assert the words as the log shows them.
inline bool succeeded(const Result& result, QString* sentence) {
    if (sentence)
        *sentence = FailureText::of(result);
    return bool(result);
}
