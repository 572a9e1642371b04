#pragma once

#include <zip.h>

#include <cstddef>

// An in-memory zip source that an archive opened on it may rewrite. libzip 1.7.3 may
// free the initial data of a buffer source it rewrites even when told it does not own
// it, so the source is given its own copy. Returns null (and sets error) on failure.
zip_source_t* writableZipBuffer(const void* data, std::size_t size, zip_error_t* error);
