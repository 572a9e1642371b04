#pragma once

#include "files/Failure.h"

#include <QCoreApplication>
#include <QString>

class QFileDevice;

// Why a write to the user's disk failed, in words for the log. A full disk is named as such
// wherever it shows: as ENOSPC or EDQUOT from the system, or as a short write, which QFile
// reports with no reason of its own ("Unknown error").
class WriteError {
    Q_DECLARE_TR_FUNCTIONS(WriteError)
public:
    // "磁盘已满": the one text for a full disk or an exhausted quota.
    static QString diskFull();
    // The reason for a system error number: diskFull() for ENOSPC and EDQUOT.
    static QString fromErrno(int errnoValue);
    // The reason a write, flush or commit of file failed. pathOnSameDisk names a file or
    // folder on the disk written to; when that disk has (next to) no room left, the write
    // failed for that, whatever QFile says.
    static QString of(const QFileDevice& file, const QString& pathOnSameDisk);
    // The same reasons as failures, for the folders whose sentences are made in job/.
    static Failure failureFromErrno(int errnoValue);
    static Failure failureOf(const QFileDevice& file, const QString& pathOnSameDisk);

    // Whether the disk that holds path has less room than one small write needs.
    static bool diskIsFull(const QString& path);
};
