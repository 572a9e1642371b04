#include "ui/SecretStore.h"

#include "service/Diagnostics.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QTimer>
#include <qt5keychain/keychain.h>

#include <memory>

namespace {

QString readFailurePrefix() {
    return QCoreApplication::translate("SecretStore", "无法读取系统密钥环中的 SECRET KEY：");
}

QString writeFailurePrefix() {
    return QCoreApplication::translate("SecretStore", "无法将 SECRET KEY 保存到系统密钥环：");
}

// The user's words for what went wrong; the store's own text is English and technical.
QString reasonOf(QKeychain::Error error) {
    switch (error) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return QCoreApplication::translate("SecretStore", "系统中没有可用的密钥环服务");
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return QCoreApplication::translate("SecretStore", "系统密钥环拒绝了访问");
    case QKeychain::EntryNotFound:
        return QCoreApplication::translate("SecretStore", "系统密钥环中没有这一项");
    default:
        return QCoreApplication::translate("SecretStore", "系统密钥环出错");
    }
}

// For the diagnostic lines: which operation a job is.
QString operationOf(const QKeychain::Job& job) {
    return qobject_cast<const QKeychain::ReadPasswordJob*>(&job) ? QStringLiteral("read")
                                                                 : QStringLiteral("write");
}

} // namespace

SecretStore::SecretStore(const QString& service, QObject* parent)
    : SecretStore(service, entryKey(), parent) {}

SecretStore::SecretStore(const QString& service, const QString& key, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_key(key) {}

void SecretStore::preload() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // The Secret Service backend loads libsecret by this name; left loaded, its own load is
    // then immediate.
    QLibrary library(QStringLiteral("secret-1"), 0);
    library.load();
#endif
}

QString SecretStore::defaultServiceName() {
    return QStringLiteral("docx-translator");
}

QString SecretStore::entryKey() {
    return QStringLiteral("secretkey");
}

void SecretStore::setTimeout(std::chrono::milliseconds timeout) {
    m_timeout = timeout;
}

void SecretStore::read() {
    // Jobs have no parent: deleting one before it finishes would leave the backend calling
    // into freed memory, so each job deletes itself once it has answered.
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    run(job, readFailurePrefix(), [this, job] {
        switch (job->error()) {
        case QKeychain::NoError:
            Q_EMIT secretRead(job->textData());
            break;
        case QKeychain::EntryNotFound:
            Q_EMIT secretMissing();
            break;
        default:
            fail(readFailurePrefix(), *job);
            break;
        }
    });
}

void SecretStore::write(const QString& secret) {
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setTextData(secret);
    run(job, writeFailurePrefix(), [this, job] {
        if (job->error() == QKeychain::NoError) {
            Q_EMIT written();
        } else {
            fail(writeFailurePrefix(), *job);
        }
    });
}

void SecretStore::fail(const QString& failurePrefix, const QKeychain::Job& job) {
    // The detail helps whoever looks into the failure; it names the operation, never the value.
    const QString detail = job.errorString().simplified();
    Diagnostics::printLine(QStringLiteral("credential store %1 of \"%2\" failed (error %3): %4")
                               .arg(operationOf(job), m_service)
                               .arg(int(job.error()))
                               .arg(detail.isEmpty() ? QStringLiteral("no detail") : detail)
                               .toUtf8());
    Q_EMIT failed(failurePrefix + reasonOf(job.error()));
}

void SecretStore::run(QKeychain::Job* job, const QString& failurePrefix,
                      std::function<void()> onAnswer) {
    job->setKey(m_key);
    job->setInsecureFallback(false);
    job->setAutoDelete(true);

    // The deadline timer is the call's context: whichever of answer and time-out comes first
    // settles the call and cuts the other off.
    auto* deadline = new QTimer(this);
    deadline->setSingleShot(true);
    auto answer = std::make_shared<QMetaObject::Connection>();
    *answer = connect(job, &QKeychain::Job::finished, deadline, [deadline, onAnswer] {
        deadline->stop();
        deadline->deleteLater();
        onAnswer();
    });
    const double seconds = std::chrono::duration<double>(m_timeout).count();
    const QString operation = operationOf(*job);
    connect(deadline, &QTimer::timeout, this,
            [this, deadline, answer, failurePrefix, seconds, operation] {
                disconnect(*answer);
                deadline->deleteLater();
                Diagnostics::printLine(
                    QStringLiteral("credential store %1 of \"%2\": no answer within %3 s")
                        .arg(operation, m_service)
                        .arg(seconds)
                        .toUtf8());
                Q_EMIT failed(failurePrefix + QCoreApplication::translate(
                                                  "SecretStore", "系统密钥环在 %1 秒内没有响应")
                                                  .arg(seconds));
            });
    deadline->start(m_timeout);
    job->start();
}
