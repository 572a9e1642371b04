#pragma once

#include "files/Failure.h"

#include <QCoreApplication>
#include <QString>

// The user's sentence for a failure of the lower folders: every such sentence is worded here.
class FailureText {
    Q_DECLARE_TR_FUNCTIONS(FailureText)

public:
    // Empty for a stop, which has nothing to tell.
    static QString of(const Failure& failure);
    static QString of(const Result& result) { return result ? QString() : of(result.failure()); }
};
