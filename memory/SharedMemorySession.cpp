#include "memory/SharedMemorySession.h"

#include "ui/SecretStore.h"
#include "ui/StoredCredentials.h"

#include <QEventLoop>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <chrono>
#include <memory>

namespace {

QString waitsLine() {
    return QCoreApplication::translate(
        "SharedMemorySession", "本次翻译只使用本机的翻译记忆；其间存入的译文在下次连上服务器时"
                               "再存入团队共享的翻译记忆。");
}

} // namespace

SharedMemorySession::SharedMemorySession(const QString& localFolder)
    : m_outbox(localFolder) {}

bool SharedMemorySession::readPassword(const QString& storeService,
                                       const SharedMemoryAddress& address, QString* password,
                                       QString* error) {
    // The credential store's jobs share one queue that lives in the application's thread:
    // asked from another thread, they would be deleted there while that queue still holds
    // them. So the read runs in the application's thread, and this one waits for its answer.
    struct Answer {
        QSemaphore done;
        QMutex mutex;
        bool ok = false;
        QString secret;
    };
    auto answer = std::make_shared<Answer>();
    const auto ask = [answer, storeService, key = address.credentialKey()] {
        auto* store = new SecretStore(storeService, key);
        const auto settle = [answer, store](bool ok, const QString& secret) {
            {
                QMutexLocker lock(&answer->mutex);
                answer->ok = ok;
                answer->secret = secret;
            }
            answer->done.release();
            store->deleteLater();
        };
        QObject::connect(store, &SecretStore::secretRead, store,
                         [settle](const QString& secret) { settle(true, secret); });
        QObject::connect(store, &SecretStore::secretMissing, store,
                         [settle] { settle(true, QString()); });
        QObject::connect(store, &SecretStore::failed, store,
                         [settle] { settle(false, QString()); });
        store->read();
    };
    QCoreApplication* app = QCoreApplication::instance();
    const bool here = !app || QThread::currentThread() == app->thread();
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
        if (!answer->done.tryAcquire(1, int(limit.count()))) {
            *error =
                tr("无法从系统密钥环读取团队共享的翻译记忆 %1 的密码。").arg(address.display());
            return false;
        }
    }
    QMutexLocker lock(&answer->mutex);
    if (!answer->ok) {
        *error = tr("无法从系统密钥环读取团队共享的翻译记忆 %1 的密码。").arg(address.display());
        return false;
    }
    *password = answer->secret;
    return true;
}

void SharedMemorySession::open() {
    QString problem;
    m_address = SharedMemoryAddress::fromSettings(&problem);
    if (!problem.isEmpty()) {
        m_notices << tr("%1。%2").arg(problem, waitsLine());
        return;
    }
    if (!m_address)
        return;
    QString password;
    if (!readPassword(StoredCredentials::configuredStoreService(), *m_address, &password,
                      &problem)) {
        m_notices << problem + waitsLine();
        return;
    }
    if (!m_server.open(*m_address, password)) {
        const QString why =
            password.isEmpty() && m_server.failure() == SharedMemoryServer::Failure::Authentication
                ? tr("系统密钥环中没有它的密码，请在“团队共享的翻译记忆”一栏中输入密码并保存。")
                : m_server.errorString();
        m_notices << tr("团队共享的翻译记忆 %1 暂不可用：%2").arg(m_address->display(), why) +
                         waitsLine();
        return;
    }
    if (!m_server.canStore()) {
        m_notices
            << tr("用户 %1 只能读取团队共享的翻译记忆 %2，本次翻译的译文只存入本机的翻译记忆。")
                   .arg(m_address->user(), m_address->display());
        return;
    }
    const int sent = m_outbox.sendTo(m_server);
    if (sent > 0)
        m_notices << tr("此前未能存入团队共享的翻译记忆的 %1 段译文已存入。").arg(sent);
    else if (sent < 0)
        lost(m_server.errorString());
}

void SharedMemorySession::lost(const QString& detail) {
    m_server.close();
    m_notices
        << tr("与团队共享的翻译记忆 %1 的连接中断（%2）。").arg(m_address->display(), detail) +
               waitsLine();
}

QHash<QString, QString> SharedMemorySession::lookup(const MemoryKey& under,
                                                    const QStringList& texts) {
    if (!reachable() || texts.isEmpty() || !under.options.isEmpty())
        return {};
    auto found = m_server.lookup(under.service, under.target, texts);
    if (!found) {
        lost(m_server.errorString());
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
        if (!m_server.canStore())
            return;
        if (m_server.storeAll(toServer))
            return;
        lost(m_server.errorString());
    }
    // Rolled back as a whole: all of them wait.
    for (const SharedMemoryServer::Entry& entry : qAsConst(toServer))
        keepForLater(entry);
}

void SharedMemorySession::keepForLater(const SharedMemoryServer::Entry& entry) {
    if (entry.translation == QLatin1String("error") || entry.translation.isEmpty() ||
        entry.text.isEmpty())
        return;
    if (m_outbox.add(entry) || m_toldOutbox)
        return;
    m_toldOutbox = true;
    m_notices << tr("无法保存待存入团队共享的翻译记忆的译文（%1）；这些译文仍在本机的翻译记忆中。")
                     .arg(m_outbox.errorString());
}
