/*
 * Runs the team's server beside the local memory and turns connection, password and storage
 * failures into notices rather than errors for the caller. open() comes first: it sets the
 * address, connects and sends what the outbox holds. After that lookup() and storeAll() go by two
 * states, whether an address is set and whether the connection is open. A failed server call
 * closes the connection through lost(), so later lookups return nothing at once and later entries
 * go to the outbox.
 */
#include "memory/SharedMemorySession.h"

#include "ui/SecretStore.h"
#include "ui/StoredCredentials.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <chrono>
#include <memory>

SharedMemorySession::SharedMemorySession(const QString& localFolder)
    : m_outbox(localFolder) {}

Outcome<QString> SharedMemorySession::readPassword(const QString& storeService,
                                                   const SharedMemoryAddress& address) {
    const Failure unreadable(Failure::Kind::SharedPasswordUnreadable, {address.display()});
    // The credential store's jobs share one queue that lives in the application's thread:
    // asked from another thread, they would be deleted there while that queue still holds
    // them. So the read runs in the application's thread, and this one waits for its answer.
    struct Answer {
        QSemaphore done;
        QMutex mutex;
        bool ok = false;
        QString secret;
    };
    // Shared between the waiting caller and the callbacks, because the caller may give up first: a
    // reply that comes after the time-out still writes into a live Answer, not into a stack frame
    // that is gone.
    auto answer = std::make_shared<Answer>();
    const auto ask = [answer, storeService, key = address.credentialKey()] {
        auto* store = new SecretStore(storeService, key);
        const auto settle = [answer, store](bool ok, const QString& secret) {
            {
                QMutexLocker lock(&answer->mutex);
                answer->ok = ok;
                answer->secret = secret;
            }
            // Released after the inner block has let go of the mutex, so the woken waiter finds
            // both fields set and the lock free.
            answer->done.release();
            store->deleteLater();
        };
        QObject::connect(store, &SecretStore::secretRead, store,
                         [settle](const QString& secret) { settle(true, secret); });
        // A missing secret counts as a successful read of an empty password, so open() still tries
        // to connect; a failed read stops it before that.
        QObject::connect(store, &SecretStore::secretMissing, store,
                         [settle] { settle(true, QString()); });
        QObject::connect(store, &SecretStore::failed, store,
                         [settle] { settle(false, QString()); });
        store->read();
    };
    QCoreApplication* app = QCoreApplication::instance();
    const bool here = !app || QThread::currentThread() == app->thread();
    // A plain wait in the application's own thread would block the very event loop the read
    // depends on, so a local loop keeps events running. The semaphore is tried first, so an answer
    // given during ask() itself needs no further event.
    if (here) {
        ask();
        QEventLoop loop;
        while (!answer->done.tryAcquire())
            loop.processEvents(QEventLoop::WaitForMoreEvents);
    } else {
        QMetaObject::invokeMethod(app, ask, Qt::QueuedConnection);
        // The store gives up after its own time-out; an application thread that never gets
        // to the read must not hold the run for ever either.
        const auto limit = SecretStore::defaultTimeout + std::chrono::seconds(5);
        if (!answer->done.tryAcquire(1, int(limit.count())))
            return unreadable;
    }
    QMutexLocker lock(&answer->mutex);
    if (!answer->ok)
        return unreadable;
    return answer->secret;
}

void SharedMemorySession::open() {
    using Kind = Failure::Kind;
    const auto configured = SharedMemoryAddress::fromSettings();
    if (!configured) {
        // Without an address configured() is false, so storeAll() queues nothing for a setting
        // that could not be used.
        m_address.reset();
        m_notices << Failure(Kind::SharedSettingUnusable).because(configured.failure());
        return;
    }
    // The address stays set even when a later step fails: storeAll() then sees a server that is
    // configured but not reachable, and fills the outbox.
    m_address = *configured;
    if (!m_address)
        return;
    const Outcome<QString> password =
        readPassword(StoredCredentials::configuredStoreService(), *m_address);
    if (!password) {
        m_notices << Failure(Kind::SharedLocalOnly).because(password.failure());
        return;
    }
    const Result opened = m_server.open(*m_address, *password);
    if (!opened) {
        const Failure why = password->isEmpty() && opened.failure().kind == Kind::SharedLoginRefused
                                ? Failure(Kind::SharedNoPassword)
                                : opened.failure();
        m_notices << Failure(Kind::SharedUnavailable, {m_address->display()}).because(why);
        return;
    }
    // The connection stays open for lookups, but the outbox is left as it is, since this user may
    // not store its entries.
    if (!m_server.canStore()) {
        m_notices << Failure(Kind::SharedReadOnly, {m_address->user(), m_address->display()});
        return;
    }
    const Outcome<int> sent = m_outbox.sendTo(m_server);
    if (!sent)
        lost(sent.failure());
    else if (*sent > 0)
        m_notices << Failure(Kind::SharedOutboxSent, {QString::number(*sent)});
}

// Needs m_address to be set, as its callers ensure. Closing the connection makes reachable()
// false, so one loss gives one notice instead of one for each later call.
void SharedMemorySession::lost(const Failure& why) {
    m_server.close();
    m_notices << Failure(Failure::Kind::SharedLost, {m_address->display()}).because(why);
}

QHash<QString, QString> SharedMemorySession::lookup(const MemoryKey& under,
                                                    const QStringList& texts) {
    if (!reachable() || texts.isEmpty() || !under.options.isEmpty())
        return {};
    const auto found = m_server.lookup(under.service, under.target, texts);
    if (!found) {
        lost(found.failure());
        return {};
    }
    return *found;
}

void SharedMemorySession::storeAll(const QVector<TranslationMemory::Entry>& entries) {
    if (!configured() || entries.isEmpty())
        return;
    QVector<SharedMemoryServer::Entry> toServer;
    toServer.reserve(entries.size());
    for (const TranslationMemory::Entry& e : entries)
        if (e.key.options.isEmpty())
            toServer.append({e.key.service, e.key.target, e.key.text, e.translation});
    if (toServer.isEmpty())
        return;
    if (reachable()) {
        // With read-only rights the entries stay in the local memory alone and are not queued
        // either.
        if (!m_server.canStore())
            return;
        const Result stored = m_server.storeAll(toServer);
        if (stored)
            return;
        // Control goes on to the loop below, so the batch that met the failure is queued too.
        lost(stored.failure());
    }
    // Rolled back as a whole: all of them wait.
    for (const SharedMemoryServer::Entry& entry : qAsConst(toServer))
        keepForLater(entry);
}

void SharedMemorySession::keepForLater(const SharedMemoryServer::Entry& entry) {
    if (entry.translation == QLatin1String("error") || entry.translation.isEmpty() ||
        entry.text.isEmpty())
        return;
    const Result kept = m_outbox.add(entry);
    if (kept || m_toldOutbox)
        return;
    // Set once and not cleared here: if 40 entries in a row cannot be kept, each is still tried,
    // but the log gets one notice.
    m_toldOutbox = true;
    m_notices << Failure(Failure::Kind::SharedOutboxUnkept).because(kept.failure());
}
