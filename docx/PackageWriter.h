#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

class PartDeflater;

// Writes a copy of a zip package held in memory with the content of one entry replaced.
// libzip writes the new archive straight into a QSaveFile: every other entry is copied once,
// with its compressed bytes as they are; the new content is deflated beforehand, as it is
// produced (PartDeflater), and handed over already compressed. The copy appears under its
// final name, synced, only once complete.
class PackageWriter {
public:
    // Writes the new content of an entry into a deflater; false if it gave up (the deflater
    // refused more, or its own work was stopped).
    using ContentWriter = std::function<bool(PartDeflater&)>;

    // Writes package to path with entry entryName (its exact name in the archive) holding
    // what content writes. A set *stop discards the copy in progress: nothing is written
    // under path and the result is false with an empty error. An existing file at path is
    // untouched on failure; an existing file's permissions carry over to the copy.
    static bool write(const QByteArray& package, const QString& entryName,
                      const ContentWriter& content, const QString& path,
                      const std::atomic_bool* stop, QString* error);
};
