#include "docx/ZipDirectoryCheck.h"

#include <QVector>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <zlib.h>

namespace {

constexpr quint32 kCentralSignature = 0x02014b50;
constexpr quint32 kLocalSignature = 0x04034b50;
constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
constexpr quint32 kZip64EndSignature = 0x06064b50;
constexpr quint32 kDescriptorSignature = 0x08074b50;
constexpr quint16 kZip64ExtraId = 0x0001;
constexpr quint16 kUnicodePathExtraId = 0x7075;
constexpr quint16 kDataDescriptorFlag = 0x0008;
constexpr quint32 kSaturated32 = 0xFFFFFFFF;
constexpr qint64 kEndLength = 22;
constexpr qint64 kLocatorLength = 20;
constexpr qint64 kZip64EndLength = 56;
constexpr qint64 kCentralLength = 46;
constexpr qint64 kLocalLength = 30;
constexpr qint64 kMaxCommentLength = 0xFFFF;

// Little-endian fields of a buffer whose contents are not trusted: every read is checked.
class Bytes {
public:
    explicit Bytes(const QByteArray& data)
        : m_data(data) {}
    qint64 size() const { return m_data.size(); }
    bool has(qint64 at, qint64 length) const {
        return at >= 0 && length >= 0 && at <= size() && length <= size() - at;
    }
    quint64 at(qint64 offset, int width) const {
        if (!has(offset, width))
            return 0;
        quint64 value = 0;
        for (int i = width - 1; i >= 0; --i)
            value = (value << 8) | quint8(m_data.at(int(offset + i)));
        return value;
    }
    bool signatureAt(quint64 offset, quint32 signature) const {
        return offset <= quint64(size()) && has(qint64(offset), 4) &&
               at(qint64(offset), 4) == signature;
    }
    // Bytes that has() was true of.
    std::string_view view(qint64 at, qint64 length) const {
        return std::string_view(m_data.constData() + at, size_t(length));
    }
    qint64 indexOf(const char* signature, qint64 from) const {
        return m_data.indexOf(QByteArray::fromRawData(signature, 4), int(from));
    }

private:
    const QByteArray& m_data;
};

// A central directory as an end record describes it.
struct Directory {
    qint64 record = 0; // where that end record starts
    quint64 entries = 0;
    quint64 offset = 0;
    quint64 size = 0;
    qint64 end = 0; // where the directory should end: at the zip64 end record, or this one
    bool zip64 = false;
};

std::optional<Directory> describedByLocator(const Bytes& zip, qint64 locator) {
    if (!zip.signatureAt(quint64(locator), kZip64LocatorSignature) ||
        !zip.has(locator, kLocatorLength))
        return std::nullopt;
    const quint64 record = zip.at(locator + 8, 8);
    if (record > quint64(locator) || quint64(locator) - record < quint64(kZip64EndLength) ||
        !zip.signatureAt(record, kZip64EndSignature))
        return std::nullopt;
    const qint64 at = qint64(record);
    return Directory{locator, zip.at(at + 32, 8), zip.at(at + 48, 8), zip.at(at + 40, 8), at, true};
}

// Through the zip64 locator right before the end record where there is one, as libzip and
// Python's zipfile read it.
std::optional<Directory> describedByEndRecord(const Bytes& zip, qint64 at) {
    if (!zip.signatureAt(quint64(at), kEndSignature) || !zip.has(at, kEndLength))
        return std::nullopt;
    if (at >= kLocatorLength &&
        zip.signatureAt(quint64(at - kLocatorLength), kZip64LocatorSignature)) {
        std::optional<Directory> directory = describedByLocator(zip, at - kLocatorLength);
        if (directory)
            directory->record = at;
        return directory;
    }
    return Directory{at, zip.at(at + 10, 2), zip.at(at + 16, 4), zip.at(at + 12, 4), at, false};
}

// libzip seeks the directory at its offset and accepts it ending before the end records;
// the exact fit is what a valid writer leaves.
bool fitsAtOffset(const Bytes& zip, const Directory& d) {
    return d.offset <= quint64(d.end) && d.size <= quint64(d.end) - d.offset &&
           (d.entries == 0 || zip.signatureAt(d.offset, kCentralSignature));
}
bool fitsExactly(const Bytes& zip, const Directory& d) {
    return fitsAtOffset(zip, d) && d.offset + d.size == quint64(d.end);
}
// Python's zipfile and Info-ZIP's unzip take the directory to end where the end records
// begin, whatever its offset says (as for data prepended to the archive).
bool fitsBeforeEnd(const Bytes& zip, const Directory& d) {
    return d.size <= quint64(d.end) && zip.signatureAt(quint64(d.end) - d.size, kCentralSignature);
}

// The end record that closes the file: the last one whose comment ends the file and whose
// directory lies just before it.
std::optional<Directory> closingRecord(const Bytes& zip, qint64 lowest) {
    for (qint64 at = zip.size() - kEndLength; at >= lowest; --at) {
        if (zip.at(at, 4) != kEndSignature ||
            at + kEndLength + qint64(zip.at(at + 20, 2)) != zip.size())
            continue;
        if (const std::optional<Directory> directory = describedByEndRecord(zip, at);
            directory && fitsExactly(zip, *directory))
            return directory;
    }
    return std::nullopt;
}

// Whether another end record or zip64 locator in reach of the readers' search describes a
// directory some reader would take: every reader searches the last 64 KiB; libzip weighs
// every end record it finds there, and those that search from the end find the ones inside
// the comment first.
bool anotherEndRecord(const Bytes& zip, const Directory& real, qint64 lowest) {
    const auto taken = [&zip, &real](const Directory& other) {
        if (other.record > real.record)
            return (other.entries == 0 && other.size == 0) || fitsAtOffset(zip, other) ||
                   fitsBeforeEnd(zip, other);
        return other.entries > 0 && fitsAtOffset(zip, other);
    };
    for (qint64 at = zip.indexOf("PK\x05\x06", lowest); at >= 0;
         at = zip.indexOf("PK\x05\x06", at + 1)) {
        if (at == real.record)
            continue;
        if (const std::optional<Directory> other = describedByEndRecord(zip, at);
            other && taken(*other))
            return true;
    }
    const qint64 ownLocator = real.zip64 ? real.record - kLocatorLength : -1;
    for (qint64 at = zip.indexOf("PK\x06\x07", qMax<qint64>(0, lowest - kLocatorLength)); at >= 0;
         at = zip.indexOf("PK\x06\x07", at + 1)) {
        if (at == ownLocator)
            continue;
        if (const std::optional<Directory> other = describedByLocator(zip, at);
            other && taken(*other))
            return true;
    }
    return false;
}

// Extra fields as libzip reads them: whole fields, then at most three bytes of zero
// padding (as zipalign leaves).
bool wellFormedExtra(const Bytes& zip, qint64 extra, qint64 length) {
    qint64 at = extra;
    const qint64 end = extra + length;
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
// are saturated. Sets *present when the header has one.
bool applyZip64(const Bytes& zip, qint64 extra, qint64 extraLength,
                std::initializer_list<quint64*> fields, bool* present = nullptr) {
    for (qint64 at = extra; at + 4 <= extra + extraLength;) {
        const quint64 id = zip.at(at, 2);
        const qint64 length = qint64(zip.at(at + 2, 2));
        if (at + 4 + length > extra + extraLength)
            return false;
        if (id == kZip64ExtraId) {
            if (present)
                *present = true;
            qint64 next = at + 4;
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
    for (const quint64* field : fields)
        if (*field == kSaturated32)
            return false;
    return true;
}

struct Header {
    quint64 flags = 0, method = 0, time = 0, crc = 0, compressed = 0, size = 0;
};

bool agrees(quint64 local, quint64 central, bool descriptor) {
    return local == central || (descriptor && local == 0);
}

// The length of the data descriptor at `at` that repeats the directory's checksum and
// sizes, in any of its four forms (signature or not, 32- or 64-bit sizes); 0 when none
// does, as no reader relies on it then.
qint64 descriptorLength(const Bytes& zip, qint64 at, const Header& central, bool zip64First) {
    const qint64 signature = zip.at(at, 4) == kDescriptorSignature ? 4 : 0;
    for (const qint64 skip : {signature, qint64(0)}) {
        for (const int width : {zip64First ? 8 : 4, zip64First ? 4 : 8}) {
            const qint64 length = skip + 4 + 2 * width;
            if (zip.has(at, length) && zip.at(at + skip, 4) == central.crc &&
                zip.at(at + skip + 4, width) == central.compressed &&
                zip.at(at + skip + 4 + width, width) == central.size)
                return length;
        }
        if (signature == 0)
            break;
    }
    return 0;
}

// One listing of the central directory, and the bytes its entry takes. Names point into
// the zip: a directory may list millions.
struct Listing {
    std::string_view name;
    std::string_view unicodeName; // where an Info-ZIP Unicode Path field renames it
    std::string_view localName;
    quint64 begin = 0; // its local header
    quint64 end = 0;   // past its data and data descriptor
};

// The name an Info-ZIP Unicode Path extra field gives the entry, as libzip reads it: only
// where the field's checksum is that of the name it stands for. Empty where none does.
std::string_view unicodeName(const Bytes& zip, qint64 extra, qint64 extraLength,
                             std::string_view name) {
    for (qint64 at = extra; at + 4 <= extra + extraLength;) {
        const qint64 length = qint64(zip.at(at + 2, 2));
        if (zip.at(at, 2) == kUnicodePathExtraId && length >= 5 && zip.at(at + 4, 1) == 1 &&
            zip.at(at + 5, 4) ==
                crc32(0, reinterpret_cast<const Bytef*>(name.data()), uInt(name.size())))
            return zip.view(at + 9, length - 5);
        at += 4 + length;
    }
    return std::string_view();
}

bool isAscii(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return quint8(c) < 0x80; });
}

QString nameText(std::string_view name) {
    // Never -1, which would have Qt measure the name up to a NUL.
    return QString::fromUtf8(name.data(), qMax(0, int(name.size())));
}

char folded(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
bool foldedLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return folded(x) < folded(y); });
}

} // namespace

Result ZipDirectoryCheck::sizeFault(const QByteArray& data) {
    const Bytes zip(data);
    const qint64 lowest = qMax<qint64>(0, zip.size() - kEndLength - kMaxCommentLength);
    // Every end record in reach whose directory lies before it, as libzip weighs each of them.
    for (qint64 at = zip.indexOf("PK\x05\x06", lowest); at >= 0;
         at = zip.indexOf("PK\x05\x06", at + 1))
        if (const std::optional<Directory> d = describedByEndRecord(zip, at);
            d && d->size > quint64(maxDirectoryBytes) && d->offset <= quint64(d->end) &&
            d->size <= quint64(d->end) - d->offset)
            return Failure(Failure::Kind::ZipDirectoryTooLarge,
                           {QString::number(maxDirectoryBytes / (1024 * 1024))});
    return {};
}

Result ZipDirectoryCheck::fault(const QByteArray& data) {
    const Failure unreadable(Failure::Kind::NotZip);
    const Bytes zip(data);
    const qint64 lowest = qMax<qint64>(0, zip.size() - kEndLength - kMaxCommentLength);
    const std::optional<Directory> directory = closingRecord(zip, lowest);
    if (!directory)
        return unreadable;
    if (anotherEndRecord(zip, *directory, lowest))
        return Failure(Failure::Kind::ZipSeveralEnds);

    QVector<Listing> listings;
    const quint64 directoryEnd = directory->offset + directory->size;
    for (qint64 at = qint64(directory->offset); quint64(at) < directoryEnd;) {
        if (!zip.has(at, kCentralLength) || zip.at(at, 4) != kCentralSignature)
            return unreadable;
        Header central{zip.at(at + 8, 2),  zip.at(at + 10, 2), zip.at(at + 12, 4),
                       zip.at(at + 16, 4), zip.at(at + 20, 4), zip.at(at + 24, 4)};
        const qint64 nameLength = qint64(zip.at(at + 28, 2));
        const qint64 extraLength = qint64(zip.at(at + 30, 2));
        const qint64 commentLength = qint64(zip.at(at + 32, 2));
        const qint64 length = kCentralLength + nameLength + extraLength + commentLength;
        quint64 offset = zip.at(at + 42, 4);
        if (quint64(length) > directoryEnd - quint64(at) ||
            !wellFormedExtra(zip, at + kCentralLength + nameLength, extraLength) ||
            !applyZip64(zip, at + kCentralLength + nameLength, extraLength,
                        {&central.size, &central.compressed, &offset}))
            return unreadable;

        if (offset > directory->offset || !zip.signatureAt(offset, kLocalSignature) ||
            !zip.has(qint64(offset), kLocalLength))
            return unreadable;
        const qint64 local = qint64(offset);
        Header header{zip.at(local + 6, 2),  zip.at(local + 8, 2),  zip.at(local + 10, 4),
                      zip.at(local + 14, 4), zip.at(local + 18, 4), zip.at(local + 22, 4)};
        const qint64 localNameLength = qint64(zip.at(local + 26, 2));
        const qint64 localExtraLength = qint64(zip.at(local + 28, 2));
        const qint64 localExtra = local + kLocalLength + localNameLength;
        bool localZip64 = false;
        if (!zip.has(local + kLocalLength, localNameLength + localExtraLength) ||
            !wellFormedExtra(zip, localExtra, localExtraLength) ||
            !applyZip64(zip, localExtra, localExtraLength, {&header.size, &header.compressed},
                        &localZip64))
            return unreadable;
        const bool descriptor = (header.flags & kDataDescriptorFlag) != 0;
        if (header.method != central.method || header.time != central.time ||
            !agrees(header.crc, central.crc, descriptor) ||
            !agrees(header.compressed, central.compressed, descriptor) ||
            !agrees(header.size, central.size, descriptor))
            return unreadable;
        const quint64 dataStart = quint64(localExtra + localExtraLength);
        if (central.compressed > directory->offset ||
            dataStart > directory->offset - central.compressed)
            return unreadable;
        quint64 end = dataStart + central.compressed;
        if (descriptor)
            end += quint64(descriptorLength(zip, qint64(end), central, localZip64));
        if (end > directory->offset)
            return unreadable;
        const std::string_view name = zip.view(at + kCentralLength, nameLength);
        const std::string_view renamed =
            unicodeName(zip, at + kCentralLength + nameLength, extraLength, name);
        // Readers that take names as C strings read only up to the NUL: another name.
        for (const std::string_view each : {name, renamed})
            if (each.find('\0') != std::string_view::npos)
                return Failure(Failure::Kind::ZipNameHasNul,
                               {nameText(each).replace(QChar(0), QLatin1String("\\0"))});
        listings.append(
            {name, renamed, zip.view(local + kLocalLength, localNameLength), offset, end});
        at += length;
    }
    // Info-ZIP counts the entries modulo 65536 where it avoids zip64; libzip reads on then.
    const quint64 counted = quint64(listings.size());
    if (directory->zip64 ? counted != directory->entries
                         : counted % 0x10000 != directory->entries % 0x10000)
        return unreadable;

    QVector<const Listing*> byPlace;
    byPlace.reserve(listings.size());
    for (const Listing& listing : listings)
        byPlace.append(&listing);
    std::stable_sort(byPlace.begin(), byPlace.end(),
                     [](const Listing* a, const Listing* b) { return a->begin < b->begin; });
    for (int i = 1; i < byPlace.size(); ++i) {
        const Listing& before = *byPlace[i - 1];
        const Listing& listing = *byPlace[i];
        if (listing.begin == before.begin && listing.name == before.name)
            return Failure(Failure::Kind::ZipListedTwice, {nameText(listing.name)});
    }
    // Readers that stream the archive from its start meet a local entry there first, listed
    // or not.
    const quint64 firstListed = byPlace.isEmpty() ? directory->offset : byPlace.front()->begin;
    for (qint64 at = zip.indexOf("PK\x03\x04", 0); at >= 0 && quint64(at) < firstListed;
         at = zip.indexOf("PK\x03\x04", at + 1)) {
        // A header and its name there; its extra field may reach into what follows.
        const qint64 nameLength = qint64(zip.at(at + 26, 2));
        if (zip.has(at, kLocalLength + nameLength) &&
            quint64(at + kLocalLength + nameLength) <= firstListed)
            return Failure(Failure::Kind::ZipUnlisted,
                           {nameText(zip.view(at + kLocalLength, nameLength))});
    }
    const Listing* reach = nullptr; // of the entries before, the one that reaches furthest
    for (const Listing* listing : byPlace) {
        if (reach && listing->begin < reach->end)
            return Failure(Failure::Kind::ZipOverlap,
                           {nameText(reach->name), nameText(listing->name)});
        if (!reach || listing->end > reach->end)
            reach = listing;
    }
    for (const Listing& listing : listings)
        if (listing.localName != listing.name)
            return Failure(Failure::Kind::ZipLocalNameDiffers,
                           {nameText(listing.name), nameText(listing.localName)});
    // A name in ASCII reads the same in every encoding a reader may assume; a Unicode Path
    // field that says otherwise names the entry differently for libzip and for readers
    // that ignore the field. (It stands for a name in a legacy encoding otherwise.)
    for (const Listing& listing : listings)
        if (!listing.unicodeName.empty() && listing.unicodeName != listing.name &&
            isAscii(listing.name))
            return Failure(Failure::Kind::ZipExtraNameDiffers,
                           {nameText(listing.name), nameText(listing.unicodeName)});
    // Part names are compared without regard to ASCII case in a package; either name of an
    // entry counts.
    std::vector<std::pair<std::string_view, int>> names; // and the listing that has it
    for (int i = 0; i < listings.size(); ++i)
        for (const std::string_view name : {listings[i].name, listings[i].unicodeName})
            if (!name.empty())
                names.emplace_back(name, i);
    std::stable_sort(names.begin(), names.end(),
                     [](const auto& a, const auto& b) { return foldedLess(a.first, b.first); });
    for (size_t i = 1; i < names.size(); ++i)
        if (!foldedLess(names[i - 1].first, names[i].first) &&
            names[i - 1].second != names[i].second)
            return Failure(Failure::Kind::ZipSameName, {nameText(names[i].first)});
    return {};
}
