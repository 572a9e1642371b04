#pragma once

#include <QByteArray>

// The agreement between the central directory of a zip in memory and the local header of
// each entry, as a strict reader checks it, but accepting what valid writers produce:
// a higher "version needed" in a local header (zip64 extras), and a local header of an
// entry with a data descriptor that gives zero or the true values for CRC and sizes
// (Info-ZIP writes the uncompressed size there). Entries must lie before the central
// directory and carry well-formed extra fields, as the save copies them through libzip.
// Duplicate names are libzip's own check and not repeated here.
class ZipHeaderCheck {
public:
    static bool consistent(const QByteArray& zip);
};
