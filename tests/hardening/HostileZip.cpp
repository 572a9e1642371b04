/*
 * Makes zip packages that inflate to far more than they occupy, without building the inflated data
 * as a whole: a chunk is deflated once, its segment is repeated, and the checksum is combined from
 * the checksums of the pieces. libzip first writes the package around a stored placeholder as long
 * as the finished stream. The stream then replaces it in place and both headers are patched, so no
 * offset moves. The declared size can afterwards be falsified. Failure comes back as an empty
 * array or as false.
 */
#include "hardening/HostileZip.h"

#include "support/DocxBuilder.h"
#include "support/WritableZipBuffer.h"
#include "support/ZipPatch.h"

#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

const QByteArray kMainPart = "word/document.xml";

void setField(QByteArray* zip, const ZipPatch::Headers& headers, const ZipPatch::Field& field,
              quint32 value) {
    ZipPatch::write(zip, headers.local + field.local, field.width, value);
    ZipPatch::write(zip, headers.central + field.central, field.width, value);
}

// Compresses data as a raw deflate segment ending in a full flush: the compressor starts
// afresh and the output is byte-aligned, so segments can be concatenated and repeated.
QByteArray deflateSegment(const QByteArray& data) {
    if (data.isEmpty())
        return {};
    QByteArray segment(int(compressBound(uLong(data.size())) + 16), Qt::Uninitialized);
    z_stream stream{};
    // Negative window bits give raw deflate without the zlib header and trailer, as zip entries
    // need.
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(segment.data());
    stream.avail_out = uInt(segment.size());
    const int status = deflate(&stream, Z_FULL_FLUSH);
    // A flush is complete only if output space is left over, so a full buffer counts as a failure.
    const bool whole = status == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
    segment.truncate(int(stream.total_out));
    deflateEnd(&stream);
    return whole ? segment : QByteArray();
}

quint32 crcOf(const QByteArray& data) {
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// The builder's package with part name stored, as placeholder bytes of the given length.
QByteArray withStoredPart(const QByteArray& name, int length) {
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
    const zip_int64_t index = zip_name_locate(archive, name.constData(), 0);
    // libzip reads these bytes only in zip_close and does not copy them, so placeholder must live
    // until then.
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
    return repeatedPart(kMainPart, {}, " ", inflatedSize / chunkSize, {});
}

QByteArray HostileZip::repeatedPart(const QByteArray& name, const QByteArray& head,
                                    const QByteArray& unit, quint32 chunks,
                                    const QByteArray& tail) {
    // An empty unit would divide by zero in unitsPerChunk, and one longer than a chunk would fit
    // zero times.
    if (unit.isEmpty() || quint32(unit.size()) > chunkSize)
        return {};
    // A unit of 6 bytes fits 174762 times, so its chunk has 1048572 bytes, 4 short of 1 MiB.
    const QByteArray chunk = unit.repeated(int(unitsPerChunk(unit)));
    const qint64 inflated = head.size() + qint64(chunk.size()) * chunks + tail.size();
    if (inflated >= (qint64(1) << 32))
        return {};
    const QByteArray headSegment = deflateSegment(head);
    const QByteArray chunkSegment = deflateSegment(chunk);
    const QByteArray tailSegment = deflateSegment(tail);
    if (chunkSegment.isEmpty() || headSegment.isEmpty() != head.isEmpty() ||
        tailSegment.isEmpty() != tail.isEmpty())
        return {};

    QByteArray stream;
    stream.reserve(
        int(headSegment.size() + chunkSegment.size() * qint64(chunks) + tailSegment.size() + 2));
    stream += headSegment;
    uLong crc = crcOf(head);
    const uLong chunkCrc = crcOf(chunk);
    for (quint32 i = 0; i < chunks; ++i) {
        stream += chunkSegment;
        crc = crc32_combine(crc, chunkCrc, z_off_t(chunk.size()));
    }
    stream += tailSegment;
    crc = crc32_combine(crc, crcOf(tail), z_off_t(tail.size()));
    // This fits on as whole bytes because each segment ends byte-aligned, and none of them is
    // marked final, which would end inflation early.
    stream += QByteArray("\x03\x00", 2); // an empty final block ends the stream

    // libzip writes a consistent package around a stored placeholder; the placeholder then
    // becomes the deflated stream, and the headers say so.
    QByteArray zip = withStoredPart(name, stream.size());
    const ZipPatch::Headers headers = ZipPatch::find(zip, name);
    // The placeholder's length is already the right compressed size, so that field is checked here
    // and not patched below.
    if (headers.local < 0 || headers.central < 0 ||
        ZipPatch::read(zip, headers.local + ZipPatch::compressedSize.local, 4) !=
            quint32(stream.size()))
        return {};
    const int nameLength = int(ZipPatch::read(zip, headers.local + 26, 2));
    const int extraLength = int(ZipPatch::read(zip, headers.local + 28, 2));
    // The data follows 30 fixed bytes, the name and the extra field: 47 bytes into the header for
    // a 17-byte name and no extra field. Old and new bytes are equally long, so the central header
    // stays where it was found.
    zip.replace(headers.local + 30 + nameLength + extraLength, stream.size(), stream);
    setField(&zip, headers, ZipPatch::method, ZIP_CM_DEFLATE);
    setField(&zip, headers, ZipPatch::crc, quint32(crc));
    setField(&zip, headers, ZipPatch::size, quint32(inflated));
    return zip;
}

bool HostileZip::setDeclaredSize(QByteArray* zip, const QByteArray& name, quint32 size) {
    // The checksum and the compressed size stay true, so the lie shows only when the entry is
    // inflated.
    const ZipPatch::Headers headers = ZipPatch::find(*zip, name);
    if (headers.local < 0 || headers.central < 0)
        return false;
    setField(zip, headers, ZipPatch::size, size);
    return true;
}
