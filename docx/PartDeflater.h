#pragma once

#include <QByteArray>
#include <QSemaphore>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <vector>

// A package part, deflated: the pieces of one raw deflate stream, in order, with what a zip
// entry records of it.
struct DeflatedPart {
    std::vector<QByteArray> pieces;
    quint32 crc = 0;          // CRC-32 of the uncompressed bytes
    quint64 size = 0;         // uncompressed
    quint64 deflatedSize = 0; // of all pieces together
};

// Deflates a part while it is being written, so that neither the whole text nor a second
// copy of it is ever held. The text is cut into pieces that zlib compresses side by side on
// a few threads, each primed with the 32 KiB before it, so the result is one stream of about
// the size a single pass gives. The writer waits while enough pieces are in flight: memory
// stays at a few pieces whatever the part's size.
class PartDeflater {
public:
    // zlib's default level: the size a package written by other tools has.
    static constexpr int level = 6;
    static constexpr int pieceBytes = 128 * 1024;

    // A set *stop makes append() and finish() fail soon, without finishing the work.
    explicit PartDeflater(const std::atomic_bool* stop = nullptr);
    ~PartDeflater();
    PartDeflater(const PartDeflater&) = delete;
    PartDeflater& operator=(const PartDeflater&) = delete;

    // False once a stop is requested: the rest of the text is not wanted any more.
    bool append(const char* data, size_t size);
    // Ends the stream and hands it over. False when stopped() or when a piece could not be
    // compressed (memory ran out).
    bool finish(DeflatedPart* out);
    bool stopped() const;

private:
    struct Piece;
    bool submit(bool last);
    static void compress(Piece* piece, const std::atomic_bool* stop);

    const std::atomic_bool* m_stop;
    QByteArray m_current; // dictionary, then the text of the piece being filled
    int m_dictionaryBytes = 0;
    std::vector<std::unique_ptr<Piece>> m_pieces; // outlives m_pool's tasks
    QSemaphore m_slots;
    QThreadPool m_pool; // declared last: destroyed, and so waited for, first
};
