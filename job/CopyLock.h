#pragma once

#include "files/Failure.h"

#include <QString>

// Keeps two runs of this program from writing the same copy: a run holds the lock of its copy
// from its start to its end, and a second run that would write the same copy is refused at
// its start. The lock is an OS lock (flock) on a file in a folder only the user can reach (the
// runtime folder, else the cache folder), one file per copy, named by a digest of the copy's
// full path. The OS drops it with the descriptor,
// however the holding process ends, so a lock file left behind never blocks, whatever it
// holds: the process id and host written into it are only for a person who looks.
class CopyLock {
public:
    CopyLock() = default;
    ~CopyLock();
    CopyLock(const CopyLock&) = delete;
    CopyLock& operator=(const CopyLock&) = delete;

    // Takes the lock of the copy at copyPath, whose folder exists. Fails (CopyBusy) only when
    // another run holds it. Where no lock can be had (no private folder for it, a file system
    // without locks) the run is not held up: it succeeds, isHeld() is false and
    // unguardedLine() says so for the log.
    Result acquire(const QString& copyPath);
    void release();
    bool isHeld() const { return m_fd >= 0; }
    // After an acquire() that got no lock: the line that says the copy is not guarded.
    const QString& unguardedLine() const { return m_unguarded; }

    // The lock file of the copy at copyPath, empty when there is no folder for it.
    static QString lockFileFor(const QString& copyPath);

private:
    int m_fd = -1;
    QString m_unguarded;
};
