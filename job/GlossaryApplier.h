#pragma once

#include "job/Glossary.h"

#include <QStringList>
#include <QVector>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A glossary applied to a document's texts as a walk reads them, by a few threads of its own:
// each piece of texts is scanned while the walk reads the next ones and looks up those done,
// so that a book's thousands of terms hold up its first request hardly at all. The results
// come in the order the texts came. Used from one thread.
class GlossaryApplier {
public:
    using Each = std::function<void(const Glossary::Applied&)>;

    explicit GlossaryApplier(Glossary glossary);
    ~GlossaryApplier(); // stops and joins the threads; results not taken are dropped
    GlossaryApplier(const GlossaryApplier&) = delete;
    GlossaryApplier& operator=(const GlossaryApplier&) = delete;

    // True when it made a piece full and handed it on: a moment to takeReady().
    bool add(const QString& text);
    // Gives each the results of the pieces done by now, in order; waits for none.
    void takeReady(const Each& each);
    // Gives each every result not yet given, in order, waiting for them.
    void finish(const Each& each);

    // About this many characters a piece: small, so that little is left to scan at the end.
    static constexpr int pieceCharacters = 16 * 1024;
    static constexpr unsigned maxThreads = 4;

private:
    struct Piece {
        QStringList texts;
        QVector<Glossary::Applied> applied;
        bool taken = false; // by a thread
        bool done = false;
    };

    void work();
    // The front piece's results, once done; false when it is not.
    bool giveFront(const Each& each, std::unique_lock<std::mutex>& lock, bool wait);

    const Glossary m_glossary;
    QStringList m_piece;
    int m_pieceCharacters = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Piece> m_pieces; // in the texts' order, those given dropped
    bool m_stopping = false;
    std::vector<std::thread> m_threads; // started with the first piece
};
