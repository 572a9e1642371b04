#pragma once

#include <QString>

#include <zip.h>

#include <memory>

// An open libzip archive, owned: discarded, never written, when it goes.
namespace ZipArchive {

struct Discarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Owner = std::unique_ptr<zip_t, Discarder>;

// libzip's own words for an error.
inline QString errorText(zip_error_t* error) {
    return QString::fromUtf8(zip_error_strerror(error));
}
inline QString errorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = errorText(&error);
    zip_error_fini(&error);
    return text;
}

} // namespace ZipArchive
