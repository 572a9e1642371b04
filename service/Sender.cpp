/*
 * Texts are cut into lines and packed into queries, which are sent from one event loop without
 * blocking. send() fills the queue, pump() launches what is due, and a reply comes back through
 * settle() to handle(), which files it and lets pump() go on. The paragraph path has one request
 * in flight and a pause after each answer, while the other tiers follow m_pace and spread their
 * requests over several clients. A text stays in m_texts until its result is ready, so a key no
 * longer found there means that the text is settled. Once abort() or end() has run, nothing more
 * is launched.
 */
#include "service/Sender.h"

#include "service/CredentialCheck.h"
#include "service/Diagnostics.h"
#include "service/QueryPacker.h"
#include "service/TextSplitter.h"
#include "service/TranslationClient.h"
#include "service/TranslationReply.h"

#include <QJsonArray>

#include <algorithm>
#include <limits>

namespace {

using Clock = Pace::Clock;

// The statuses whose reply is worth printing; a network error or a cancelled request is not among
// them.
bool repliedWithJson(const TranslationOutcome& outcome) {
    return outcome.status == TranslationOutcome::Status::Translated ||
           outcome.status == TranslationOutcome::Status::ServiceError ||
           outcome.status == TranslationOutcome::Status::NoTranslation;
}

void printDiagnostics(const TranslationOutcome& outcome) {
    if (repliedWithJson(outcome))
        Diagnostics::printLine(Diagnostics::objectText(outcome.reply));
    if (outcome.status == TranslationOutcome::Status::ServiceError)
        Diagnostics::printLine("error_code");
    else if (outcome.status == TranslationOutcome::Status::NetworkError)
        Diagnostics::printLine("网络错误");
}

// Turns a successful reply with a blank translation into a failure, and keeps the reply so the
// receiver can still look at it.
TranslationOutcome emptyAnswer(const TranslationOutcome& reply) {
    TranslationOutcome outcome;
    outcome.status = TranslationOutcome::Status::NoTranslation;
    outcome.reply = reply.reply;
    outcome.detail = QStringLiteral("empty translation for a text that is not empty");
    return outcome;
}

// A text's translation may come from several replies, so no single reply is attached.
TranslationOutcome translated(const QString& translation, const QString& from) {
    TranslationOutcome outcome;
    outcome.status = TranslationOutcome::Status::Translated;
    outcome.translation = translation;
    outcome.from = from;
    return outcome;
}

// A front end may normalise white space in src (a tab, a double space): that alone is no
// mismatch.
bool sameButSpace(const QString& a, const QString& b) {
    // Both sides skip their spaces before each comparison, so "a b" matches "a  b" and also "ab".
    // They match only if both run out together: "ab" against "abc" fails.
    int i = 0;
    int j = 0;
    for (;;) {
        while (i < a.size() && a.at(i).isSpace())
            ++i;
        while (j < b.size() && b.at(j).isSpace())
            ++j;
        if (i == a.size() || j == b.size())
            return i == a.size() && j == b.size();
        if (a.at(i) != b.at(j))
            return false;
        ++i;
        ++j;
    }
}

// Cuts to whole milliseconds, 1.9 ms to 1; schedule() makes up for it.
std::chrono::milliseconds msecs(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d);
}

} // namespace

const QString Sender::failurePlaceholder = QStringLiteral("error");
// Three waits mean up to four sends of a query, with 21 seconds of waiting between them, before
// its failure stands.
const QVector<std::chrono::milliseconds> Sender::defaultRetryWaits = {
    std::chrono::seconds(3), std::chrono::seconds(6), std::chrono::seconds(12)};

// The paragraph path takes its send times from m_pausedUntil, but still needs a pace to judge how
// long refusals have gone on; it gets the Standard one.
Sender::Sender(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_pace(m_setup.tier == ServiceTier::Paragraph ? ServiceTier::Standard : m_setup.tier,
             m_setup.refusalLimit) {
    // Needed for a Result to travel through a queued connection.
    qRegisterMetaType<Sender::Result>();
    m_timer.setSingleShot(true);
    // Qt's default coarse timer may be off by some 5 percent, too much for slots that lie close
    // together.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Sender::pump);
    // The credential check is a query of the same account, in the same second maybe.
    const Clock::time_point checked = CredentialCheck::lastSentAt();
    // A time at the clock's epoch stands for no check sent.
    if (checked.time_since_epoch().count() != 0) {
        m_pace.sentBefore(checked);
        // The paragraph path's pause keeps even the slowest tier's rate; only its first
        // request could follow the check too closely.
        if (paragraphPath())
            m_pausedUntil = m_pace.nextSlot(checked);
    }
}

// Emits nothing, and leaves no reply connected to an object that is going away.
Sender::~Sender() {
    abort();
}

// May be called again while earlier texts are under way; the new queries join the end of the
// queue. After an abort or an end the texts are dropped without a result.
void Sender::send(const QVector<Text>& texts) {
    if (m_aborted || m_endedBy || texts.isEmpty())
        return;
    const int first = m_nextText;
    for (const Text& t : texts) {
        TextState state;
        state.result.id = t.id;
        state.result.text = t.text;
        // The key is a running number and not the caller's id, so texts that share an id stay
        // apart.
        m_texts.insert(m_nextText++, state);
    }
    const int pieceChars = ServiceTiers::charsPerQuery(ServiceTier::Paragraph);
    // Every line of every text, each a text of its own for the packer.
    QStringList lines;
    QVector<QPair<int, int>> lineOf; // its text's key and its number there
    for (int k = first; k < m_nextText; ++k) {
        // Empty lines are kept, so the line breaks can be restored: "a", an empty line and "b"
        // give three entries, and an empty text gives one.
        const QStringList own = m_texts[k].result.text.split(QLatin1Char('\n'));
        m_texts[k].pieces.resize(own.size());
        for (int n = 0; n < own.size(); ++n) {
            lines << own[n];
            lineOf << qMakePair(k, n);
        }
    }
    QVector<int> pieces;
    QVector<QueryPacker::Query> queries;
    if (paragraphPath()) {
        // One request a text; a longer one line by line, a longer line in pieces, a request
        // each: the requests a text of one line always made.
        for (int k = first, at = 0; k < m_nextText; ++k) {
            const int count = m_texts[k].pieces.size();
            // at is where this text's lines begin in the common list. The queries built here carry
            // indexes into that list, as the packer's do, so the code after both branches can
            // treat them alike.
            const QStringList own = lines.mid(at, count);
            QVector<int> ownPieces;
            // UTF-16 units, as TextSplitter counts: a text of one line is cut where it always was.
            if (m_texts[k].result.text.size() <= pieceChars) {
                QueryPacker::Query query;
                for (int n = 0; n < count; ++n) {
                    query.lines << QueryPacker::Line{at + n, 0, own[n]};
                    ownPieces << 1;
                }
                queries << query;
            } else {
                for (int n = 0; n < count; ++n) {
                    // A line cut in three beside one left whole makes four requests.
                    const QStringList cut = TextSplitter::split(own[n], pieceChars);
                    ownPieces << cut.size();
                    for (int p = 0; p < cut.size(); ++p)
                        queries << QueryPacker::Query{{QueryPacker::Line{at + n, p, cut[p]}}};
                }
            }
            pieces << ownPieces;
            at += count;
        }
    } else {
        queries = QueryPacker::pack(lines, ServiceTiers::charsPerQuery(m_setup.tier),
                                    QueryPacker::maxQueryBytes, pieceChars, &pieces);
    }
    for (int l = 0; l < lineOf.size(); ++l) {
        TextState& state = m_texts[lineOf[l].first];
        // Empty places for each piece, since answers are stored by position and may arrive out of
        // order.
        state.pieces[lineOf[l].second] = QVector<QString>(pieces[l]).toList();
        // Summed over the lines: a text with one line in one piece and another in three waits for
        // four.
        state.piecesLeft += pieces[l];
    }
    for (const QueryPacker::Query& q : qAsConst(queries)) {
        Query query;
        // The packer's index into lines is turned back into the text's key and the line's number
        // within it.
        for (const QueryPacker::Line& l : q.lines)
            query.lines << Line{lineOf[l.text].first, lineOf[l.text].second, l.piece, l.line};
        m_queue.push_back(query);
    }
    pump();
}

// Drops the texts without reporting them. A second call does nothing, so pump() and the destructor
// may both call it.
void Sender::abort() {
    if (m_aborted)
        return;
    m_aborted = true;
    m_timer.stop();
    m_queue.clear();
    for (InFlight& flight : m_inFlight) {
        // Disconnected first, so that a finished signal from the abort cannot reach settle() while
        // this loop walks m_inFlight. Deletion is left to the event loop, as this may run inside a
        // reply's own signal.
        flight.reply->disconnect(this);
        flight.reply->abort();
        flight.reply.release()->deleteLater();
    }
    m_inFlight.clear();
    m_texts.clear();
}

// Requests in flight count even after the end, because their answers are still handled. The pause
// after the last answer counts too, so finished() waits for it.
bool Sender::busy() const {
    if (!m_inFlight.empty())
        return true;
    if (m_aborted || m_endedBy)
        return false;
    return !m_queue.empty() || Clock::now() < m_pausedUntil;
}

// Covers the waiting queries alone, not those in flight: 8 queries at 250 ms give 2000. It grows
// when refusals lengthen the interval.
qint64 Sender::msecsLeft() const {
    return qint64(m_queue.size()) * msecs(m_pace.interval()).count();
}

// The extra millisecond makes up for the cut in msecs(): 10.4 ms becomes 10 and then 11, so the
// timer is not set short of the time. A time already past gives a wait of 1 or 0.
void Sender::schedule(Clock::time_point at) {
    const qint64 wait =
        qMax<qint64>(0, (msecs(at - Clock::now()) + std::chrono::milliseconds(1)).count());
    // A timer that fires sooner is left alone, as pump() will look again then and schedule what
    // remains.
    if (!m_timer.isActive() || m_timer.remainingTime() > wait)
        m_timer.start(int(qMin<qint64>(wait, std::numeric_limits<int>::max())));
}

// Picks the least loaded client with room, and makes a new one only when all are full. Null means
// that the limit of clients is reached too, and the query has to wait for an answer.
TranslationClient* Sender::freeClient() {
    const int most = paragraphPath() ? 1 : perManager;
    TranslationClient* best = nullptr;
    for (const auto& client : m_clients)
        if (m_load.value(client.get()) < most &&
            (!best || m_load.value(client.get()) < m_load.value(best)))
            best = client.get();
    if (best)
        return best;
    if (int(m_clients.size()) >= (paragraphPath() ? 1 : maxManagers))
        return nullptr;
    auto client = std::make_unique<TranslationClient>(m_setup.baseUrl);
    client->setTimeout(m_setup.timeout);
    client->setNeedIntervene(m_setup.needIntervene);
    m_clients.push_back(std::move(client));
    // The pointer stays good when m_clients grows, since the vector moves its unique_ptrs and not
    // the clients.
    return m_clients.back().get();
}

// Called after new texts, on the timer and after answers. It launches until something holds it
// back: the pause, the pace, a retry wait or a lack of clients. The stop flag is read here, so a
// stop takes effect at the next of these calls.
void Sender::pump() {
    if (m_setup.stop && m_setup.stop->load())
        abort();
    // Answers still in flight at the end come through here as well, and the last of them lets
    // finished() out.
    if (m_aborted || m_endedBy) {
        maybeFinished();
        return;
    }
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (paragraphPath()) {
            if (!m_inFlight.empty())
                return;
            // Tested before the empty queue, so that the timer is set for the pause even after the
            // last text.
            if (now < m_pausedUntil) {
                schedule(m_pausedUntil);
                return;
            }
        }
        if (m_queue.empty())
            break;
        // The first query due; one sent again after a wait may hold back behind it.
        auto due = std::find_if(m_queue.begin(), m_queue.end(),
                                [now](const Query& q) { return q.notBefore <= now; });
        if (due == m_queue.end()) {
            // Nothing is due yet, so the timer is set for the earliest of the retry waits.
            Clock::time_point soonest = m_queue.front().notBefore;
            for (const Query& q : m_queue)
                soonest = std::min(soonest, q.notBefore);
            schedule(soonest);
            return;
        }
        if (paragraphPath() && due != m_queue.begin()) {
            schedule(m_queue.front().notBefore); // one at a time, in order
            return;
        }
        if (!paragraphPath()) {
            // Each launch moves the pace on, so a later turn of this loop usually ends here with
            // the timer set.
            const Clock::time_point slot = m_pace.nextSlot(now);
            if (slot > now) {
                schedule(slot);
                return;
            }
        }
        TranslationClient* client = freeClient();
        if (!client)
            return; // an answer makes room
        // Taken out before the erase, which makes due invalid.
        Query query = *due;
        m_queue.erase(due);
        launch(std::move(query), client, now);
    }
    maybeFinished();
}

void Sender::launch(Query query, TranslationClient* client, Clock::time_point now) {
    QStringList lines;
    for (const Line& l : qAsConst(query.lines))
        lines << l.line;
    InFlight flight;
    flight.reply =
        client->send(m_setup.appid, m_setup.secretKey, lines.join(QLatin1Char('\n')), m_setup.to);
    flight.client = client;
    flight.sentAt = now;
    // The interval goes back to the pace with the answer, which lets it tell a refusal at the old
    // rate from one at the reduced rate. The paragraph path records no send with the pace and
    // hands back zero.
    flight.interval = paragraphPath() ? Clock::duration{} : m_pace.sent(now);
    flight.query = std::move(query);
    TranslationReply* reply = flight.reply.get();
    // The reply is known by its pointer, as its place in m_inFlight shifts when others are erased.
    connect(reply, &TranslationReply::finished, this, [this, reply] { settle(reply); });
    ++m_load[client];
    m_inFlight.push_back(std::move(flight));
}

void Sender::settle(TranslationReply* reply) {
    const auto it = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                 [reply](const InFlight& f) { return f.reply.get() == reply; });
    if (it == m_inFlight.end())
        return;
    // Moved out and erased before it is handled, because handle() may launch again and add to
    // m_inFlight, which would make the iterator invalid.
    InFlight flight = std::move(*it);
    m_inFlight.erase(it);
    // Lowered before handle() runs, so that freeClient() already sees the room this answer makes.
    --m_load[flight.client];
    const TranslationOutcome outcome = reply->outcome();
    const qint64 took = msecs(Clock::now() - flight.sentAt).count();
    // Not from within its own signal.
    flight.reply.release()->deleteLater();
    handle(std::move(flight), outcome, took);
}

// All or nothing: a different number of results, a src that differs in more than white space or a
// dst that is not a string rejects the whole reply.
std::optional<QStringList> Sender::linesOf(const Query& query,
                                           const TranslationOutcome& outcome) const {
    const QJsonArray results = outcome.reply.value(QLatin1String("trans_result")).toArray();
    if (results.size() != query.lines.size())
        return std::nullopt;
    QStringList dsts;
    for (int i = 0; i < results.size(); ++i) {
        const QJsonObject r = results.at(i).toObject();
        const QJsonValue dst = r.value(QLatin1String("dst"));
        if (!dst.isString() ||
            !sameButSpace(r.value(QLatin1String("src")).toString(), query.lines[i].line))
            return std::nullopt;
        dsts << dst.toString();
    }
    return dsts;
}

void Sender::handle(InFlight flight, const TranslationOutcome& outcome, qint64 requestMsecs) {
    Query& query = flight.query;
    for (const Line& l : qAsConst(query.lines)) {
        // The text may be gone already, failed by another query while this one was under way.
        if (const auto t = m_texts.find(l.text); t != m_texts.end()) {
            t->result.requestMsecs += requestMsecs / query.lines.size();
            ++t->result.requests;
        }
    }
    printDiagnostics(outcome);
    const Clock::time_point now = Clock::now();
    QVector<Result> done;
    const bool retry = outcome.worthRetrying() && query.attempts < m_setup.retryWaits.size();
    const auto sendAgain = [&] {
        // attempts picks the wait before it is raised: with the default waits the first failure
        // waits 3 seconds, the second 6 and the third 12. The query goes to the front but is held
        // back by notBefore.
        query.notBefore = now + m_setup.retryWaits[query.attempts];
        ++query.attempts;
        for (const Line& l : qAsConst(query.lines))
            if (const auto t = m_texts.find(l.text); t != m_texts.end())
                t->result.retried = true;
        m_queue.push_front(query);
    };

    if (paragraphPath()) {
        // Only a GiveUp is treated apart on this path. Any other refusal uses up one of the
        // retries, while on the tiers a refusal costs no attempt.
        const bool refusal = outcome.errorCode == QLatin1String("54003");
        if (!refusal)
            m_pace.accepted(now);
        if (outcome.ok()) {
            takeAnswer(query, outcome, &done);
        } else if (refusal && m_pace.refused(now, flight.interval) == Pace::Refusal::GiveUp) {
            // Refused for minutes on end, as on the tiers: the text in flight and the rest stay
            // unsent rather than each waiting out its retries.
            m_endedByRefusals = true;
            end(outcome);
            told(done);
            return;
        } else if (retry) {
            // The wait stands in for the pause.
            sendAgain();
            told(done);
            pump();
            return;
        } else {
            // On this path all lines of a query belong to one text, so the first names it.
            failText(query.lines.first().text, outcome, &done);
            if (outcome.failsEveryLaterRequest())
                end(outcome); // nothing more goes out, not even the pause
        }
        // The pause runs from the handling of the answer, not from the sending, so a slow reply
        // does not shorten it.
        if (!m_endedBy)
            m_pausedUntil = Clock::now() + m_setup.pause;
        told(done);
        pump();
        return;
    }

    if (outcome.ok()) {
        m_pace.accepted(now);
        takeAnswer(query, outcome, &done);
    } else if (outcome.errorCode == QLatin1String("54003")) {
        switch (m_pace.refused(now, flight.interval)) {
        case Pace::Refusal::GiveUp:
            m_endedByRefusals = true;
            end(outcome);
            break;
        case Pace::Refusal::TierLower:
            // Back to the front with attempts and notBefore as they were; the slowed pace alone
            // decides when it goes again.
            m_queue.push_front(query);
            Q_EMIT tierMayBeLower();
            break;
        case Pace::Refusal::Slowed:
            m_queue.push_front(query);
            break;
        }
    } else if (retry) {
        // A failure that is not a refusal interrupts the run of refusals that would lead to a
        // GiveUp.
        m_pace.accepted(now);
        sendAgain();
    } else {
        // A text with several lines here fails at the first; for the others failText() finds it
        // gone and does nothing.
        for (const Line& l : qAsConst(query.lines))
            failText(l.text, outcome, &done);
        if (outcome.failsEveryLaterRequest())
            end(outcome);
    }
    // Results go out before pump(), which may emit finished().
    told(done);
    pump();
}

// A reply that does not match its lines is split into single-line queries, pushed last line first
// so that they leave in order. These start with no attempts used, and a single line is not split
// again, so this cannot repeat without end.
void Sender::takeAnswer(const Query& query, const TranslationOutcome& outcome,
                        QVector<Result>* done) {
    if (const auto dsts = linesOf(query, outcome)) {
        for (int i = 0; i < query.lines.size(); ++i) {
            // One blank translation fails the whole text, even if its other lines were answered.
            if (dsts->at(i).trimmed().isEmpty())
                failText(query.lines[i].text, emptyAnswer(outcome), done);
            else
                finishPiece(query.lines[i], dsts->at(i), outcome.from, done);
        }
    } else if (query.lines.size() > 1) {
        // Never a translation attached to another line: each line on its own, first.
        for (int i = query.lines.size() - 1; i >= 0; --i)
            m_queue.push_front(Query{{query.lines[i]}, 0, {}});
    } else if (outcome.translation.trimmed().isEmpty()) {
        failText(query.lines[0].text, emptyAnswer(outcome), done);
    } else {
        // One line whose src is not what was sent: its first result, as a reply always was.
        finishPiece(query.lines[0], outcome.translation, outcome.from, done);
    }
}

void Sender::finishPiece(const Line& line, const QString& translation, const QString& from,
                         QVector<Result>* done) {
    const auto t = m_texts.find(line.text);
    if (t == m_texts.end())
        return; // failed already by another of its pieces
    // Stored by line and piece, because queries of one text may be answered in any order.
    t->pieces[line.lineNo][line.piece] = translation;
    if (!from.isEmpty())
        t->from = from;
    if (--t->piecesLeft > 0)
        return;
    QStringList lines;
    // Pieces of a line are rejoined by the splitter's own rule, and lines by the line break that
    // send() split them at.
    for (const QStringList& pieces : qAsConst(t->pieces))
        lines << TextSplitter::join(pieces);
    Result result = t->result;
    result.outcome = translated(lines.join(QLatin1Char('\n')), t->from);
    // Erased once the result is copied, so later answers for this text find nothing and it is
    // reported once.
    m_texts.erase(t);
    *done << result;
}

void Sender::failText(int text, const TranslationOutcome& outcome, QVector<Result>* done) {
    const auto t = m_texts.find(text);
    if (t == m_texts.end())
        return;
    Result result = t->result;
    result.outcome = outcome;
    m_texts.erase(t);
    // Its other queries are not worth a request any more.
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                 [text](const Query& q) {
                                     // A query goes only if all its lines are this text's. With
                                     // text 4 failed, one holding lines of 4 and 5 still leaves
                                     // for the sake of 5, and finishPiece() ignores the line of 4.
                                     return std::all_of(
                                         q.lines.begin(), q.lines.end(),
                                         [text](const Line& l) { return l.text == text; });
                                 }),
                  m_queue.end());
    *done << result;
}

// Requests in flight are left to finish, and their answers are still handled. Anything they put
// back in the queue stays there, as pump() launches nothing once m_endedBy is set.
void Sender::end(const TranslationOutcome& outcome) {
    m_endedBy = outcome;
    m_queue.clear();
    m_timer.stop();
}

// An answer that settles no text, such as one piece of several, emits nothing.
void Sender::told(const QVector<Result>& done) {
    if (!done.isEmpty())
        Q_EMIT answered(done);
}

// Emitted whenever a pump finds nothing left to do, so it can come again after a further send().
void Sender::maybeFinished() {
    if (!busy())
        Q_EMIT finished();
}
