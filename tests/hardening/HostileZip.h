#pragma once

#include <QByteArray>

// Zip packages that lie about their contents, made in milliseconds for tests of the
// reader's limits.
class HostileZip {
public:
    // A .docx whose main part inflates to inflatedSize bytes of spaces (a multiple of
    // 1 MiB, below 4 GiB, so no zip64 is needed) from about a thousandth of that. The
    // headers state the true size and checksum.
    static QByteArray bomb(quint32 inflatedSize);

    // A .docx whose part name (one the builder writes) is head, then chunks copies of a
    // chunk of about 1 MiB made of unit repeated, then tail; compressed so that each
    // chunk costs about a thousandth of its size. The headers state the true size and
    // checksum. The inflated size must stay below 4 GiB. Empty on failure.
    static QByteArray repeatedPart(const QByteArray& name, const QByteArray& head,
                                   const QByteArray& unit, quint32 chunks, const QByteArray& tail);
    // The units of repeatedPart's chunk.
    static quint32 unitsPerChunk(const QByteArray& unit) {
        return chunkSize / quint32(unit.size());
    }

    // Rewrites the uncompressed size of entry name in its local and its central header
    // alike: the archive stays consistent and only the size lies. False if name is absent.
    static bool setDeclaredSize(QByteArray* zip, const QByteArray& name, quint32 size);

    static constexpr quint32 chunkSize = 1024 * 1024;
};
