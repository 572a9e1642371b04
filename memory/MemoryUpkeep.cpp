#include "memory/MemoryUpkeep.h"

#include "memory/JournalImport.h"
#include "memory/TranslationMemory.h"
#include "service/ServiceSettings.h"

MemoryUpkeep::MemoryUpkeep(QObject* parent)
    : QObject(parent) {
    qRegisterMetaType<MemoryUpkeep::Notice>();
}

MemoryUpkeep::~MemoryUpkeep() {
    requestStop();
    wait();
}

void MemoryUpkeep::start() {
    if (m_thread)
        return;
    // Off the GUI thread: the files may sit on a slow disk, and an import reads them all.
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->start(QThread::LowestPriority);
}

bool MemoryUpkeep::wait() {
    return !m_thread || m_thread->wait();
}

void MemoryUpkeep::run() {
    const bool enabled = ServiceSettings::memoryEnabled();
    const QString journals = JournalImport::defaultFolder();
    if (!enabled) {
        // Nothing is kept while the memory is off, the old journals included.
        JournalImport::discard(journals);
        return;
    }
    TranslationMemory memory;
    if (!memory.open())
        return; // the next run says why
    // The journals kept no address: theirs is the public service, the only one the previous
    // version could be pointed at without a test set-up. Made-up translations of a stand-in
    // must not become the real service's.
    if (const QUrl service = ServiceSettings::baseUrl(); !service.isEmpty()) {
        const QString address = ServiceSettings::memoryAddress(service);
        const QString publicAddress =
            ServiceSettings::memoryAddress(ServiceSettings::publicBaseUrl());
        if (address == publicAddress)
            JournalImport::importInto(memory, journals, address);
        else if (JournalImport::hasJournals(journals))
            Q_EMIT notice({Failure(Failure::Kind::JournalsLeft,
                                   {journals, ServiceSettings::publicBaseUrl().toString(),
                                    service.toDisplayString(QUrl::RemoveUserInfo)})});
    }
    const auto goOn = [this](int) {
        return !m_stop;
    };
    if (!m_stop)
        memory.removeUnused(TranslationMemory::unusedLifetime, goOn);
    if (!m_stop)
        memory.reclaimSpace(goOn);
}
