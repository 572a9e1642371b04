#include "job/WorkThread.h"

#include "docx/SaveTarget.h"
#include "docx/TranslationUnits.h"
#include "docx/WordDocument.h"
#include "job/CopyLock.h"
#include "job/FailureReport.h"
#include "job/ParagraphBatcher.h"
#include "job/SendPlan.h"
#include "memory/TranslationMemory.h"
#include "service/Diagnostics.h"
#include "service/Languages.h"
#include "service/ListTranslator.h"
#include "service/PackedTranslator.h"
#include "service/SentText.h"
#include "service/ServiceSettings.h"
#include "service/TranslationClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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
    std::optional<TranslationMemory> memory; // not even opened when turned off
    if (memoryOn)
        memory.emplace();
    m_client = &client;
    m_memory = memory ? &*memory : nullptr;
    m_service = ServiceSettings::memoryAddress(service);
    m_memoryOpened = false;
    m_announced = false;
    m_endedBy.clear();
    m_baseUrl = service;
    m_timeout = timeout;

    // One credential check, one memory: the documents follow one another as runs of their own.
    const QStringList documents = fpaths.size() > 1 ? fpaths : QStringList{fpath};
    if (documents.size() > 1)
        announceRun(documents);
    int saved = 0;
    int failed = 0;
    for (int i = 0; i < documents.size(); ++i) {
        // A stop ends the document it finds, and no further one starts.
        if (m_stop && i > 0)
            break;
        FailureReport failures;
        m_failures = &failures;
        m_fromMemory.clear();
        m_allKept = true;
        m_kept = 0;
        const bool translated = translate_docx(documents[i]);
#ifdef __GLIBC__
        // The document's pages are free now; glibc keeps most of them from the system otherwise.
        malloc_trim(0);
#endif
        if (!translated)
            continue;
        m_kept = 0; // in the copy now, not only in the memory
        failures.setSuccessesKept(memory && memory->storing() && m_allKept);
        for (const QString& line : failures.lines())
            Q_EMIT trigger(line);
        ++saved;
        failed += failures.failures();
        Q_EMIT documentSaved(m_savedPath);
        Q_EMIT trigger(QStringLiteral("ok"));
    }

    m_keepsTranslations = false;
    m_client = nullptr;
    m_failures = nullptr;
    m_memory = nullptr;
    m_fromMemory.clear();
    if (documents.size() > 1)
        Q_EMIT trigger(QCoreApplication::translate(
                           "WorkThread", "%1 个文档中已保存 %2 个的译文；翻译失败的段落共 %3 段。")
                           .arg(documents.size())
                           .arg(saved)
                           .arg(failed));
}

void WorkThread::announceRun(const QStringList& documents) {
    if (m_memory && !m_stop) {
        m_memory->open();
        m_memoryOpened = true;
    }
    reportMemory();
    // What a later document shares with an earlier one comes from the memory, once stored.
    const bool storing = m_memory && m_memory->storing();
    const QString to = targetCode();
    SendPlan plan;
    QSet<QString> sentBefore;
    for (const QString& path : documents) {
        WordDocument document;
        document.setCancelFlag(&m_stop);
        QString error;
        bool opened = false;
        try {
            opened =
                document.open(path, &error) && (!wholeDocument || document.openStories(&error));
        } catch (const std::bad_alloc&) {
        }
        if (m_stop)
            return;
        if (!opened)
            continue; // its own turn says why, and sends nothing
        const TranslationUnits units(document, wholeDocument);
        SendPlan ofDocument;
        QSet<QString> sentHere;
        bool refused = false;
        for (const TranslationUnits::Unit p : units) {
            if (m_stop)
                return;
            if (p.textBytes() > maxParagraphBytes) {
                refused = true;
                break;
            }
            const QString text = SentText::of(p.text());
            if (text.isEmpty())
                continue;
            if (sentBefore.contains(text) ||
                (m_memory && m_memory->find(m_service, to, text).has_value())) {
                ofDocument.addFromMemory();
            } else {
                ofDocument.addSent(text);
                sentHere.insert(text);
            }
        }
        if (refused)
            continue;
        plan.add(ofDocument);
        if (storing)
            sentBefore.unite(sentHere);
    }
    reportMemory();
    Q_EMIT trigger(plan.line(tier, int(documents.size())));
    m_announced = true;
}

bool WorkThread::translate_docx(const QString& path) {
    WordDocument document;
    document.setCancelFlag(&m_stop);
    QString error;
    bool opened = false;
    QStringList missing; // parts the relationships name that the package lacks
    try {
        opened = document.open(path, &error) &&
                 (!wholeDocument || document.openStories(&error, &missing));
    } catch (const std::bad_alloc&) {
        // The document's limits keep this from happening; a machine short of memory may not.
        error = QCoreApplication::translate("WorkThread", "内存不足");
    }
    if (!opened) {
        Q_EMIT trigger(m_stop ? stoppedLine()
                              : QCoreApplication::translate("WorkThread", "无法打开文档 %1：%2")
                                    .arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    for (const QString& part : qAsConst(missing))
        Q_EMIT trigger(
            QCoreApplication::translate("WorkThread", "找不到文档部分 %1，已跳过。").arg(part));

    // The copy must be writable before the first paid request, not found out after the last.
    const QString target = QDir::current().absoluteFilePath(QStringLiteral("translated-") +
                                                            QFileInfo(path).fileName());
    if (QString problem; !SaveTarget::check(target, path, &problem)) {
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
    if (!copyLock.unguardedLine().isEmpty())
        Q_EMIT trigger(copyLock.unguardedLine());

    if (m_memory && !m_stop && !m_memoryOpened) {
        m_memory->open();
        m_memoryOpened = true;
    }
    reportMemory();
    m_keepsTranslations = m_memory && m_memory->storing();
    const QString to = targetCode();
    // The paragraphs are walked twice, first to count those with text, and their texts
    // are read again when batched: nothing is held per paragraph outside a batch (over the
    // whole document, a list of them is).
    const TranslationUnits paragraphs(document, wholeDocument);
    m_total = 0; // the paragraphs to send, not those the memory has
    SendPlan plan;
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
                               .arg(QDir::toNativeSeparators(path))
                               .arg(number)
                               .arg(maxParagraphBytes / (1024 * 1024)));
            return false;
        }
        const QString text = SentText::of(p.text());
        if (text.isEmpty())
            continue;
        if (m_fromMemory.contains(text)) {
            plan.addFromMemory();
        } else if (const auto kept =
                       m_memory ? m_memory->find(m_service, to, text) : std::nullopt) {
            m_fromMemory.insert(text, *kept);
            plan.addFromMemory();
        } else {
            ++m_total;
            plan.addSent(text);
            if (packed)
                toSend << text;
        }
    }
    if (m_memory && !m_stop)
        m_memory->markUsed(m_service, to, m_fromMemory.keys());
    reportMemory();
    if (!m_stop && !m_announced)
        Q_EMIT trigger(plan.line(tier));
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
        const QString text = SentText::of(p.text());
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
    else
        ++m_kept;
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
