#include "service/TranslationReply.h"

#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// What Qt may hold of a reply before it is read: the body is taken as it arrives.
constexpr qint64 readBufferSize = 64 * 1024;

// Qt turns an HTTP status of 4xx or 5xx into an error code, but the service's status is
// not what decides a reply: its body is. Only failures below HTTP count.
bool failedBelowHttp(const QNetworkReply& reply) {
    const bool answered = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    const QNetworkReply::NetworkError error = reply.error();
    const bool statusError = error >= QNetworkReply::ContentAccessDenied &&
                             error != QNetworkReply::ProtocolFailure &&
                             error != QNetworkReply::ProtocolUnknownError;
    return error != QNetworkReply::NoError && !(answered && statusError);
}

TranslationOutcome networkError(const QString& detail) {
    TranslationOutcome outcome;
    outcome.status = TranslationOutcome::Status::NetworkError;
    outcome.detail = detail;
    return outcome;
}

// No answer came at all: worth another try.
TranslationOutcome incomplete(const QString& detail) {
    TranslationOutcome outcome = networkError(detail);
    outcome.incomplete = true;
    return outcome;
}

TranslationOutcome cancelled() {
    TranslationOutcome outcome;
    outcome.status = TranslationOutcome::Status::Cancelled;
    outcome.detail = QStringLiteral("cancelled");
    return outcome;
}

} // namespace

TranslationReply::TranslationReply(QNetworkReply* reply, std::chrono::milliseconds timeout,
                                   qint64 maxSize, QObject* parent)
    : QObject(parent)
    , m_reply(reply)
    , m_timeout(timeout)
    , m_maxSize(maxSize) {
    reply->setReadBufferSize(readBufferSize);
    connect(reply, &QNetworkReply::finished, this, &TranslationReply::settle);
    connect(reply, &QNetworkReply::metaDataChanged, this, &TranslationReply::checkEncoding);
    connect(reply, &QNetworkReply::readyRead, this, &TranslationReply::take);
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64, qint64 total) {
        if (total > m_maxSize)
            stop(Stop::TooLarge);
    });
    // The transfer time-out only measures silence; a reply that drips must end too.
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { stop(Stop::TimedOut); });
    m_deadline.start(timeout);
    checkEncoding();
    if (reply->isFinished())
        QMetaObject::invokeMethod(this, &TranslationReply::settle, Qt::QueuedConnection);
}

TranslationReply::TranslationReply(TranslationOutcome outcome, QObject* parent)
    : QObject(parent) {
    QMetaObject::invokeMethod(
        this, [this, outcome] { finish(outcome); }, Qt::QueuedConnection);
}

TranslationReply::~TranslationReply() {
    if (!m_reply)
        return;
    m_reply->disconnect(this);
    m_reply->abort();
    m_reply->deleteLater(); // may be inside one of its own signals
}

void TranslationReply::abort() {
    if (m_finished)
        return;
    if (!m_reply) {
        finish(cancelled());
        return;
    }
    stop(Stop::Cancelled);
}

// The request asks for the identity encoding, so Qt inflates nothing; a body that comes
// compressed all the same is not a reply this client can read, however small it is.
void TranslationReply::checkEncoding() {
    const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (encoding.isEmpty() || encoding == "identity")
        return;
    m_encoding = encoding;
    stop(Stop::Encoded);
}

void TranslationReply::take() {
    if (m_stop != Stop::None)
        return;
    m_body += m_reply->readAll();
    if (m_body.size() > m_maxSize)
        stop(Stop::TooLarge);
}

void TranslationReply::stop(Stop why) {
    if (m_stop != Stop::None || m_finished)
        return;
    m_stop = why;
    // Aborting emits finished() at once, which settles this reply.
    if (m_reply)
        m_reply->abort();
    if (!m_finished)
        settle();
}

void TranslationReply::settle() {
    if (m_finished)
        return;
    switch (m_stop) {
    case Stop::Cancelled:
        return finish(cancelled());
    case Stop::TimedOut:
        return finish(
            incomplete(QStringLiteral("no complete reply within %1 ms").arg(m_timeout.count())));
    case Stop::TooLarge:
        return finish(networkError(QStringLiteral("reply larger than %1 bytes").arg(m_maxSize)));
    case Stop::Encoded:
        return finish(networkError(
            QStringLiteral("reply body encoded as %1").arg(QString::fromLatin1(m_encoding))));
    case Stop::None:
        break;
    }
    if (!m_reply) // its manager went first
        return finish(cancelled());
    if (m_reply->isOpen()) // closed when Qt's own time-out struck
        m_body += m_reply->readAll();
    if (m_reply->error() == QNetworkReply::OperationCanceledError)
        return finish(incomplete(QStringLiteral("no reply within %1 ms").arg(m_timeout.count())));
    // Named by its code, since errorString() may quote the signed URL.
    if (failedBelowHttp(*m_reply))
        return finish(incomplete(QString::fromLatin1(
            QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(m_reply->error()))));
    if (m_body.size() > m_maxSize)
        return finish(networkError(QStringLiteral("reply larger than %1 bytes").arg(m_maxSize)));
    finish(TranslationOutcome::fromReplyBody(m_body));
}

void TranslationReply::finish(TranslationOutcome outcome) {
    if (m_finished)
        return;
    m_finished = true;
    m_deadline.stop();
    m_outcome = std::move(outcome);
    m_body.clear();
    Q_EMIT finished();
}
