/*
 * Takes one document from opening to a saved translated copy. run() checks the copy's path, takes
 * its lock, looks the paragraphs up in the local and shared memories, sends the rest and writes
 * the results into the document batch by batch before saving it. Answers come to take() by signal
 * and land in m_answers under their list index, where translateBatch() waits for them. RunState
 * carries what outlasts one document: the stop flag, the sender, the memories and the glossary.
 * prepare() and plan() may come before run(), which then reuses the opened document and its list.
 */
#include "job/DocumentRun.h"

#include "docx/SaveTarget.h"
#include "docx/WordDocument.h"
#include "job/CopyLock.h"
#include "job/FailureText.h"
#include "job/ParagraphBatcher.h"
#include "job/SendList.h"
#include "memory/LanguageTags.h"
#include "memory/SharedMemorySession.h"
#include "memory/TranslationMemory.h"
#include "service/Diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

#include <new>
#include <utility>

namespace {

QString stoppedLine() {
    return QCoreApplication::translate("WorkThread", "翻译已停止，没有保存译文。");
}

// How often a wait looks at the stop flag, which tells no one when it is set.
constexpr std::chrono::milliseconds stopPoll{20};

} // namespace

// Waits for a glossary that is still being built; when none is, it returns at once and leaves the
// glossary as it is.
void RunState::awaitGlossary() {
    if (glossaryBuilding.valid())
        glossary = glossaryBuilding.get();
}

bool RunState::storing() const {
    return memory && memory->storing();
}

// memoryOpened is set whatever open() achieved, so a later document does not try again; whoever
// needs the memory asks isOpen() or storing() instead.
void RunState::openMemory() {
    if (memory && !stopped() && !memoryOpened) {
        memory->open();
        if (shared)
            shared->open();
        memoryOpened = true;
    }
}

// Passes on whether translations are being stored before it looks for a memory, so that a run
// without one reports false rather than nothing.
void RunState::reportMemory() {
    if (keepsTranslations)
        *keepsTranslations = storing();
    if (!memory)
        return;
    for (const Failure& notice : memory->takeNotices())
        say(FailureText::of(notice));
    if (shared)
        for (const Failure& notice : shared->takeNotices())
            say(FailureText::of(notice));
}

void RunState::lookUpShared(SendList& list) {
    if (!shared || stopped())
        return;
    // One key made with an empty text serves the whole list. The result maps each source text to
    // its translation, which is how the loop below reads it.
    const QHash<QString, QString> found = list.lookUp(*shared, keyOf({}));
    // Kept locally as if translated here: the next run needs no server for them.
    if (storing() && !found.isEmpty()) {
        QVector<TranslationMemory::Entry> entries;
        entries.reserve(found.size());
        // The server keeps no source language: the script's, as for entries older than it.
        for (auto e = found.cbegin(); e != found.cend(); ++e)
            entries.append({keyOf(e.key()), e.value(), LanguageTags::ofScript(e.key())});
        memory->storeAll(entries);
    }
    reportMemory();
}

DocumentRun::DocumentRun(QString path, RunState& run)
    : m_path(std::move(path))
    , m_run(run) {}

// Defined here, where WordDocument and SendList are complete types, as a unique_ptr needs in order
// to delete them.
DocumentRun::~DocumentRun() = default;

// Afterwards m_document is set exactly when m_opened is true: a failure, even one halfway through
// the stories, drops the document and leaves its reason in m_openError for run() to tell.
bool DocumentRun::openDocument() {
    m_document = std::make_unique<WordDocument>();
    m_document->setCancelFlag(m_run.stop);
    QString error;
    try {
        Result opened = m_document->open(m_path);
        if (opened && m_run.wholeDocument)
            opened = m_document->openStories(&m_missing);
        m_opened = bool(opened);
        error = FailureText::of(opened);
    } catch (const std::bad_alloc&) {
        // The document's limits keep this from happening; a machine short of memory may not.
        error = QCoreApplication::translate("WorkThread", "内存不足");
        m_opened = false;
    }
    if (!m_opened) {
        m_openError = error;
        m_document.reset();
    }
    return m_opened;
}

// Needs an open document. Without an open memory, find stays empty and the walk looks nothing up.
// False means the walk did not get to its end; the list is there all the same, and tooLongAt()
// tells whether a paragraph over the limit was the cause.
bool DocumentRun::walkList() {
    m_run.awaitGlossary();
    m_list = std::make_unique<SendList>(*m_document, m_run.wholeDocument);
    m_list->setGlossary(m_run.glossary);
    SendList::Find find;
    if (m_run.memory && m_run.memory->isOpen())
        find = [this](const QString& text) {
            return m_run.memory->find(m_run.keyOf(text));
        };
    return m_list->walk(maxParagraphBytes, m_run.stop, find) == SendList::Walk::Done;
}

bool DocumentRun::prepare() {
    if (m_prepared)
        return m_opened && m_list && m_list->tooLongAt() == 0;
    // Set before the work, so that neither a second prepare() nor run() opens the document again,
    // even after a failure.
    m_prepared = true;
    m_run.awaitGlossary(); // the plan's line says how many terms it has
    if (!openDocument())
        return false;
    if (!walkList())
        return false;
    m_run.lookUpShared(*m_list);
    return true;
}

// Counts without changing anything. A text in sentBefore counts as one from the memory, because an
// earlier document has sent it already: of A, B and C, with B from the memory and C in sentBefore,
// only A counts as sent.
SendPlan DocumentRun::plan(const QSet<QString>& sentBefore) const {
    SendPlan plan;
    if (m_run.glossaryInUse)
        plan.useGlossary(m_run.glossary.size());
    if (!m_list)
        return plan;
    plan.addReplacements(m_list->replacements());
    for (const SendList::Entry& e : m_list->entries()) {
        if (e.fromMemory || sentBefore.contains(e.text))
            plan.addFromMemory();
        else
            plan.addSent(e.text);
    }
    return plan;
}

// Whatever can refuse the document for free (opening it, the copy's path, the lock, an overlong
// paragraph) comes before the first send. Each stop ends in Stopped without a copy being reported
// as saved.
DocumentRun::Ended DocumentRun::run() {
    if (m_run.stopped()) {
        m_run.say(stoppedLine());
        return Ended::Stopped;
    }
    // Walked now unless a run of several documents walked it for its line; opened once either way.
    const bool walkedBefore = m_prepared;
    if (!m_prepared) {
        m_prepared = true;
        openDocument();
    }
    if (!m_opened || (m_run.stopped() && !walkedBefore)) {
        m_run.say(m_run.stopped() ? stoppedLine()
                                  : QCoreApplication::translate("WorkThread", "无法打开文档 %1：%2")
                                        .arg(QDir::toNativeSeparators(m_path), m_openError));
        return m_run.stopped() ? Ended::Stopped : Ended::Failed;
    }
    for (const QString& part : qAsConst(m_missing))
        m_run.say(
            QCoreApplication::translate("WorkThread", "找不到文档部分 %1，已跳过。").arg(part));

    // The copy must be writable before the first paid request, not found out after the last.
    const QString target = QDir::current().absoluteFilePath(QStringLiteral("translated-") +
                                                            QFileInfo(m_path).fileName());
    if (const Result writable = SaveTarget::check(target, m_path); !writable) {
        m_run.say(QCoreApplication::translate("WorkThread", "无法保存译文 %1：%2")
                      .arg(QDir::toNativeSeparators(target), FailureText::of(writable)));
        return Ended::Failed;
    }
    // Held to the end of the document, saved or not: two runs writing one copy would lose one's
    // work.
    CopyLock copyLock;
    if (const Result locked = copyLock.acquire(target); !locked) {
        m_run.say(FailureText::of(locked));
        return Ended::Failed;
    }
    // acquire() succeeds without a lock too, when there is no folder for it or the file cannot be
    // locked. The line is then the only sign that a second run could write the same copy.
    if (!copyLock.unguardedLine().isEmpty())
        m_run.say(copyLock.unguardedLine());

    // Has to come before the walk below, because walkList() uses the memory only if it is open by
    // then.
    m_run.openMemory();
    m_run.reportMemory();
    // Tells a list walked just now, with the memory's translations already in it, from one that
    // prepare() left and that may be older than what has been stored since. Only the latter is
    // looked up again.
    const bool lookedUp = !m_list; // by the walk, now
    if (!m_list)
        walkList();
    // walkList() makes the list even when it ends early, so the list can be asked here whatever
    // came of the walk.
    if (m_list->tooLongAt() > 0) {
        m_run.say(QCoreApplication::translate("WorkThread",
                                              "无法打开文档 %1：第 %2 段文字过长（超过 %3 MiB）")
                      .arg(QDir::toNativeSeparators(m_path))
                      .arg(m_list->tooLongAt())
                      .arg(maxParagraphBytes / (1024 * 1024)));
        return Ended::Failed;
    }
    // What the documents before this one stored is this one's too.
    if (!lookedUp && m_run.memory && m_run.memory->isOpen() && !m_run.stopped())
        m_list->lookUp(*m_run.memory, m_run.keyOf({}));
    m_run.lookUpShared(*m_list);

    // One answer for each list entry, at the same index. It must have its size before the first
    // send, because take() writes into it by index.
    m_answers = QVector<Answer>(m_list->size());
    QVector<Sender::Text> toSend;
    QVector<MemoryKey> kept;
    // The index doubles as the id of the text sent: it comes back as r.id and leads take() to the
    // entry.
    for (int i = 0; i < m_list->size(); ++i) {
        const SendList::Entry& e = m_list->at(i);
        if (e.fromMemory)
            kept << m_run.keyOf(e.text);
        else
            toSend << Sender::Text{i, e.text};
    }
    m_total = toSend.size(); // the paragraphs to send, not those the memory has
    if (m_run.memory && !m_run.stopped())
        m_run.memory->markUsed(kept);
    m_run.reportMemory();
    if (!m_run.stopped() && !m_run.announced)
        m_run.say(plan({}).line(m_run.tier));

    // Every answer is kept when it arrives, whatever ends the run later.
    Sender& sender = *m_run.sender;
    const QMetaObject::Connection answered = QObject::connect(
        &sender, &Sender::answered, [this](const QVector<Sender::Result>& r) { take(r); });
    // The sender belongs to the run, and the lambda holds this object without a receiver that
    // would end the connection. Disconnecting on every return keeps a later document's answers
    // from reaching this one.
    struct Disconnect {
        QMetaObject::Connection c;
        ~Disconnect() { QObject::disconnect(c); }
    } disconnect{answered};
    const bool tiered = m_run.tier != ServiceTier::Paragraph;
    // Here all texts are handed over at once and translateBatch() only waits for its own; in the
    // Paragraph tier each batch sends its texts itself.
    if (tiered && !m_run.stopped())
        sender.send(toSend); // runs ahead of the batches
    toSend.clear();
    if (!m_run.stopped())
        reportProgress();

    ParagraphBatcher batcher(max_len);
    // Numbers the full batches, not the paragraphs; the rest after the loop is translated without
    // such a line.
    int xuhao = 1;
    bool going = true;
    for (int i = 0; going && i < m_list->size(); ++i) {
        if (m_run.stopped())
            break;
        if (const auto full = batcher.add(i, m_list->at(i).text)) {
            m_run.say(
                QCoreApplication::translate("WorkThread", "-----正在翻译第%1段-----").arg(xuhao));
            // False comes only from a stop, which is dealt with after the loop.
            going = translateBatch(full->paragraphs);
            ++xuhao;
        }
    }
    if (going && !m_run.stopped()) {
        const ParagraphBatcher::Batch rest = batcher.takeRest();
        if (!rest.texts.isEmpty())
            translateBatch(rest.paragraphs);
    }

    if (m_run.stopped()) {
        // A stop seen by the loop itself has not gone through waitFor(), so the sender is aborted
        // here as well.
        m_run.sender->abort();
        m_run.say(stoppedLine());
        return Ended::Stopped;
    }
    // A copy all of whose paragraphs failed says nothing a copy there does not say better.
    const bool nothingTranslated = m_total > 0 && m_succeeded == 0 && m_total == m_list->size();
    // With 10 entries, 4 of them from the memory, m_total is 6: the copy is worth saving even if
    // all 6 fail. Only when all 10 had to be translated and none succeeded does an existing copy
    // stay; where there is none, the new one is saved anyway.
    if (nothingTranslated && QFileInfo::exists(target)) {
        m_run.say(
            QCoreApplication::translate("WorkThread", "没有一段翻译成功，没有替换已有的译文 %1。")
                .arg(QDir::toNativeSeparators(target)));
        return Ended::Failed;
    }
    // A stop during the save discards the copy being written.
    if (const Result saved = m_document->save(target, m_run.stop); !saved) {
        m_run.say(m_run.stopped()
                      ? stoppedLine()
                      : QCoreApplication::translate("WorkThread", "无法保存译文 %1：%2")
                            .arg(QDir::toNativeSeparators(target), FailureText::of(saved)));
        return m_run.stopped() ? Ended::Stopped : Ended::Failed;
    }
    m_savedPath = target;
    return Ended::Saved;
}

// Takes list indices, gets the texts the memory lacks, marks as Unsent those that will not come
// any more, and writes a result for every entry into the document. Returns false only on a stop,
// and then nothing of this batch has been written.
bool DocumentRun::translateBatch(const QVector<int>& entries) {
    Sender& sender = *m_run.sender;
    QVector<int> missing; // not from the memory: sent
    QStringList missingTexts;
    for (const int i : entries)
        if (!m_list->at(i).fromMemory) {
            missing << i;
            missingTexts << m_list->at(i).text;
        }
    const bool tiered = m_run.tier != ServiceTier::Paragraph;
    // Counted anew at each call, since take() changes the states during a wait. The tiered wait
    // also ends once the sender is idle, or texts left pending when the sending ended would keep
    // it waiting for good.
    const auto pending = [&] {
        int count = 0;
        for (const int i : qAsConst(missing))
            count += m_answers[i].state == State::Pending ? 1 : 0;
        return count;
    };

    // Once the end has been told there is nothing to send or wait for, and the batch goes straight
    // to writing what it has. Both conditions live in the run, so this holds for the documents
    // that follow too.
    if (!(sender.endedBy() && m_run.endTold)) {
        Diagnostics::printLine(Diagnostics::listText(missingTexts));
        if (!tiered) {
            QVector<Sender::Text> texts;
            for (const int i : qAsConst(missing))
                texts << Sender::Text{i, m_list->at(i).text};
            sender.send(texts);
            if (!missing.isEmpty() && !waitFor([&] { return !sender.busy(); }))
                return false;
            QStringList results;
            for (const int i : qAsConst(missing))
                results << (m_answers[i].state == State::Answered ? m_answers[i].translation
                                                                  : Sender::failurePlaceholder);
            Diagnostics::printLine("response: " + Diagnostics::listText(results));
        } else if (!waitFor([&] { return pending() == 0 || !sender.busy(); })) {
            return false;
        }
        if (sender.endedBy() && !m_run.endTold)
            tellEnd();
    }
    // Left unsent since the sending ended: the account cannot translate them.
    if (const int unsent = pending(); unsent > 0) {
        // Once an entry is no longer Pending, take() will not accept a late answer as its
        // translation.
        for (const int i : qAsConst(missing))
            if (m_answers[i].state == State::Pending)
                m_answers[i].state = State::Unsent;
        m_failures.addUnsent(unsent);
        // Unsent texts count as done so that the progress still reaches the total: if 2 of 5 were
        // answered, take() has counted those 2 and the other 3 are added here.
        m_done += unsent;
        reportProgress();
    }

    // With 1 the translation is added to the original text; with any other value it takes its
    // place.
    const bool bilingual = m_run.modelindex == 1;
    for (const int i : entries) {
        const SendList::Entry& e = m_list->at(i);
        const bool translated = e.fromMemory || m_answers[i].state == State::Answered;
        // Every entry gets a text: the memory's translation, the answer, or the placeholder when
        // it failed or was not sent.
        const QString result = e.fromMemory                            ? *e.fromMemory
                               : m_answers[i].state == State::Answered ? m_answers[i].translation
                                                                       : Sender::failurePlaceholder;
        // A failed text is counted as failed, not as a term missed.
        if (translated && !e.terms.isEmpty())
            if (const QString line =
                    m_glossaryReport.check(m_run.glossary, e.number, e.terms, result);
                !line.isEmpty())
                m_run.say(line);
        TranslationUnits::Unit unit = e.unit;
        if (bilingual)
            unit.appendTranslation(result);
        else
            unit.replaceText(result);
        // Held from here on by the document alone.
        m_answers[i].translation = QString();
        m_list->release(i);
    }
    return true;
}

// Called directly by the sender's signal, so the states are settled before the check that
// waitFor() has queued looks at them. Successes are gathered first and then stored together.
void DocumentRun::take(const QVector<Sender::Result>& results) {
    QVector<TranslationMemory::Entry> keep;
    for (const Sender::Result& r : results) {
        // Matched by identity: an answer that is not its entry's is nobody's translation.
        if (!m_list->matches(r.id, r.text) || m_answers[r.id].state != State::Pending) {
            m_failures.addMismatch();
            // An id that matches no entry may lie outside the list, hence the range check. A
            // second answer for a settled entry leaves that entry's state and translation as they
            // are.
            if (r.id >= 0 && r.id < m_answers.size() && m_answers[r.id].state == State::Pending)
                m_answers[r.id].state = State::Failed;
            ++m_done;
            continue;
        }
        Answer& answer = m_answers[r.id];
        if (r.outcome.ok()) {
            answer.state = State::Answered;
            answer.translation = r.outcome.translation;
            keep << TranslationMemory::Entry{m_run.keyOf(r.text), r.outcome.translation,
                                             r.outcome.from};
            ++m_succeeded;
        } else {
            answer.state = State::Failed;
        }
        m_failures.add(r.outcome);
        if (r.retried && r.outcome.ok())
            m_failures.addRetried();
        ++m_done;
        m_requestMsecs += r.requestMsecs;
    }
    if (!keep.isEmpty()) {
        // One transaction an answer, committed before the next request's answer is read: a
        // crash loses at most what is in flight.
        const int stored = m_run.storing() ? m_run.memory->storeAll(keep) : -1;
        // The -1 of a run that stores nothing is below any size, so it clears m_allKept just as 3
        // stored out of 5 does. It stays cleared for this document, and tellEnd() reads it.
        if (stored < keep.size())
            m_allKept = false;
        if (stored > 0 && m_run.kept)
            *m_run.kept += stored;
        if (m_run.shared) // whether the local memory kept them or not
            m_run.shared->storeAll(keep);
        m_run.reportMemory();
    }
    reportProgress();
}

// Runs an event loop until done() holds or the run is stopped, and returns false only for a stop.
// Answers are delivered inside this loop, so take() may run, and change m_answers, before it
// returns.
bool DocumentRun::waitFor(const std::function<bool()>& done) {
    QEventLoop loop;
    const auto check = [&] {
        if (m_run.stopped()) {
            m_run.sender->abort();
            loop.quit();
        } else if (done()) {
            loop.quit();
        }
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    // Queued, so that the check runs after take() has dealt with the same signal and sees its
    // results.
    QObject::connect(m_run.sender, &Sender::answered, &loop, check, Qt::QueuedConnection);
    QObject::connect(m_run.sender, &Sender::finished, &loop, check, Qt::QueuedConnection);
    poll.start(stopPoll);
    // A batch wholly from the memory has nothing pending and does not enter the loop.
    if (!m_run.stopped() && !done())
        loop.exec();
    // A stop set before the loop, or just as it ended, has not been seen by check, so the sender
    // is aborted here too.
    if (m_run.stopped())
        m_run.sender->abort();
    return !m_run.stopped();
}

// Call it only once endedBy() is set, since its error code is read. endTold belongs to the run, so
// the line is said once however many documents follow. kept is true only if the memory still
// stores and took every translation of this document so far.
void DocumentRun::tellEnd() {
    m_run.endTold = true;
    const TranslationOutcome* ended = m_run.sender->endedBy();
    const bool kept = m_run.storing() && m_allKept;
    m_run.say(m_run.sender->endedByRefusals() ? FailureReport::refusalsEndLine(kept)
                                              : FailureReport::endLine(ended->errorCode, kept));
}

void DocumentRun::reportProgress() {
    if (m_run.tier != ServiceTier::Paragraph) {
        // At the pace the run keeps: what the queries not yet sent will take.
        m_run.progress(m_done, m_total, m_run.sender->msecsLeft());
        return;
    }
    // The pause plus the average request time so far; before the first answer the pause alone,
    // which also avoids dividing by zero. With a pause of 1000 ms and 4 of 10 done in 2000 ms of
    // requests, a text takes 1500 ms and the remaining 6 take 9000 ms.
    const qint64 perText = qint64(m_run.pause.count()) + (m_done > 0 ? m_requestMsecs / m_done : 0);
    m_run.progress(m_done, m_total, qint64(m_total - m_done) * perText);
}
