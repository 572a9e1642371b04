#pragma once

#include "files/Failure.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// Reading and replacing a file at a name the user controls (a shared working folder may hold
// anything at that name). Opening a FIFO for reading waits for a writer, and a device or a
// folder gives endless or meaningless bytes, so only a regular file is read. A file that belongs
// to another user (planted in a shared folder, say) is neither read nor replaced. A symbolic link
// is read through only when it is the user's own, and never written through.
namespace RegularFile {

// Opens file (not yet open) read-only at path. The type is checked on the opened descriptor
// itself, so a FIFO swapped in after a check of the name is never read from either. A name
// that is no link is opened with O_NOFOLLOW, so a link swapped in after the check is not
// followed; a link is followed only when it belongs to the effective user, and the name must
// still be that link once the file is open. The owner that counts is the link's for a link (the
// user's own link is the user's arrangement), else the opened file's. A failure names what is
// at path (NameMissing, NameIsFolder, NameNotRegular, NameForeignLink, NameForeign) or is the
// system's reason (SystemError).
Result openForReading(QFile& file, const QString& path);

// Replaces the file at path by one that holds bytes, atomically: a new file next to it takes
// the name by rename(), so a failure leaves the old file whole and leaves no new file behind.
// A rename replaces a name, never what a link points to, so nothing is ever written through a
// link. An existing file keeps its permission bits; one that may not be written is refused. A
// failure names what is at path (NameIsLink, NameIsFolder, NameNotRegular, NameForeign) or
// why the write failed, as WriteError gives it.
Result replace(const QString& path, const QByteArray& bytes);

// The bytes of a file of this program's own in a folder of its own: read only when it is a
// regular file that is no link (symbolic or hard), of the effective user's, that nobody else
// may write, and of at most maxBytes; opened without following a link or blocking on a FIFO.
// Empty otherwise.
QByteArray readOwn(const QString& path, qint64 maxBytes);

} // namespace RegularFile
