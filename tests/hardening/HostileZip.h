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

    // Rewrites the uncompressed size of entry name in its local and its central header
    // alike: the archive stays consistent and only the size lies. False if name is absent.
    static bool setDeclaredSize(QByteArray* zip, const QByteArray& name, quint32 size);

    static constexpr quint32 chunkSize = 1024 * 1024;
};
