/*
 * Scans texts for glossary terms on worker threads while the caller goes on adding more. add()
 * gathers texts into a piece and queues it when full, work() takes the first piece no thread has,
 * and giveFront() hands out results only from the front of the queue, which keeps them in order.
 * The mutex guards the queue and the stop flag; the piece being filled belongs to the calling
 * thread alone.
 */
#include "job/GlossaryApplier.h"

#include <algorithm>
#include <utility>

GlossaryApplier::GlossaryApplier(Glossary glossary)
    : m_glossary(std::move(glossary)) {}

GlossaryApplier::~GlossaryApplier() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so that a worker can't miss it between its check and its wait.
        // Pieces still queued are scanned before the threads return.
        m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

bool GlossaryApplier::add(const QString& text) {
    m_piece << text;
    m_pieceCharacters += text.size();
    if (m_pieceCharacters < pieceCharacters)
        return false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_pieces.push_back(Piece{std::exchange(m_piece, {}), {}, false, false});
    }
    m_pieceCharacters = 0;
    if (m_threads.empty()) {
        // Started once, not a thread a piece: starting one costs this thread about as much as
        // scanning a small piece.
        const unsigned count =
            std::clamp(std::thread::hardware_concurrency(), 2u, maxThreads + 1) - 1;
        // Eight hardware threads give 4 workers, and an unknown number (0) gives 1. A new worker
        // looks at the queue before it waits, so it needs no notice.
        for (unsigned i = 0; i < count; ++i)
            m_threads.emplace_back(&GlossaryApplier::work, this);
    } else {
        m_changed.notify_one();
    }
    return true;
}

void GlossaryApplier::work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const auto next = std::find_if(m_pieces.begin(), m_pieces.end(),
                                       [](const Piece& piece) { return !piece.taken; });
        if (next == m_pieces.end()) {
            if (m_stopping)
                return;
            m_changed.wait(lock);
            continue;
        }
        Piece& piece = *next; // a deque keeps its elements in place as it grows at the back
        piece.taken = true;
        const QStringList texts = piece.texts;
        lock.unlock();
        QVector<Glossary::Applied> applied;
        applied.reserve(texts.size());
        for (const QString& text : texts)
            applied << m_glossary.apply(text);
        lock.lock();
        piece.applied = std::move(applied);
        piece.done = true;
        // Wakes all, since finish() may be waiting on the same condition as idle workers.
        m_changed.notify_all();
    }
}

bool GlossaryApplier::giveFront(const Each& each, std::unique_lock<std::mutex>& lock, bool wait) {
    if (m_pieces.empty())
        return false;
    if (wait)
        m_changed.wait(lock, [this] { return m_pieces.front().done; });
    if (!m_pieces.front().done)
        return false;
    const QVector<Glossary::Applied> applied = std::move(m_pieces.front().applied);
    m_pieces.pop_front();
    // The callback runs unlocked, so workers can go on meanwhile; the piece has already left the
    // queue.
    lock.unlock();
    for (const Glossary::Applied& one : applied)
        each(one);
    lock.lock();
    return true;
}

void GlossaryApplier::takeReady(const Each& each) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (giveFront(each, lock, false)) {
    }
}

void GlossaryApplier::finish(const Each& each) {
    // The last piece is scanned here while the threads finish theirs.
    QVector<Glossary::Applied> last;
    last.reserve(m_piece.size());
    for (const QString& text : qAsConst(m_piece))
        last << m_glossary.apply(text);
    m_piece.clear();
    m_pieceCharacters = 0;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (giveFront(each, lock, true)) {
        }
    }
    // These texts were added last, so they follow everything from the queue.
    for (const Glossary::Applied& one : qAsConst(last))
        each(one);
}
