#pragma once

#include "files/Failure.h"

#include <QString>

class QFileDevice;

// Why a write to the user's disk failed, as a failure that FailureText words. A full disk is
// named as such wherever it shows: as ENOSPC or EDQUOT from the system, or as a short write,
// which QFile reports with no reason of its own ("Unknown error").
class WriteError {
public:
    // The reason for a system error number: DiskFull for ENOSPC and EDQUOT.
    static Failure failureFromErrno(int errnoValue);
    // The reason a write, flush or commit of file failed. pathOnSameDisk names a file or
    // folder on the disk written to; when that disk has (next to) no room left, the write
    // failed for that, whatever QFile says.
    static Failure failureOf(const QFileDevice& file, const QString& pathOnSameDisk);

    // Whether the disk that holds path has less room than one small write needs.
    static bool diskIsFull(const QString& path);
};
