#include "job/WorkThread.h"

#include "docx/SaveTarget.h"
#include "docx/WordDocument.h"
#include "job/CopyLock.h"
#include "job/FailureReport.h"
#include "job/JournalImport.h"
#include "job/ParagraphBatcher.h"
#include "job/TranslationMemory.h"
#include "job/TranslationUnits.h"
#include "service/Diagnostics.h"
#include "service/Languages.h"
#include "service/ListTranslator.h"
#include "service/PackedTranslator.h"
#include "service/ServiceSettings.h"
#include "service/TranslationClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <new>
#include <optional>
#include <utility>

namespace {

QString stoppedLine() {
    return QCoreApplication::translate("WorkThread", "翻译已停止，没有保存译文。");
}

} // namespace

WorkThread::WorkThread(QObject* parent)
    : QThread(parent)
    , m_pause(ListTranslator::defaultPause)
    , m_retryWaits(ListTranslator::defaultRetryWaits) {}

WorkThread::~WorkThread() {
    requestStop();
    wait();
    if (m_memoryUpkeep)
        m_memoryUpkeep->wait();
}

void WorkThread::prepareMemory() {
    if (m_memoryUpkeep)
        return;
    // Off the GUI thread: the files may sit on a slow disk, and an import reads them all.
    m_memoryUpkeep.reset(QThread::create([] {
        bool enabled = true;
        ServiceSettings::readMemoryEnabled(&enabled);
        if (!enabled) {
            // Nothing is kept while the memory is off, the old journals included.
            JournalImport::discard(JournalImport::defaultFolder());
            return;
        }
        TranslationMemory memory;
        if (!memory.open())
            return; // the next run says why
        // Under the address configured now: the journals kept no address of their own.
        if (const QUrl service = ServiceSettings::baseUrl(); !service.isEmpty())
            JournalImport::importInto(memory, JournalImport::defaultFolder(),
                                      ServiceSettings::memoryAddress(service));
        memory.removeUnused(TranslationMemory::unusedLifetime);
    }));
    m_memoryUpkeep->start(QThread::LowestPriority);
}

void WorkThread::start(Priority priority) {
    // Clearing the flag while a run is still going would undo a stop it has not seen yet.
    if (isRunning())
        return;
    m_stop = false;
    QThread::start(priority);
}

void WorkThread::requestStop() {
    m_stop = true;
}

void WorkThread::run() {
    m_savedPath.clear();

    QUrl service;
    QString problem;
    if (!ServiceSettings::readBaseUrl(&service, &problem)) {
        Q_EMIT trigger(problem);
        return;
    }
    if (const QString notice = ServiceSettings::unencryptedNotice(service); !notice.isEmpty())
        Q_EMIT trigger(notice);
    std::chrono::milliseconds timeout;
    if (!ServiceSettings::readRequestTimeout(&timeout, &problem))
        Q_EMIT trigger(problem);
    bool memoryOn = true;
    if (!ServiceSettings::readMemoryEnabled(&memoryOn, &problem))
        Q_EMIT trigger(problem);

    // Network objects belong to the thread that makes them: this one.
    TranslationClient client(service);
    client.setTimeout(timeout);
    client.setCancelFlag(&m_stop);
    FailureReport failures;
    std::optional<TranslationMemory> memory; // not even opened when turned off
    if (memoryOn)
        memory.emplace();
    m_client = &client;
    m_failures = &failures;
    m_memory = memory ? &*memory : nullptr;
    m_service = ServiceSettings::memoryAddress(service);
    m_fromMemory.clear();
    m_allKept = true;
    m_endedBy.clear();
    m_baseUrl = service;
    m_timeout = timeout;

    const bool saved = translate_docx();

    m_keepsTranslations = false;
    m_client = nullptr;
    m_failures = nullptr;
    m_memory = nullptr;
    m_fromMemory.clear();
    if (!saved)
        return;
    failures.setSuccessesKept(memory && memory->storing() && m_allKept);
    for (const QString& line : failures.lines())
        Q_EMIT trigger(line);
    Q_EMIT trigger(QStringLiteral("ok"));
}

bool WorkThread::translate_docx() {
    WordDocument document;
    document.setCancelFlag(&m_stop);
    QString error;
    bool opened = false;
    QStringList missing; // parts the relationships name that the package lacks
    try {
        opened = document.open(fpath, &error) &&
                 (!wholeDocument || document.openStories(&error, &missing));
    } catch (const std::bad_alloc&) {
        // The document's limits keep this from happening; a machine short of memory may not.
        error = QCoreApplication::translate("WorkThread", "内存不足");
    }
    if (!opened) {
        Q_EMIT trigger(m_stop ? stoppedLine()
                              : QCoreApplication::translate("WorkThread", "无法打开文档 %1：%2")
                                    .arg(QDir::toNativeSeparators(fpath), error));
        return false;
    }
    for (const QString& part : qAsConst(missing))
        Q_EMIT trigger(
            QCoreApplication::translate("WorkThread", "找不到文档部分 %1，已跳过。").arg(part));

    // The copy must be writable before the first paid request, not found out after the last.
    const QString target = QDir::current().absoluteFilePath(QStringLiteral("translated-") +
                                                            QFileInfo(fpath).fileName());
    if (QString problem; !SaveTarget::check(target, fpath, &problem)) {
        Q_EMIT trigger(QCoreApplication::translate("WorkThread", "无法保存译文 %1：%2")
                           .arg(QDir::toNativeSeparators(target), problem));
        return false;
    }
    // Held to the end of the run, saved or not: two runs writing one copy would lose one's work.
    CopyLock copyLock;
    if (QString busy; !copyLock.acquire(target, &busy)) {
        Q_EMIT trigger(busy);
        return false;
    }

    if (m_memory && !m_stop)
        m_memory->open();
    reportMemory();
    m_keepsTranslations = m_memory && m_memory->storing();
    const QString to = targetCode();
    // The paragraphs are walked twice, first to count those with text, and their texts
    // are read again when batched: nothing is held per paragraph outside a batch (over the
    // whole document, a list of them is).
    const TranslationUnits paragraphs =
        wholeDocument ? TranslationUnits(document) : TranslationUnits(document.paragraphs());
    m_total = 0; // the paragraphs to send, not those the memory has
    int reused = 0;
    QStringList toSend; // with a tier chosen: packed ahead, so held for the run
    const bool packed = tier != ServiceTier::Paragraph;
    int number = 0;
    for (const TranslationUnits::Unit p : paragraphs) {
        if (m_stop)
            break;
        ++number;
        if (p.textBytes() > maxParagraphBytes) {
            Q_EMIT trigger(QCoreApplication::translate(
                               "WorkThread", "无法打开文档 %1：第 %2 段文字过长（超过 %3 MiB）")
                               .arg(QDir::toNativeSeparators(fpath))
                               .arg(number)
                               .arg(maxParagraphBytes / (1024 * 1024)));
            return false;
        }
        const QString text = p.sentText();
        if (text.isEmpty())
            continue;
        if (m_fromMemory.contains(text)) {
            ++reused;
        } else if (const auto kept =
                       m_memory ? m_memory->find(m_service, to, text) : std::nullopt) {
            m_fromMemory.insert(text, *kept);
            ++reused;
        } else {
            ++m_total;
            if (packed)
                toSend << text;
        }
    }
    if (m_memory && !m_stop)
        m_memory->markUsed(m_service, to, m_fromMemory.keys());
    reportMemory();
    if (!m_stop && reused > 0)
        Q_EMIT trigger(QCoreApplication::translate(
                           "WorkThread", "翻译记忆中已有 %1 段的译文，直接取用；本次需翻译 %2 段。")
                           .arg(reused)
                           .arg(m_total));
    m_done = 0;
    m_requestMsecs = 0;
    std::optional<PackedTranslator> packedTranslator;
    m_nextPacked = 0;
    m_slowedTold = false;
    if (packed && !m_stop && !toSend.isEmpty()) {
        PackedTranslator::Setup setup;
        setup.baseUrl = m_baseUrl;
        setup.timeout = m_timeout;
        setup.appid = appid;
        setup.secretKey = secretkey;
        setup.to = to;
        setup.tier = tier;
        setup.retryWaits = m_retryWaits;
        setup.cancel = &m_stop;
        packedTranslator.emplace(setup);
        packedTranslator->start(toSend);
        toSend.clear();
        m_packed = &*packedTranslator;
    }
    // Whatever way the run ends, the packed queries end with it.
    struct Unset {
        PackedTranslator*& packed;
        ~Unset() { packed = nullptr; }
    } unset{m_packed};
    if (!m_stop)
        reportProgress();

    const bool bilingual = modelindex == 1;
    // handles[i] is the paragraph of batch.texts[i].
    auto translateBatch = [&](const ParagraphBatcher::Batch& batch,
                              const QVector<TranslationUnits::Unit>& handles) {
        const QStringList results = translateMissing(batch.texts);
        if (m_stop)
            return false;
        for (int i = 0; i < handles.size(); ++i) {
            TranslationUnits::Unit p = handles[i];
            if (bilingual)
                p.appendTranslation(results[i]);
            else
                p.replaceText(results[i]);
        }
        return true;
    };

    ParagraphBatcher batcher(max_len);
    QVector<TranslationUnits::Unit> open; // the paragraphs of the batch the batcher holds
    int xuhao = 1;
    int index = 0;
    for (const TranslationUnits::Unit p : paragraphs) {
        if (m_stop)
            break;
        const QString text = p.sentText();
        const int i = index++;
        if (text.isEmpty())
            continue;
        if (const auto full = batcher.add(i, text)) {
            const QVector<TranslationUnits::Unit> handles = std::exchange(open, {p});
            Q_EMIT trigger(
                QCoreApplication::translate("WorkThread", "-----正在翻译第%1段-----").arg(xuhao));
            if (!translateBatch(*full, handles))
                break;
            ++xuhao;
        } else {
            open.append(p);
        }
    }
    const ParagraphBatcher::Batch rest = batcher.takeRest();
    if (!m_stop && !rest.texts.isEmpty())
        translateBatch(rest, open);

    if (m_stop) {
        Q_EMIT trigger(stoppedLine());
        return false;
    }
    // A stop during the save discards the copy being written.
    if (!document.save(target, &error, &m_stop)) {
        Q_EMIT trigger(m_stop ? stoppedLine()
                              : QCoreApplication::translate("WorkThread", "无法保存译文 %1：%2")
                                    .arg(QDir::toNativeSeparators(target), error));
        return false;
    }
    m_savedPath = target;
    return true;
}

QString WorkThread::targetCode() const {
    return QString::fromLatin1(DST.at(size_t(qBound(0, dstindex, int(DST.size()) - 1))));
}

void WorkThread::reportMemory() {
    if (!m_memory)
        return;
    for (const QString& line : m_memory->takeNotices())
        Q_EMIT trigger(line);
    m_keepsTranslations = m_memory->storing();
}

QStringList WorkThread::translateMissing(const QStringList& texts) {
    // Texts from the memory are neither sent nor paused after; the list translation sees only
    // the rest.
    QStringList results;
    results.reserve(texts.size());
    QStringList missing;
    QVector<int> missingAt;
    for (int i = 0; i < texts.size(); ++i) {
        if (const auto kept = m_fromMemory.constFind(texts[i]); kept != m_fromMemory.cend()) {
            results << *kept;
        } else {
            results << QString();
            missing << texts[i];
            missingAt << i;
        }
    }
    if (!m_endedBy.isEmpty()) {
        // The account cannot translate: the rest takes the placeholder without a request.
        m_failures->addUnsent(missing.size());
        m_done += missing.size();
        reportProgress();
        for (const int i : qAsConst(missingAt))
            results[i] = ListTranslator::failurePlaceholder;
        return results;
    }
    Diagnostics::printLine(Diagnostics::listText(missing));
    const QStringList fresh = baidutrans(missing);
    for (int j = 0; j < missingAt.size(); ++j)
        results[missingAt[j]] = fresh[j];
    return results;
}

void WorkThread::keep(const QString& text, const TranslationOutcome& outcome) {
    if (!outcome.ok())
        return;
    // Committed before the pause that follows: a crash loses at most the text in flight.
    if (!m_memory || !m_memory->store(m_service, targetCode(), text, outcome.translation))
        m_allKept = false;
    reportMemory();
}

QStringList WorkThread::baidutrans(const QStringList& texts) {
    if (m_packed)
        return takePacked(texts);
    ListTranslator translator(*m_client, appid, secretkey, targetCode());
    translator.setPause(m_pause);
    translator.setCancelFlag(&m_stop);
    translator.setMaxChars(ServiceTiers::charsPerQuery(tier));
    translator.setRetryWaits(m_retryWaits);
    QStringList results;
    for (int i = 0; i < texts.size(); ++i)
        results << ListTranslator::failurePlaceholder; // a text left unsent stays "error"
    int told = 0;
    translator.translate(texts, [&](const ListTranslator::TextResult& done) {
        results[done.index] = done.result();
        keep(done.text, done.outcome);
        m_failures->add(done.outcome);
        if (done.retried && done.outcome.ok())
            m_failures->addRetried();
        ++told;
        ++m_done;
        m_requestMsecs += done.requestMsecs;
        reportProgress();
    });
    if (const TranslationOutcome* ended = translator.endedBy()) {
        m_endedBy = ended->errorCode;
        Q_EMIT trigger(
            FailureReport::endLine(m_endedBy, m_memory && m_memory->storing() && m_allKept));
        m_failures->addUnsent(texts.size() - told);
        m_done += texts.size() - told;
        reportProgress();
    }
    return results;
}

QStringList WorkThread::takePacked(const QStringList& texts) {
    QStringList results;
    int unsent = 0;
    for (const QString& text : texts) {
        bool notSent = false;
        const ListTranslator::TextResult done = m_packed->take(m_nextPacked++, &notSent);
        Q_ASSERT(done.text == text);
        results << done.result();
        if (notSent) {
            ++unsent;
            continue;
        }
        keep(done.text, done.outcome);
        m_failures->add(done.outcome);
        if (done.retried && done.outcome.ok())
            m_failures->addRetried();
        ++m_done;
        m_requestMsecs += done.requestMsecs;
        reportProgress();
    }
    if (m_packed->slowed() && !m_slowedTold) {
        m_slowedTold = true;
        Q_EMIT trigger(QCoreApplication::translate(
                           "WorkThread",
                           "翻译服务返回 54003（访问频率受限）：账户的服务版本可能低于所选的版本，"
                           "或服务此刻繁忙。本次运行余下的请求放慢到每秒 %1 次。")
                           .arg(m_packed->rate(), 0, 'g', 3));
    }
    if (const TranslationOutcome* ended = m_packed->endedBy(); ended && m_endedBy.isEmpty()) {
        m_endedBy = ended->errorCode;
        Q_EMIT trigger(
            FailureReport::endLine(m_endedBy, m_memory && m_memory->storing() && m_allKept));
    }
    if (!m_endedBy.isEmpty()) {
        m_failures->addUnsent(unsent);
        m_done += unsent;
        reportProgress();
    }
    return results;
}

void WorkThread::reportProgress() {
    if (m_packed) {
        // At the tier's real rate: what the queries not yet sent will take.
        Q_EMIT progress(m_done, m_total, m_packed->msecsLeft());
        return;
    }
    const qint64 perText = qint64(m_pause.count()) + (m_done > 0 ? m_requestMsecs / m_done : 0);
    Q_EMIT progress(m_done, m_total, qint64(m_total - m_done) * perText);
}
