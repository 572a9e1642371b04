#pragma once

#include "files/Failure.h"

#include <QByteArray>

// Whether a zip held in memory has one reading only, the same for every reader: one end
// record within reach of the readers' search, one listing per entry in its central
// directory, one name per entry (as its local header and an Info-ZIP Unicode Path field
// give it too, compared without regard to ASCII case), and entries that each keep their
// own bytes, and no local entry before the first listed one (which readers that stream
// the archive would meet first), and no name holding a NUL byte (which readers that take
// names as C strings cut short). What valid writers produce passes: data descriptors with or
// without their signature, local headers that give zero or the true values in their place (Info-ZIP
// writes the uncompressed size there), zip64 extras and a higher "version needed" in the
// local header (zip -fz). Every entry must also lie before the central directory and carry
// well-formed extra fields, as the save copies them through libzip.
class ZipDirectoryCheck {
public:
    // Whether zip has that one reading, and if not, why not.
    static Result fault(const QByteArray& zip);

    // libzip reads the whole central directory when it opens an archive, and cannot be
    // stopped meanwhile (about 5 us an entry): a directory over this size, fifty thousand
    // entries and more where real documents have hundreds, is refused before libzip reads it.
    static constexpr qint64 maxDirectoryBytes = qint64(4) * 1024 * 1024;
    // Why not, when an end record within reach of the readers' search describes a larger one.
    static Result sizeFault(const QByteArray& zip);
};
