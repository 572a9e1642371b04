#pragma once

#include <QByteArray>

#include <functional>

// Rewrites header fields of entries in a zip held in memory, for packages that lie about
// their contents in one precise way.
class ZipPatch {
public:
    // A field of an entry, as offsets into its local and its central header.
    struct Field {
        int local;
        int central;
        int width;
    };
    static constexpr Field flags = {6, 8, 2};
    static constexpr Field method = {8, 10, 2};
    static constexpr Field crc = {14, 16, 4};
    static constexpr Field compressedSize = {18, 20, 4};
    static constexpr Field size = {22, 24, 4};

    static quint32 read(const QByteArray& data, int at, int width);
    static void write(QByteArray* data, int at, int width, quint32 value);

    // Where the first local and the first central header of entry name start; -1 when absent.
    struct Headers {
        int local = -1;
        int central = -1;
    };
    static Headers find(const QByteArray& zip, const QByteArray& name);

    // Rewrites field of every header of entry name, local, central or both; patching both
    // keeps the archive consistent. False if name has no such header.
    static bool patch(QByteArray* zip, const QByteArray& name, const Field& field,
                      const std::function<quint32(quint32)>& change, bool local = true,
                      bool central = true);
};
