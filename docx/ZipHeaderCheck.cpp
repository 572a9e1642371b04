/*
 * Walks the central directory of an in-memory zip and compares each record with the local header
 * it points to, giving false at the first disagreement. findDirectory supplies the entry count and
 * the start offset, and consistent steps from record to record. In both headers wellFormedExtra
 * runs first and applyZip64 then widens saturated fields, so the comparisons see the real sizes
 * and offset. Reads go through Bytes, which yields zero outside the buffer.
 */
#include "docx/ZipHeaderCheck.h"

#include <optional>

namespace {

constexpr quint32 kCentralSignature = 0x02014b50;
constexpr quint32 kLocalSignature = 0x04034b50;
constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
constexpr quint32 kZip64EndSignature = 0x06064b50;
constexpr quint16 kZip64ExtraId = 0x0001;
constexpr quint16 kDataDescriptorFlag = 0x0008;
constexpr quint32 kSaturated32 = 0xFFFFFFFF;

// Little-endian fields of a buffer whose contents are not trusted: every read is checked.
class Bytes {
public:
    explicit Bytes(const QByteArray& data)
        : m_data(data) {}
    qint64 size() const { return m_data.size(); }
    // Subtracts from size() rather than adding at + length, which could overflow. In 100 bytes, at
    // 90 and length 46 fail because 46 > 10.
    bool has(qint64 at, qint64 length) const {
        return at >= 0 && length >= 0 && at <= size() && length <= size() - at;
    }
    std::optional<quint64> read(qint64 at, int width) const {
        if (!has(at, width))
            return std::nullopt;
        quint64 value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = (value << 8) | quint8(m_data.at(int(at + i)));
        return value;
    }
    // Zero for a read out of range equals none of the signatures, so a signature test also refuses
    // a header that starts outside the data.
    quint64 at(qint64 offset, int width) const { return read(offset, width).value_or(0); }
    bool same(qint64 a, qint64 b, qint64 length) const {
        return has(a, length) && has(b, length) &&
               std::equal(m_data.constData() + a, m_data.constData() + a + length,
                          m_data.constData() + b);
    }

private:
    // Held by reference: the array must outlive this object.
    const QByteArray& m_data;
};

struct Directory {
    quint64 entries = 0;
    quint64 offset = 0;
};

std::optional<Directory> findDirectory(const Bytes& zip) {
    // The end record is the last 22 bytes but for a comment of at most 64 KiB.
    const qint64 lowest = qMax<qint64>(0, zip.size() - 22 - 0xFFFF);
    // Under 22 bytes the start is negative while lowest is 0, so the loop never runs and there is
    // no directory.
    for (qint64 end = zip.size() - 22; end >= lowest; --end) {
        // The comment must reach exactly to the end of the data, so most stray signature bytes are
        // passed over: in 1000 bytes, a record at 968 needs a comment length of 10.
        if (zip.at(end, 4) != kEndSignature || end + 22 + qint64(zip.at(end + 20, 2)) != zip.size())
            continue;
        Directory directory{zip.at(end + 10, 2), zip.at(end + 16, 4)};
        // One saturated field is enough to take both values from the zip64 end record.
        if (directory.entries != 0xFFFF && directory.offset != kSaturated32)
            return directory;
        // The zip64 locator is 20 bytes long and stands directly before the end record.
        const qint64 locator = end - 20;
        if (zip.at(locator, 4) != kZip64LocatorSignature)
            return std::nullopt;
        const quint64 record = zip.at(locator + 8, 8);
        if (record > quint64(zip.size()) || zip.at(qint64(record), 4) != kZip64EndSignature)
            return std::nullopt;
        return Directory{zip.at(qint64(record) + 32, 8), zip.at(qint64(record) + 48, 8)};
    }
    return std::nullopt;
}

// Extra fields as libzip reads them: whole fields, then at most three bytes of zero
// padding (as zipalign leaves).
bool wellFormedExtra(const Bytes& zip, qint64 extra, qint64 length) {
    qint64 at = extra;
    const qint64 end = extra + length;
    // Each field is a 2-byte id, a 2-byte size and its data. With length 11 and a first field of
    // size 4, at moves on by 8 and three bytes remain, which must be zero.
    while (end - at >= 4) {
        const qint64 size = qint64(zip.at(at + 2, 2));
        if (size > end - at - 4)
            return false;
        at += 4 + size;
    }
    for (; at < end; ++at)
        if (zip.at(at, 1) != 0)
            return false;
    return true;
}

// The zip64 extra field of a header replaces, in order, those of its 32-bit fields that
// are saturated.
bool applyZip64(const Bytes& zip, qint64 extra, qint64 extraLength,
                std::initializer_list<quint64*> fields) {
    for (qint64 at = extra; at + 4 <= extra + extraLength;) {
        const quint64 id = zip.at(at, 2);
        const qint64 length = qint64(zip.at(at + 2, 2));
        if (at + 4 + length > extra + extraLength)
            return false;
        if (id == kZip64ExtraId) {
            qint64 next = at + 4;
            // The order of fields matters, since only saturated ones use up 8 bytes: with size and
            // offset saturated but compressed 100, the first value goes to size and the second to
            // offset.
            for (quint64* field : fields) {
                if (*field != kSaturated32)
                    continue;
                if (next + 8 > at + 4 + length)
                    return false;
                *field = zip.at(next, 8);
                next += 8;
            }
            return true;
        }
        at += 4 + length;
    }
    // Without a zip64 field a saturated value has no real one to stand for it, so the header is
    // refused.
    for (const quint64* field : fields)
        if (*field == kSaturated32)
            return false;
    return true;
}

struct Header {
    quint64 flags = 0, method = 0, time = 0, crc = 0, compressed = 0, size = 0;
};

// With a data descriptor, zero means not yet known when the header was written. For a central
// value of 500, local 0 passes only with the flag, and 499 never does.
bool agrees(quint64 local, quint64 central, bool descriptor) {
    return local == central || (descriptor && local == 0);
}

} // namespace

bool ZipHeaderCheck::consistent(const QByteArray& data) {
    const Bytes zip(data);
    const std::optional<Directory> directory = findDirectory(zip);
    if (!directory || directory->offset > quint64(zip.size()))
        return false;
    qint64 at = qint64(directory->offset);
    // A count larger than the real number of records ends at the first position without a central
    // signature.
    for (quint64 i = 0; i < directory->entries; ++i) {
        if (zip.at(at, 4) != kCentralSignature || !zip.has(at, 46))
            return false;
        Header central{zip.at(at + 8, 2),  zip.at(at + 10, 2), zip.at(at + 12, 4),
                       zip.at(at + 16, 4), zip.at(at + 20, 4), zip.at(at + 24, 4)};
        const qint64 nameLength = qint64(zip.at(at + 28, 2));
        const qint64 extraLength = qint64(zip.at(at + 30, 2));
        const qint64 commentLength = qint64(zip.at(at + 32, 2));
        quint64 offset = zip.at(at + 42, 4);
        if (!zip.has(at + 46, nameLength + extraLength + commentLength) ||
            !wellFormedExtra(zip, at + 46 + nameLength, extraLength) ||
            !applyZip64(zip, at + 46 + nameLength, extraLength,
                        {&central.size, &central.compressed, &offset}))
            return false;

        const qint64 local = qint64(offset);
        // The first test keeps local from being negative, as the directory offset is already known
        // to lie within the data.
        if (offset > directory->offset || zip.at(local, 4) != kLocalSignature ||
            !zip.has(local, 30))
            return false;
        Header header{zip.at(local + 6, 2),  zip.at(local + 8, 2),  zip.at(local + 10, 4),
                      zip.at(local + 14, 4), zip.at(local + 18, 4), zip.at(local + 22, 4)};
        const qint64 localNameLength = qint64(zip.at(local + 26, 2));
        const qint64 localExtraLength = qint64(zip.at(local + 28, 2));
        // Names must match byte for byte, but the extra fields may differ in length and content
        // between the two headers.
        if (localNameLength != nameLength || !zip.same(local + 30, at + 46, nameLength) ||
            !zip.has(local + 30, localNameLength + localExtraLength) ||
            !wellFormedExtra(zip, local + 30 + localNameLength, localExtraLength) ||
            !applyZip64(zip, local + 30 + localNameLength, localExtraLength,
                        {&header.size, &header.compressed}))
            return false;
        const bool descriptor = (header.flags & kDataDescriptorFlag) != 0;
        if (header.method != central.method || header.time != central.time ||
            !agrees(header.crc, central.crc, descriptor) ||
            !agrees(header.compressed, central.compressed, descriptor) ||
            !agrees(header.size, central.size, descriptor))
            return false;
        // Testing compressed first keeps the subtraction from wrapping. With the directory at 1000
        // and data starting at 35, at most 965 compressed bytes fit.
        const quint64 dataStart = offset + 30 + quint64(localNameLength + localExtraLength);
        if (central.compressed > directory->offset ||
            dataStart > directory->offset - central.compressed)
            return false;
        at += 46 + nameLength + extraLength + commentLength;
    }
    return true;
}
