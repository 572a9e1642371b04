#pragma once

#include <QFile>
#include <QString>

// Opening a file for reading only when it is a regular file. Opening a FIFO for reading
// waits for a writer, and a device or a folder gives endless or meaningless bytes, so a
// file name the user controls is checked before anything is read from it.
namespace RegularFile {

enum class Opened {
    Yes,
    Missing,    // nothing of that name (a dangling link included)
    Folder,     // a folder of that name
    NotRegular, // a FIFO, a socket or a device
    Failed,     // cannot be opened; the system's reason goes to *reason
};

// Opens file (not yet open) read-only at path. The type is checked on the opened descriptor
// itself, so a FIFO swapped in after a check of the name is never read from either.
Opened openForReading(QFile& file, const QString& path, QString* reason = nullptr);

} // namespace RegularFile
