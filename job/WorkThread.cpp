#include "job/WorkThread.h"

#include "job/DocumentRun.h"
#include "job/FailureText.h"
#include "memory/SharedMemorySession.h"
#include "memory/TranslationMemory.h"
#include "service/Languages.h"
#include "service/Sender.h"
#include "service/ServiceSettings.h"

#include <QCoreApplication>
#include <QSet>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <future>
#include <optional>

namespace {

// Filed apart from the plain service's entries, under an address no setting can give (a
// fragment): a translation made with the user's term base is not one made without it.
const char* const termBaseSuffix = "#needIntervene=1";

} // namespace

WorkThread::WorkThread(QObject* parent)
    : QThread(parent)
    , m_pause(Sender::defaultPause)
    , m_retryWaits(Sender::defaultRetryWaits) {}

// The thread works on this object's members, so it must have ended before they go; Qt also aborts
// the program when a running QThread is destroyed. The wait has no time limit.
WorkThread::~WorkThread() {
    requestStop();
    wait();
}

void WorkThread::start(Priority priority) {
    // Clearing the flag while a run is still going would undo a stop it has not seen yet.
    if (isRunning())
        return;
    // Cleared before the thread starts and not in run(), so that a requestStop() arriving between
    // the two is not lost.
    m_stop = false;
    QThread::start(priority);
}

void WorkThread::requestStop() {
    m_stop = true;
}

void WorkThread::run() {
    m_savedPath.clear();
    m_kept = 0;

    QUrl service;
    if (const Result read = ServiceSettings::readBaseUrl(&service); !read) {
        Q_EMIT trigger(FailureText::of(read));
        return;
    }
    if (const QString notice = ServiceSettings::unencryptedNotice(service); !notice.isEmpty())
        Q_EMIT trigger(notice);
    std::chrono::milliseconds timeout;
    if (const Result read = ServiceSettings::readRequestTimeout(&timeout); !read)
        Q_EMIT trigger(FailureText::of(read));
    bool memoryOn = true;
    if (const Result read = ServiceSettings::readMemoryEnabled(&memoryOn); !read)
        Q_EMIT trigger(FailureText::of(read));

    const QString target =
        QString::fromLatin1(DST.at(size_t(qBound(0, dstindex, int(DST.size()) - 1))));
    // One sender for the run, on this thread, whose network objects it makes: the pace
    // carries from one document to the next.
    Sender::Setup setup;
    setup.baseUrl = service;
    setup.timeout = timeout;
    setup.appid = appid;
    setup.secretKey = secretkey;
    setup.to = target;
    setup.tier = tier;
    setup.pause = m_pause;
    setup.retryWaits = m_retryWaits;
    setup.refusalLimit = m_refusalLimit;
    setup.stop = &m_stop;
    setup.needIntervene = termBase;
    Sender sender(setup);
    connect(&sender, &Sender::tierMayBeLower, &sender, [this] {
        Q_EMIT trigger(QCoreApplication::translate(
            "WorkThread",
            "翻译服务放慢之后仍返回 54003（访问频率受限）：账户的服务版本可能低于所选的"
            "版本，或另有程序在用同一账户发送。本次运行按服务允许的速度放慢发送。"));
    });
    std::optional<TranslationMemory> memory; // not even opened when turned off
    // The team's, opened and used on this thread; its password is read in the application's
    // thread, whose event loop runs meanwhile.
    std::optional<SharedMemorySession> shared;
    if (memoryOn) {
        memory.emplace();
        shared.emplace(TranslationMemory::defaultFolder());
    }

    RunState state;
    state.sender = &sender;
    state.memory = memory ? &*memory : nullptr;
    state.shared = shared ? &*shared : nullptr;
    state.service = ServiceSettings::memoryAddress(service);
    if (termBase)
        state.service += QLatin1String(termBaseSuffix);
    // Built while the first document opens: the matcher of a large glossary takes a while.
    state.glossaryInUse = glossary.has_value();
    if (glossary && builtGlossaryTarget == target)
        state.glossary = builtGlossary;
    else if (glossary)
        state.glossaryBuilding = std::async(std::launch::async, [entries = *glossary, target] {
            return Glossary::forTarget(entries, target);
        });
    state.target = target;
    state.modelindex = modelindex;
    state.wholeDocument = wholeDocument;
    state.tier = tier;
    state.pause = m_pause;
    state.stop = &m_stop;
    state.keepsTranslations = &m_keepsTranslations;
    state.kept = &m_kept;
    state.say = [this](const QString& line) {
        Q_EMIT trigger(line);
    };
    state.progress = [this](int done, int total, qint64 left) {
        Q_EMIT progress(done, total, left);
    };

    // One credential check, one memory: the documents follow one another as runs of their own.
    const QStringList paths = fpaths.size() > 1 ? fpaths : QStringList{fpath};
    std::vector<std::unique_ptr<DocumentRun>> documents;
    for (const QString& path : paths)
        documents.push_back(std::make_unique<DocumentRun>(path, state));
    if (documents.size() > 1)
        announceRun(documents, state);
    int saved = 0;
    int failed = 0;
    for (size_t i = 0; i < documents.size(); ++i) {
        // A stop ends the document it finds, and no further one starts.
        if (m_stop && i > 0)
            break;
        DocumentRun& document = *documents[i];
        m_kept = 0;
        const DocumentRun::Ended ended = document.run();
        m_keepsTranslations = state.storing();
        const bool kept = state.storing() && document.allKept();
        const QString savedPath = document.savedPath();
        FailureReport failures = document.failureReport();
        const QStringList glossaryLines = document.glossaryReport().lines();
        documents[i].reset(); // the document's pages go now
#ifdef __GLIBC__
        // glibc keeps most of them from the system otherwise.
        malloc_trim(0);
#endif
        if (ended != DocumentRun::Ended::Saved)
            continue;
        m_kept = 0; // in the copy now, not only in the memory
        m_savedPath = savedPath;
        failures.setSuccessesKept(kept);
        for (const QString& line : failures.lines())
            Q_EMIT trigger(line);
        for (const QString& line : glossaryLines)
            Q_EMIT trigger(line);
        ++saved;
        failed += failures.failures();
        Q_EMIT documentSaved(m_savedPath);
        Q_EMIT trigger(QStringLiteral("ok"));
    }
    sender.abort();
    state.awaitGlossary(); // a run stopped before its first document's walk

    m_keepsTranslations = false;
    if (paths.size() > 1)
        Q_EMIT trigger(QCoreApplication::translate(
                           "WorkThread", "%1 个文档中已保存 %2 个的译文；翻译失败的段落共 %3 段。")
                           .arg(paths.size())
                           .arg(saved)
                           .arg(failed));
}

void WorkThread::announceRun(std::vector<std::unique_ptr<DocumentRun>>& documents,
                             RunState& state) {
    state.openMemory();
    state.reportMemory();
    // What a later document shares with an earlier one comes from the memory, once stored.
    const bool storing = state.storing();
    SendPlan plan;
    QSet<QString> sentBefore;
    for (const auto& document : documents) {
        const bool ready = document->prepare();
        if (m_stop)
            return;
        if (!ready)
            continue; // its own turn says why, and sends nothing
        const SendPlan ofDocument = document->plan(sentBefore);
        plan.add(ofDocument);
        if (storing)
            for (const QString& text : ofDocument.sent())
                sentBefore.insert(text);
    }
    state.reportMemory();
    Q_EMIT trigger(plan.line(tier, int(documents.size())));
    state.announced = true;
}
