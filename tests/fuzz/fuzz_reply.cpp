// libFuzzer target: one reply body of the translation service, through ReplyCheck.h.
#include "fuzz/ReplyCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A deep copy, terminated like every body the client reads.
    const QString failure =
        ReplyCheck::failure(QByteArray(reinterpret_cast<const char*>(data), int(size)));
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "fuzz_reply: %s\n", qPrintable(failure));
        std::abort();
    }
    return 0;
}
