#include "SecretStore.h"

#include <QTimer>
#include <qt5keychain/keychain.h>

#include <memory>

namespace {

const QString readFailurePrefix = QStringLiteral("无法读取系统密钥环中的 SECRET KEY：");
const QString writeFailurePrefix = QStringLiteral("无法将 SECRET KEY 保存到系统密钥环：");

QString reasonOf(const QKeychain::Job& job) {
    const QString reason = job.errorString().simplified();
    return reason.isEmpty() ? QStringLiteral("未知错误") : reason;
}

} // namespace

SecretStore::SecretStore(QObject* parent)
    : QObject(parent) {}

QString SecretStore::serviceName() {
    return QStringLiteral("docx-translator");
}

QString SecretStore::entryKey() {
    return QStringLiteral("secretkey");
}

void SecretStore::setTimeout(std::chrono::milliseconds timeout) {
    timeout_ = timeout;
}

void SecretStore::read() {
    // Jobs have no parent: deleting one before it finishes would leave the backend calling
    // into freed memory, so each job deletes itself once it has answered.
    auto* job = new QKeychain::ReadPasswordJob(serviceName());
    run(job, readFailurePrefix, [this, job] {
        switch (job->error()) {
        case QKeychain::NoError:
            emit secretRead(job->textData());
            break;
        case QKeychain::EntryNotFound:
            emit secretMissing();
            break;
        default:
            emit failed(readFailurePrefix + reasonOf(*job));
            break;
        }
    });
}

void SecretStore::write(const QString& secret) {
    auto* job = new QKeychain::WritePasswordJob(serviceName());
    job->setTextData(secret);
    run(job, writeFailurePrefix, [this, job] {
        if (job->error() == QKeychain::NoError) {
            emit written();
        } else {
            emit failed(writeFailurePrefix + reasonOf(*job));
        }
    });
}

void SecretStore::run(QKeychain::Job* job, const QString& failurePrefix,
                      std::function<void()> onAnswer) {
    job->setKey(entryKey());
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
    const double seconds = std::chrono::duration<double>(timeout_).count();
    connect(deadline, &QTimer::timeout, this, [this, deadline, answer, failurePrefix, seconds] {
        disconnect(*answer);
        deadline->deleteLater();
        emit failed(failurePrefix + QStringLiteral("系统密钥环在 %1 秒内没有响应").arg(seconds));
    });
    deadline->start(timeout_);
    job->start();
}
