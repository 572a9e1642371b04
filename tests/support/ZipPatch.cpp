/*
 * Finds zip headers by scanning the raw bytes for a signature and comparing the name stored behind
 * it, without following the central directory. find stops at the first match of each kind; patch
 * goes on through all matches and replaces the field in place, so the archive keeps its length and
 * its offsets stay valid.
 */
#include "support/ZipPatch.h"

namespace {

// Signature, and offsets of the name's length and of the name, of each kind of header.
struct HeaderKind {
    const char* signature;
    int nameLengthAt;
    int nameAt;
};
constexpr HeaderKind kLocal = {"PK\x03\x04", 26, 30};
constexpr HeaderKind kCentral = {"PK\x01\x02", 28, 46};

bool names(const QByteArray& zip, int at, const HeaderKind& kind, const QByteArray& name) {
    const int length = int(ZipPatch::read(zip, at + kind.nameLengthAt, 2));
    return zip.mid(at + kind.nameAt, length) == name;
}

} // namespace

quint32 ZipPatch::read(const QByteArray& data, int at, int width) {
    quint32 value = 0;
    // Zip numbers are little-endian, so the last byte goes in first: 34 12 gives 0x12, then
    // 0x1234.
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | quint8(data.at(at + i));
    return value;
}

void ZipPatch::write(QByteArray* data, int at, int width, quint32 value) {
    // Bits beyond width bytes are dropped: 0x12345 written with width 2 is stored as 45 23.
    for (int i = 0; i < width; ++i, value >>= 8)
        (*data)[at + i] = char(value & 0xFF);
}

ZipPatch::Headers ZipPatch::find(const QByteArray& zip, const QByteArray& name) {
    Headers found;
    const struct {
        const HeaderKind& kind;
        int* position;
    } kinds[] = {{kLocal, &found.local}, {kCentral, &found.central}};
    for (const auto& kind : kinds) {
        // Signature bytes can also turn up inside packed data, so a hit with another name moves
        // the search on by one byte.
        for (int at = 0; (at = zip.indexOf(kind.kind.signature, at)) >= 0; ++at) {
            if (names(zip, at, kind.kind, name)) {
                *kind.position = at;
                break;
            }
        }
    }
    return found;
}

bool ZipPatch::patch(QByteArray* zip, const QByteArray& name, const Field& field,
                     const std::function<quint32(quint32)>& change, bool local, bool central) {
    const struct {
        const HeaderKind& kind;
        int offset;
        bool wanted;
    } headers[] = {{kLocal, field.local, local}, {kCentral, field.central, central}};
    bool found = false;
    for (const auto& header : headers) {
        if (!header.wanted)
            continue;
        for (int at = 0; (at = zip->indexOf(header.kind.signature, at)) >= 0; ++at) {
            if (!names(*zip, at, header.kind, name))
                continue;
            write(zip, at + header.offset, field.width,
                  change(read(*zip, at + header.offset, field.width)));
            found = true;
        }
    }
    return found;
}
