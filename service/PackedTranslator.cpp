/*
 * Worker threads share one queue of packed queries, and a single mutex guards the queue, the
 * texts' states and the pace. start() fills all of it before the first thread exists. Each thread
 * then takes a query and reserves its send slot under the lock, sleeps and sends without it, and
 * locks again for settle(). settle() files the answer through finishPiece() or failText(), or puts
 * the query back at the front of the queue. take() waits on the same condition variable until its
 * text is complete or the run stops.
 */
#include "service/PackedTranslator.h"

#include "service/Diagnostics.h"
#include "service/TextSplitter.h"
#include "service/TranslationClient.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QThread>

#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Enough requests in flight for a service that takes a third of a second to answer.
int threadsFor(ServiceTier tier) {
    // Integer division: 10 queries a second give 10 / 3 + 1 = 4 threads, and 100 give 34, the
    // upper bound.
    return qBound(1, ServiceTiers::queriesPerSecond(tier) / 3 + 1, 34);
}

// 54003 after 54003 halves the rate each time, down to one query in this many seconds.
constexpr int maxAccessLimits = 8;

} // namespace

// m_interval reads m_setup.tier, which works because m_setup is declared first and so is
// initialised first. The second is converted to clock ticks before the division, so the interval
// is not rounded to whole seconds: at 10 queries a second it is 100 ms.
PackedTranslator::PackedTranslator(Setup setup)
    : m_setup(std::move(setup))
    , m_interval(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) /
                 ServiceTiers::queriesPerSecond(m_setup.tier)) {}

PackedTranslator::~PackedTranslator() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // With no text left stopping() is true already, so m_ended is set only for a run cut
        // short.
        m_ended = m_ended || m_textsLeft > 0; // the threads stop at their next look
        m_queue.clear();
    }
    m_changed.notify_all();
    // The threads use this object's members, so each must be over before those go. One that sleeps
    // for its slot or is in a request sees m_ended only when it next takes the lock.
    for (const auto& thread : m_threads)
        thread->wait();
}

// m_queries is filled before any thread is made and left alone afterwards, which is why linesOf()
// may read it without the lock.
void PackedTranslator::start(const QStringList& texts) {
    QVector<int> pieces;
    m_queries = QueryPacker::pack(texts, ServiceTiers::charsPerQuery(m_setup.tier),
                                  QueryPacker::maxQueryBytes,
                                  ServiceTiers::charsPerQuery(ServiceTier::Paragraph), &pieces);
    m_queryCount = m_queries.size();
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.assign(size_t(texts.size()), Text{});
        for (int i = 0; i < texts.size(); ++i) {
            Text& t = m_texts[size_t(i)];
            t.piecesLeft = pieces[i];
            // Empty places, so that finishPiece() can write by index in whatever order the pieces
            // are answered.
            for (int p = 0; p < pieces[i]; ++p)
                t.pieces << QString();
            t.result.index = i;
            t.result.text = texts[i];
        }
        // For an empty list this is 0, so stopping() is true at once and the one thread started
        // returns.
        m_textsLeft = texts.size();
        for (int q = 0; q < m_queries.size(); ++q)
            m_queue.push_back(Pending{q, {}, 0, 0});
        m_nextSlot = Clock::now();
    }
    // No more threads than queries, but at least one: 2 queries at a rate that allows 4 threads
    // get 2.
    const int threads = qMin(threadsFor(m_setup.tier), qMax(1, m_queryCount));
    for (int i = 0; i < threads; ++i) {
        m_threads.emplace_back(QThread::create([this] { work(); }));
        m_threads.back()->start();
    }
}

// Call it with m_mutex held: m_ended and m_textsLeft change under it. A null cancel means the
// caller has no way to stop the run by flag.
bool PackedTranslator::stopping() const {
    return m_ended || m_textsLeft == 0 || (m_setup.cancel && m_setup.cancel->load());
}

QVector<QueryPacker::Line> PackedTranslator::linesOf(const Pending& pending) const {
    return pending.query >= 0 ? m_queries[pending.query].lines
                              : QVector<QueryPacker::Line>{pending.line};
}

void PackedTranslator::work() {
    // Network objects belong to the thread that makes them: this one.
    TranslationClient client(m_setup.baseUrl);
    client.setTimeout(m_setup.timeout);
    client.setCancelFlag(m_setup.cancel);
    for (;;) {
        Pending pending;
        Clock::time_point slot;
        Clock::duration interval;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // A query sent again may still come from another thread: wait while texts are open.
            while (m_queue.empty() && !stopping())
                m_changed.wait_for(lock, TranslationClient::cancelPollInterval);
            if (stopping() || m_queue.empty())
                return;
            pending = m_queue.front();
            m_queue.pop_front();
            // The slot is reserved under the lock, so threads that arrive together get slots one
            // interval apart: at 100 ms, three get 0, 100 and 200 ms from now. Taking the later of
            // now and m_nextSlot keeps idle time from being saved up for a burst.
            slot = std::max(Clock::now(), m_nextSlot);
            m_nextSlot = slot + m_interval;
            interval = m_interval;
        }
        // Slept without the lock, so that other threads can reserve their slots and settle their
        // answers meanwhile.
        if (!TranslationClient::sleepUntil(slot, m_setup.cancel))
            return;
        QStringList lines;
        for (const QueryPacker::Line& l : linesOf(pending))
            lines << l.line;
        // Started after the sleep, so the time counts the request and not the wait for the slot.
        QElapsedTimer clock;
        clock.start();
        const TranslationOutcome outcome = client.translate(
            m_setup.appid, m_setup.secretKey, lines.join(QLatin1Char('\n')), m_setup.to);
        const qint64 msecs = clock.elapsed();
        if (outcome.status != TranslationOutcome::Status::Cancelled &&
            outcome.status != TranslationOutcome::Status::NetworkError)
            Diagnostics::printLine(Diagnostics::objectText(outcome.reply));
        else if (outcome.status == TranslationOutcome::Status::NetworkError)
            Diagnostics::printLine("网络错误");

        // A moment's failure waits on this thread, so the others keep the rate.
        if (!outcome.ok() && outcome.worthRetrying() &&
            outcome.errorCode != QLatin1String("54003") &&
            pending.attempts < m_setup.retryWaits.size()) {
            // attempts counts earlier failures, so the first one waits retryWaits[0]. settle()
            // tests the same conditions and raises the count when it queues the query again.
            if (!TranslationClient::sleepUntil(Clock::now() + m_setup.retryWaits[pending.attempts],
                                               m_setup.cancel))
                return;
        }
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            settle(pending, outcome, msecs, interval);
        }
        // Wakes take() for a text that may be complete, and threads idle at an empty queue for a
        // query put back.
        m_changed.notify_all();
    }
}

// Runs with m_mutex held. The query ends here in one of three ways: its pieces are finished, it
// goes back to the front of the queue, or its texts fail.
void PackedTranslator::settle(const Pending& pending, const TranslationOutcome& outcome,
                              qint64 msecs, Clock::duration intervalWhenSent) {
    const QVector<QueryPacker::Line> lines = linesOf(pending);
    for (const QueryPacker::Line& l : lines) {
        Text& t = m_texts[size_t(l.text)];
        // Shared evenly in whole milliseconds: 1000 ms over 3 lines adds 333 to each.
        t.result.requestMsecs += msecs / lines.size();
        ++t.result.requests;
    }
    if (outcome.ok()) {
        const QJsonArray results = outcome.reply.value(QLatin1String("trans_result")).toArray();
        bool matches = results.size() == lines.size();
        for (int i = 0; matches && i < lines.size(); ++i) {
            const QJsonObject r = results.at(i).toObject();
            // The service may trim outer spaces; the lines sent have none.
            matches =
                r.value(QLatin1String("src")).toString().trimmed() == lines[i].line.trimmed() &&
                r.value(QLatin1String("dst")).isString();
        }
        if (matches) {
            for (int i = 0; i < lines.size(); ++i)
                finishPiece(lines[i].text, lines[i].piece,
                            results.at(i).toObject().value(QLatin1String("dst")).toString(),
                            outcome.from);
            return;
        }
        // Pushed last line first, so the first line ends up at the front. A single line does not
        // come this way again, so the resending ends.
        if (lines.size() > 1) {
            // Never a translation attached to another paragraph: each line on its own.
            for (int i = lines.size() - 1; i >= 0; --i)
                m_queue.push_front(Pending{-1, lines[i], 0, 0});
            return;
        }
        // One line whose src is not what was sent: read as the paragraph path reads a reply.
        finishPiece(lines[0].text, lines[0].piece, outcome.translation, outcome.from);
        return;
    }
    // The first eight 54003s of a query send it again; the ninth passes this test and the retry
    // below, which leaves 54003 out, and fails its texts.
    if (outcome.errorCode == QLatin1String("54003") && pending.accessLimits < maxAccessLimits) {
        // The tier is lower than chosen, or the moment busy: slower for the rest of the run.
        if (intervalWhenSent == m_interval) {
            m_interval *= 2;
            m_slowed = true;
        }
        m_nextSlot = std::max(m_nextSlot, Clock::now() + m_interval);
        Pending again = pending;
        ++again.accessLimits;
        m_queue.push_front(again);
        return;
    }
    if (outcome.worthRetrying() && outcome.errorCode != QLatin1String("54003") &&
        pending.attempts < m_setup.retryWaits.size()) {
        // The wait for this try is over already: work() slept it before calling here.
        Pending again = pending;
        ++again.attempts;
        for (const QueryPacker::Line& l : lines)
            m_texts[size_t(l.text)].result.retried = true;
        m_queue.push_front(again);
        return;
    }
    if (outcome.failsEveryLaterRequest()) {
        m_ended = true;
        m_endedBy = outcome;
        m_queue.clear();
    }
    for (const QueryPacker::Line& l : lines)
        failText(l.text, outcome);
}

// The first failure settles the whole text, and answers for its other pieces are ignored. The
// complete flag also keeps m_textsLeft from being lowered twice for one text.
void PackedTranslator::failText(int text, const TranslationOutcome& outcome) {
    Text& t = m_texts[size_t(text)];
    if (t.complete)
        return;
    t.complete = true;
    t.result.outcome = outcome;
    --m_textsLeft;
}

void PackedTranslator::finishPiece(int text, int piece, const QString& translation,
                                   const QString& from) {
    Text& t = m_texts[size_t(text)];
    if (t.complete)
        return;
    t.pieces[piece] = translation;
    // A reply that names no language leaves the one from an earlier piece in place.
    if (!from.isEmpty())
        t.from = from;
    if (--t.piecesLeft > 0)
        return;
    t.complete = true;
    t.result.outcome = TranslationOutcome{};
    t.result.outcome.status = TranslationOutcome::Status::Translated;
    t.result.outcome.translation = TextSplitter::join(t.pieces);
    t.result.outcome.from = t.from;
    --m_textsLeft;
}

// Call it after start(), with an index within the list. The wait is cut into short intervals
// because setting the cancel flag does not notify m_changed.
ListTranslator::TextResult PackedTranslator::take(int index, bool* unsent) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const Text& t = m_texts.at(size_t(index));
    while (!t.complete && !m_ended && !(m_setup.cancel && m_setup.cancel->load()))
        m_changed.wait_for(lock, TranslationClient::cancelPollInterval);
    *unsent = !t.complete;
    // Copied under the lock, as a thread may still be writing to a text that is not complete.
    ListTranslator::TextResult result = t.result;
    if (!t.complete)
        result.outcome.status = TranslationOutcome::Status::Cancelled;
    return result;
}

// The pointer leads into this object, so it is good only as long as the translator lives.
const TranslationOutcome* PackedTranslator::endedBy() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended && m_textsLeft >= 0 && !m_endedBy.errorCode.isEmpty() ? &m_endedBy : nullptr;
}

// An interval of 100 ms gives 10, and 5 once it has doubled.
double PackedTranslator::rate() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return std::chrono::duration<double>(std::chrono::seconds(1)) /
           std::chrono::duration<double>(m_interval);
}

bool PackedTranslator::slowed() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_slowed;
}

// Requests in flight are not counted: 12 queries waiting at 250 ms give 3000.
qint64 PackedTranslator::msecsLeft() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return qint64(m_queue.size()) *
           std::chrono::duration_cast<std::chrono::milliseconds>(m_interval).count();
}
