#pragma once

#include "files/Failure.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstddef>
#include <functional>

// Where the new content of a part goes as it is written: deflated as it comes, and written
// into the archive as it is once every part is done.
class PartSink {
public:
    virtual ~PartSink() = default;
    // False once the sink takes no more (the save was stopped, memory ran out): whoever
    // writes the part then gives up and returns false.
    virtual bool write(const char* data, size_t size) = 0;
};

// Writes a copy of a zip package held in memory with the content of some entries replaced.
// libzip writes the new archive straight into a QSaveFile beside the target: every other
// entry is copied once, with its compressed bytes as they are; the archive comment is not
// carried over. The copy appears under its final name, synced, only once complete.
class PackageWriter {
public:
    // The new content of one entry: its exact name in the archive, and what writes that
    // content into the sink it is given (false if it gave up).
    struct Part {
        QString entryName;
        std::function<bool(PartSink&)> write;
    };

    // Writes package to path with each of parts replaced; each writer is called once, in
    // order, before anything is written to disk. A set *stop discards the copy in progress:
    // nothing is written under path and the result is a Stopped failure. An
    // existing file at path is untouched on failure; its permissions carry over to the copy.
    // A full disk (or quota) is reported as such (WriteError).
    static Result write(const QByteArray& package, const QVector<Part>& parts, const QString& path,
                        const std::atomic_bool* stop);
};
