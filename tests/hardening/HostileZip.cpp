#include "HostileZip.h"

#include "DocxBuilder.h"
#include "docx/WritableZipBuffer.h"

#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

const QByteArray kMainPart = "word/document.xml";

// Offsets of the fields we touch, in a local header and in a central header.
struct Field {
    int local;
    int central;
    int width;
};
const Field kMethod = {8, 10, 2};
const Field kCrc = {14, 16, 4};
const Field kCompressedSize = {18, 20, 4};
const Field kSize = {22, 24, 4};

quint32 readField(const QByteArray& data, int at, int width) {
    quint32 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | quint8(data.at(at + i));
    return value;
}

void writeField(QByteArray* data, int at, int width, quint32 value) {
    for (int i = 0; i < width; ++i, value >>= 8)
        (*data)[at + i] = char(value & 0xFF);
}

// Where the headers of entry name start: local first, then central; -1 when absent.
struct Headers {
    int local = -1;
    int central = -1;
};

Headers findHeaders(const QByteArray& zip, const QByteArray& name) {
    Headers found;
    const struct {
        const char* signature;
        int nameLengthAt;
        int nameAt;
        int* position;
    } kinds[] = {{"PK\x03\x04", 26, 30, &found.local}, {"PK\x01\x02", 28, 46, &found.central}};
    for (const auto& kind : kinds) {
        for (int at = 0; (at = zip.indexOf(kind.signature, at)) >= 0; ++at) {
            const int length = int(readField(zip, at + kind.nameLengthAt, 2));
            if (zip.mid(at + kind.nameAt, length) == name) {
                *kind.position = at;
                break;
            }
        }
    }
    return found;
}

void setField(QByteArray* zip, const Headers& headers, const Field& field, quint32 value) {
    writeField(zip, headers.local + field.local, field.width, value);
    writeField(zip, headers.central + field.central, field.width, value);
}

// A raw deflate stream of count chunks of spaces. A full flush resets the compressor and
// aligns the output, so the compressed form of one chunk can simply be repeated; an empty
// final block ends the stream.
QByteArray deflatedSpaces(quint32 count, quint32* crc) {
    const QByteArray chunk(int(HostileZip::chunkSize), ' ');
    QByteArray segment(int(compressBound(uLong(chunk.size()))), Qt::Uninitialized);
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.constData()));
    stream.avail_in = uInt(chunk.size());
    stream.next_out = reinterpret_cast<Bytef*>(segment.data());
    stream.avail_out = uInt(segment.size());
    const int status = deflate(&stream, Z_FULL_FLUSH);
    const bool whole = status == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
    segment.truncate(int(stream.total_out));
    deflateEnd(&stream);
    if (!whole)
        return {};

    const uLong chunkCrc =
        crc32(0, reinterpret_cast<const Bytef*>(chunk.constData()), uInt(chunk.size()));
    uLong total = 0;
    QByteArray out;
    out.reserve(int(segment.size() * qint64(count) + 2));
    for (quint32 i = 0; i < count; ++i) {
        out += segment;
        total = crc32_combine(total, chunkCrc, z_off_t(chunk.size()));
    }
    out += QByteArray("\x03\x00", 2);
    *crc = quint32(total);
    return out;
}

// The builder's package with the main part stored, as placeholder bytes of the given length.
QByteArray withStoredMainPart(int length) {
    const QByteArray package = DocxBuilder::build({});
    const QByteArray placeholder(length, 'x');
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = writableZipBuffer(package.constData(), size_t(package.size()), &error);
    zip_t* archive = buffer ? zip_open_from_source(buffer, 0, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(buffer);
        return {};
    }
    zip_source_keep(buffer); // read the result after zip_close
    const zip_int64_t index = zip_name_locate(archive, kMainPart.constData(), 0);
    zip_source_t* data =
        zip_source_buffer(archive, placeholder.constData(), zip_uint64_t(placeholder.size()), 0);
    const bool replaced =
        index >= 0 && data && zip_file_replace(archive, zip_uint64_t(index), data, 0) == 0 &&
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0) == 0;
    if (!replaced)
        zip_source_free(data);
    if (!replaced || zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(buffer);
        return {};
    }
    return DocxBuilder::takeBytes(buffer);
}

} // namespace

QByteArray HostileZip::bomb(quint32 inflatedSize) {
    if (inflatedSize == 0 || inflatedSize % chunkSize != 0)
        return {};
    quint32 crc = 0;
    const QByteArray stream = deflatedSpaces(inflatedSize / chunkSize, &crc);
    if (stream.isEmpty())
        return {};

    // libzip writes a consistent package around a stored placeholder; the placeholder then
    // becomes the deflated stream, and the headers say so.
    QByteArray zip = withStoredMainPart(stream.size());
    const Headers headers = findHeaders(zip, kMainPart);
    if (headers.local < 0 || headers.central < 0 ||
        readField(zip, headers.local + kCompressedSize.local, 4) != quint32(stream.size()))
        return {};
    const int nameLength = int(readField(zip, headers.local + 26, 2));
    const int extraLength = int(readField(zip, headers.local + 28, 2));
    zip.replace(headers.local + 30 + nameLength + extraLength, stream.size(), stream);
    setField(&zip, headers, kMethod, ZIP_CM_DEFLATE);
    setField(&zip, headers, kCrc, crc);
    setField(&zip, headers, kSize, inflatedSize);
    return zip;
}

bool HostileZip::setDeclaredSize(QByteArray* zip, const QByteArray& name, quint32 size) {
    const Headers headers = findHeaders(*zip, name);
    if (headers.local < 0 || headers.central < 0)
        return false;
    setField(zip, headers, kSize, size);
    return true;
}
