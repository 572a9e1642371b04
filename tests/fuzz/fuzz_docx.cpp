// libFuzzer target: a .docx through the round trip of DocxRoundTrip.h.
//
// Most random changes to a zip break its checksums long before the XML is reached, so the
// custom mutator below also mutates the parts inside a package and packs them again.
#include "fuzz/DocxRoundTrip.h"
#include "support/WritableZipBuffer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// Fresh per process; TMPDIR chooses where (scripts/fuzz.sh points it at memory, since
// every save ends in an fsync).
const QString& savePath() {
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/fuzz_docx-XXXXXX"));
    static const QString path = folder.filePath(QStringLiteral("translated.docx"));
    return path;
}

// The bytes of one entry of a package in memory; false if it cannot be read or is over
// 4 MiB (main parts of a few MiB are among the seeds).
bool readEntry(zip_t* archive, zip_uint64_t index, std::vector<uint8_t>* out) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        st.size > 4 * 1024 * 1024)
        return false;
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file)
        return false;
    out->resize(size_t(st.size));
    const zip_int64_t n = zip_fread(file, out->data(), st.size);
    return zip_fclose(file) == 0 && n == zip_int64_t(st.size);
}

// Mutates one entry of the package in data and packs the package again; empty when data
// is not a package or the result does not fit in maxSize.
std::vector<uint8_t> mutateEntry(const uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = writableZipBuffer(data, size, &error);
    zip_t* archive = buffer ? zip_open_from_source(buffer, 0, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(buffer);
        return {};
    }
    zip_source_keep(buffer);
    std::vector<uint8_t> result;
    std::vector<uint8_t> entry;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // Mostly the main part, sometimes one of the others.
    zip_int64_t index = zip_name_locate(archive, "word/document.xml", ZIP_FL_NOCASE);
    if (index < 0 || seed % 4 == 0)
        index = count > 0 ? zip_int64_t(seed % zip_uint64_t(count)) : -1;
    bool replaced = false;
    if (index >= 0 && readEntry(archive, zip_uint64_t(index), &entry)) {
        const size_t used = entry.size();
        entry.resize(used + used / 4 + 64);
        entry.resize(LLVMFuzzerMutate(entry.data(), used, entry.size()));
        zip_source_t* part = zip_source_buffer(archive, entry.data(), entry.size(), 0);
        replaced = part && zip_file_replace(archive, zip_uint64_t(index), part, 0) == 0;
        if (!replaced)
            zip_source_free(part);
    }
    if (!replaced || zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(buffer);
        return {};
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(buffer, &st) == 0 && st.size <= maxSize && zip_source_open(buffer) == 0) {
        result.resize(size_t(st.size));
        if (zip_source_read(buffer, result.data(), st.size) != zip_int64_t(st.size))
            result.clear();
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return result;
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
    if (seed % 3 != 0) {
        const std::vector<uint8_t> mutated = mutateEntry(data, size, maxSize, seed / 3);
        if (!mutated.empty()) {
            std::memcpy(data, mutated.data(), mutated.size());
            return mutated.size();
        }
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every other input is taken as a whole document, its headers, notes and comments too.
    const QString failure = DocxRoundTrip::failure(
        QByteArray(reinterpret_cast<const char*>(data), int(size)), savePath(), size % 2 == 0);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "fuzz_docx: %s\n", qPrintable(failure));
        std::abort();
    }
    return 0;
}
