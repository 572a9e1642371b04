/*
 * Gives libzip a heap copy of the bytes, which the source frees when it is done with it.
 */
#include "support/WritableZipBuffer.h"

#include <cstdlib>
#include <cstring>

zip_source_t* writableZipBuffer(const void* data, std::size_t size, zip_error_t* error) {
    // malloc(0) may return null, which would pass for a lack of memory.
    void* copy = std::malloc(size > 0 ? size : 1);
    if (!copy) {
        zip_error_set(error, ZIP_ER_MEMORY, 0);
        return nullptr;
    }
    if (size > 0)
        std::memcpy(copy, data, size);
    zip_source_t* source = zip_source_buffer_create(copy, size, 1, error);
    if (!source)
        std::free(copy);
    return source;
}
