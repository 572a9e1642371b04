#include "docx/PackageWriter.h"

#include "docx/StopFlag.h"
#include "docx/ZipArchive.h"
#include "files/WriteError.h"

#include <QSaveFile>

#include <zlib.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

using StopFlag::isSet;

namespace {

constexpr zip_uint32_t kDeflateLevel = 6;

// Answers a zip source's read from bytes held in memory, advancing *at.
zip_int64_t readFrom(const QByteArray& bytes, zip_uint64_t* at, void* data, zip_uint64_t length) {
    const zip_uint64_t n = qMin(length, zip_uint64_t(bytes.size()) - *at);
    std::memcpy(data, bytes.constData() + *at, size_t(n));
    *at += n;
    return zip_int64_t(n);
}

// The archive as libzip sees it: read from the package in memory, written into a QSaveFile,
// so that the new archive goes to disk as it is assembled and unchanged entries are copied
// once. A set stop flag fails the next write, and libzip then rolls the write back.
class ArchiveFile {
public:
    ArchiveFile(const QByteArray& package, const QString& path, const std::atomic_bool* stop)
        : m_package(package)
        , m_path(path)
        , m_file(path)
        , m_stop(stop) {
        zip_error_init(&m_error);
    }
    ~ArchiveFile() { zip_error_fini(&m_error); }
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
        return static_cast<ArchiveFile*>(state)->handle(data, length, command);
    }

    QSaveFile& file() { return m_file; }
    // Why a write failed (WriteError's reasons); none if none did.
    const std::optional<Failure>& writeFailure() const { return m_writeFailure; }
    Failure commitFailure() const { return WriteError::failureOf(m_file, m_path); }

private:
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            m_readAt = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return readFrom(m_package, &m_readAt, data, length);
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t at = zip_source_seek_compute_offset(
                m_readAt, zip_uint64_t(m_package.size()), data, length, &m_error);
            if (at < 0)
                return -1;
            m_readAt = zip_uint64_t(at);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return zip_int64_t(m_readAt);
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &m_error);
            if (!st)
                return -1;
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE;
            st->size = zip_uint64_t(m_package.size());
            return zip_int64_t(sizeof(*st));
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&m_error, data, length);
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;

        case ZIP_SOURCE_BEGIN_WRITE:
            // Unbuffered: writes are gathered here into large pieces instead.
            if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                return failWrite(ZIP_ER_TMPOPEN);
            m_pending.reserve(kPieceBytes);
            return 0;
        case ZIP_SOURCE_WRITE:
            if (isSet(m_stop))
                return cancel();
            m_pending.append(static_cast<const char*>(data), int(length));
            if (m_pending.size() >= kPieceBytes && !writePending())
                return failWrite(ZIP_ER_WRITE);
            return zip_int64_t(length);
        case ZIP_SOURCE_SEEK_WRITE: {
            if (!writePending())
                return failWrite(ZIP_ER_WRITE);
            const zip_int64_t at = zip_source_seek_compute_offset(
                zip_uint64_t(m_file.pos()), zip_uint64_t(m_file.size()), data, length, &m_error);
            if (at < 0)
                return -1;
            if (!m_file.seek(at))
                return failWrite(ZIP_ER_SEEK);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return m_file.pos() + m_pending.size();
        case ZIP_SOURCE_COMMIT_WRITE:
            // The caller commits the file once zip_close has succeeded.
            if (isSet(m_stop))
                return cancel();
            if (!writePending())
                return failWrite(ZIP_ER_WRITE);
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
            m_pending.clear();
            m_file.cancelWriting();
            return 0;
        case ZIP_SOURCE_REMOVE:
            return 0;
        default:
            zip_error_set(&m_error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    // libzip writes in pieces of a few KiB; one system call per piece would dominate the
    // copy of a package full of pictures.
    static constexpr int kPieceBytes = 1024 * 1024;
    bool writePending() {
        const bool written = m_file.write(m_pending) == m_pending.size();
        m_pending.resize(0); // keeps the reserved capacity
        return written;
    }

    zip_int64_t failWrite(int code) {
        m_writeFailure = WriteError::failureOf(m_file, m_path);
        zip_error_set(&m_error, code, 0);
        return -1;
    }
    zip_int64_t cancel() {
        zip_error_set(&m_error, ZIP_ER_CANCELLED, 0);
        return -1;
    }

    const QByteArray& m_package;
    const QString m_path;
    QSaveFile m_file;
    const std::atomic_bool* m_stop;
    zip_uint64_t m_readAt = 0;
    zip_error_t m_error;
    QByteArray m_pending;
    std::optional<Failure> m_writeFailure;
};

// A part's new content, deflated at kDeflateLevel as it is written and handed to libzip as
// deflated data that it writes as it is: libzip 1.7 deflates a replaced entry that was
// deflated before at its own default, level 9, whatever level is asked for, and that costs the
// save several times the time for a few per cent of size. Deflating as the content comes keeps
// only the deflated bytes, a fraction of the part, beside the document at the save's peak.
class DeflatingSink : public PartSink {
public:
    explicit DeflatingSink(const std::atomic_bool* stop)
        : m_stop(stop) {}
    ~DeflatingSink() override {
        if (m_open)
            deflateEnd(&m_z);
    }
    DeflatingSink(const DeflatingSink&) = delete;
    DeflatingSink& operator=(const DeflatingSink&) = delete;

    // false when zlib could not (memory).
    bool begin() {
        m_open = deflateInit2(&m_z, int(kDeflateLevel), Z_DEFLATED, -MAX_WBITS, 8,
                              Z_DEFAULT_STRATEGY) == Z_OK;
        return m_open;
    }
    bool write(const char* data, size_t size) override {
        if (isSet(m_stop) || !m_open)
            return false;
        m_crc = crc32_z(m_crc, reinterpret_cast<const Bytef*>(data), size);
        m_size += size;
        // zlib counts its input in uInt.
        constexpr size_t most = size_t(1) << 30;
        for (size_t at = 0; at < size; at += most)
            if (!feed(data + at, qMin(most, size - at), Z_NO_FLUSH))
                return false;
        return true;
    }
    // The end of the content; false when zlib could not (memory).
    bool finish() {
        const bool done = m_open && feed(nullptr, 0, Z_FINISH);
        if (m_open)
            deflateEnd(&m_z);
        m_open = false;
        return done;
    }

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
        return static_cast<DeflatingSink*>(state)->handle(data, length, command);
    }

private:
    bool feed(const char* data, size_t size, int flush) {
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        m_z.avail_in = uInt(size);
        int result = Z_OK;
        do {
            m_z.next_out = m_out;
            m_z.avail_out = sizeof(m_out);
            result = ::deflate(&m_z, flush);
            if (result == Z_STREAM_ERROR)
                return false;
            const auto produced = int(sizeof(m_out) - m_z.avail_out);
            if (produced > std::numeric_limits<int>::max() - m_deflated.size())
                return false;
            m_deflated.append(reinterpret_cast<const char*>(m_out), produced);
        } while (m_z.avail_out == 0);
        return flush != Z_FINISH || result == Z_STREAM_END;
    }

    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            m_readAt = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return readFrom(m_deflated, &m_readAt, data, length);
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
            st->size = m_size;
            st->comp_size = zip_uint64_t(m_deflated.size());
            st->comp_method = ZIP_CM_DEFLATE;
            st->crc = zip_uint32_t(m_crc);
            return zip_int64_t(sizeof(*st));
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&m_error, data, length);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&m_error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    const std::atomic_bool* m_stop;
    z_stream m_z{};
    bool m_open = false;
    Bytef m_out[64 * 1024];
    QByteArray m_deflated;
    zip_uint64_t m_size = 0;
    uLong m_crc = 0;
    zip_uint64_t m_readAt = 0;
    zip_error_t m_error{};
};

// Why libzip gave up: WriteError's reason where it was the system's error.
Failure zipFailure(zip_t* archive) {
    zip_error_t* error = zip_get_error(archive);
    if (zip_error_system_type(error) == ZIP_ET_SYS)
        return WriteError::failureFromErrno(zip_error_code_system(error));
    return Failure(Failure::Kind::WriteLibraryError, {ZipArchive::errorText(error)});
}

Failure writeFailed(Failure cause) {
    return Failure(Failure::Kind::WriteFailed).because(std::move(cause));
}

} // namespace

Result PackageWriter::write(const QByteArray& package, const QVector<Part>& parts,
                            const QString& path, const std::atomic_bool* stop) {
    const Failure stopped(Failure::Kind::Stopped);
    // Each part written in full before the archive is opened, so that a writer that gives up
    // leaves nothing behind.
    std::vector<std::unique_ptr<DeflatingSink>> deflated;
    for (int i = 0; i < parts.size(); ++i) {
        bool written = false;
        try {
            deflated.push_back(std::make_unique<DeflatingSink>(stop));
            written = deflated.back()->begin() && parts[i].write(*deflated.back()) &&
                      deflated.back()->finish();
        } catch (const std::bad_alloc&) {
        }
        if (isSet(stop))
            return stopped;
        if (!written)
            return Failure(Failure::Kind::WriteOutOfMemory);
    }

    ArchiveFile target(package, path, stop);
    zip_error_t zipError;
    zip_error_init(&zipError);
    zip_source_t* source = zip_source_function_create(&ArchiveFile::callback, &target, &zipError);
    // Checked at opening, by ZipDirectoryCheck: libzip's own check would refuse
    // the valid packages with data descriptors or zip64 headers that opening accepts.
    ZipArchive::Owner archive(source ? zip_open_from_source(source, 0, &zipError) : nullptr);
    if (!archive) {
        zip_source_free(source);
        const QString reason = ZipArchive::errorText(&zipError);
        zip_error_fini(&zipError);
        return writeFailed(Failure(Failure::Kind::WriteLibraryError, {reason}));
    }
    zip_error_fini(&zipError);
    // A comment may hide a second directory that other readers take for the package.
    if (zip_set_archive_comment(archive.get(), nullptr, 0) != 0)
        return writeFailed(zipFailure(archive.get()));

    for (int i = 0; i < parts.size(); ++i) {
        const QString& name = parts[i].entryName;
        const zip_int64_t index = zip_name_locate(archive.get(), name.toUtf8().constData(), 0);
        if (index < 0)
            return Failure(Failure::Kind::WriteMissingPart, {name});
        zip_source_t* entrySource =
            zip_source_function(archive.get(), &DeflatingSink::callback, deflated[size_t(i)].get());
        if (!entrySource)
            return writeFailed(zipFailure(archive.get()));
        if (zip_file_replace(archive.get(), zip_uint64_t(index), entrySource, 0) != 0) {
            zip_source_free(entrySource);
            return writeFailed(zipFailure(archive.get()));
        }
        // Deflated even where the original part was stored, at zlib's default level: the
        // size a package written by other tools has. The method must be the source's, or
        // libzip would inflate it again to store it.
        if (zip_set_file_compression(archive.get(), zip_uint64_t(index), ZIP_CM_DEFLATE,
                                     kDeflateLevel) != 0)
            return writeFailed(zipFailure(archive.get()));
    }

    if (zip_close(archive.get()) != 0) {
        if (isSet(stop))
            return stopped;
        return writeFailed(target.writeFailure() ? *target.writeFailure()
                                                 : zipFailure(archive.get()));
    }
    archive.release(); // zip_close freed it
    // Nothing replaced and no comment to drop: libzip wrote nothing, and the copy is the
    // package as it was read.
    if (!target.file().isOpen() && !isSet(stop) &&
        (!target.file().open(QIODevice::WriteOnly) ||
         target.file().write(package) != package.size()))
        return writeFailed(target.commitFailure());
    if (isSet(stop)) {
        target.file().cancelWriting();
        return stopped;
    }
    // Syncs the data, then renames it over the final name.
    if (!target.file().commit())
        return writeFailed(target.commitFailure());
    return {};
}
