#include "docx/PartDeflater.h"

#include "docx/Failure.h"

#include <QThread>

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <new>

namespace {

// Deflate's window: what a piece may refer back to.
constexpr int kWindowBytes = 32 * 1024;

// About what keeps pace with pugixml writing the text; more would cost memory (a piece and
// zlib's 256 KiB of state each) for little gain.
int workerCount() {
    return qBound(1, QThread::idealThreadCount(), 6);
}

} // namespace

struct PartDeflater::Piece {
    QByteArray input; // the stream's 32 KiB before this piece, then the piece itself
    int dictionaryBytes = 0;
    bool last = false;
    QByteArray output;
    quint32 crc = 0;
    quint64 size = 0;
    bool ok = false;
};

PartDeflater::PartDeflater(const std::atomic_bool* stop)
    : m_stop(stop)
    , m_slots(workerCount() + 1) {
    m_pool.setMaxThreadCount(workerCount());
    m_current.reserve(pieceBytes);
}

PartDeflater::~PartDeflater() {
    m_pool.waitForDone();
}

bool PartDeflater::stopped() const {
    return Failure::stopped(m_stop);
}

bool PartDeflater::append(const char* data, size_t size) {
    if (stopped())
        return false;
    while (size > 0) {
        const size_t room = size_t(m_dictionaryBytes + pieceBytes - m_current.size());
        const size_t n = qMin(room, size);
        m_current.append(data, int(n));
        data += n;
        size -= n;
        if (m_current.size() == m_dictionaryBytes + pieceBytes && !submit(false))
            return false;
    }
    return true;
}

bool PartDeflater::submit(bool last) {
    if (stopped())
        return false;
    auto piece = std::make_unique<Piece>();
    piece->dictionaryBytes = m_dictionaryBytes;
    piece->last = last;
    piece->input = std::move(m_current);
    if (!last) {
        // The next piece starts from this one's tail, which a full piece always covers.
        m_current = QByteArray();
        m_current.reserve(kWindowBytes + pieceBytes);
        m_current.append(piece->input.constData() + piece->input.size() - kWindowBytes,
                         kWindowBytes);
        m_dictionaryBytes = kWindowBytes;
    }
    m_slots.acquire(); // released by the worker: at most a few pieces exist at once
    Piece* const queued = piece.get();
    m_pieces.push_back(std::move(piece));
    const std::atomic_bool* const stop = m_stop;
    m_pool.start([this, queued, stop] {
        compress(queued, stop);
        m_slots.release();
    });
    return true;
}

void PartDeflater::compress(Piece* piece, const std::atomic_bool* stop) {
    if (Failure::stopped(stop))
        return;
    const char* const text = piece->input.constData() + piece->dictionaryBytes;
    const auto length = uInt(piece->input.size() - piece->dictionaryBytes);
    // One stream per worker thread, reset for each piece: its 256 KiB of state are allocated
    // and faulted in once per save, not once per piece.
    struct WorkerStream {
        z_stream stream{};
        bool ready = false;
        ~WorkerStream() {
            if (ready)
                deflateEnd(&stream);
        }
    };
    thread_local WorkerStream worker;
    if (worker.ready) {
        deflateReset(&worker.stream);
    } else {
        // Raw deflate (negative window bits): the zip entry carries no zlib header.
        worker.ready =
            deflateInit2(&worker.stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        if (!worker.ready)
            return;
    }
    z_stream& stream = worker.stream;
    try {
        if (piece->dictionaryBytes > 0)
            deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(piece->input.constData()),
                                 uInt(piece->dictionaryBytes));
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
        stream.avail_in = length;
        // Markup deflates to a tenth or less: start small and grow only if the text does not.
        piece->output.resize(int(length / 4) + 4096);
        // A sync flush ends the piece on a byte boundary in a block that is not the last,
        // so the next piece's blocks can follow it directly.
        const int flush = piece->last ? Z_FINISH : Z_SYNC_FLUSH;
        int result = Z_OK;
        for (;;) {
            stream.next_out = reinterpret_cast<Bytef*>(piece->output.data() + stream.total_out);
            stream.avail_out = uInt(piece->output.size()) - uInt(stream.total_out);
            result = deflate(&stream, flush);
            // The last piece is done at the stream's end, the others once all input is in
            // and the flush fitted with room to spare.
            if (result != Z_OK || (!piece->last && stream.avail_in == 0 && stream.avail_out > 0))
                break;
            piece->output.resize(piece->output.size() * 2);
        }
        if (result == (piece->last ? Z_STREAM_END : Z_OK) && stream.avail_in == 0) {
            piece->output.resize(int(stream.total_out));
            piece->output.squeeze();
            piece->crc = quint32(libdeflate_crc32(0, text, length));
            piece->size = length;
            piece->ok = true;
        }
    } catch (const std::bad_alloc&) {
        piece->ok = false;
    }
    piece->input = QByteArray();
    if (!piece->ok)
        piece->output = QByteArray();
}

bool PartDeflater::finish(DeflatedPart* out) {
    const bool submitted = submit(true);
    m_pool.waitForDone();
    if (!submitted || stopped())
        return false;
    DeflatedPart part;
    part.pieces.reserve(m_pieces.size());
    for (const std::unique_ptr<Piece>& piece : m_pieces) {
        if (!piece->ok)
            return false;
        part.crc = quint32(crc32_combine(part.crc, piece->crc, z_off_t(piece->size)));
        part.size += piece->size;
        part.deflatedSize += quint64(piece->output.size());
        part.pieces.push_back(std::move(piece->output));
    }
    m_pieces.clear();
    *out = std::move(part);
    return true;
}
