#include "service/TranslationClient.h"

#include "service/ServiceSettings.h"
#include "service/TranslationRequest.h"

#include <QEventLoop>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>

#include <limits>
#include <thread>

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

// Collects one reply's body on a local event loop, aborting it when the total time runs out,
// the body grows past its cap, or the caller cancels.
class ReplyWait {
public:
    enum class Stop { None, TimedOut, TooLarge, Encoded, Cancelled };

    ReplyWait(QNetworkReply& reply, qint64 maxSize, const std::atomic_bool* cancel)
        : m_reply(reply)
        , m_maxSize(maxSize)
        , m_cancel(cancel) {}

    Stop run(std::chrono::milliseconds timeout) {
        QEventLoop loop;
        QObject::connect(&m_reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(&m_reply, &QNetworkReply::metaDataChanged, &loop,
                         [this] { checkEncoding(); });
        QObject::connect(&m_reply, &QNetworkReply::readyRead, &loop, [this] { take(); });
        QObject::connect(&m_reply, &QNetworkReply::downloadProgress, &loop,
                         [this](qint64, qint64 total) {
                             if (total > m_maxSize)
                                 stop(Stop::TooLarge);
                         });

        // The transfer time-out only measures silence; a reply that drips must end too.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, [this] { stop(Stop::TimedOut); });
        deadline.start(timeout);

        QTimer cancelPoll;
        QObject::connect(&cancelPoll, &QTimer::timeout, &loop, [this] {
            if (m_cancel->load())
                stop(Stop::Cancelled);
        });
        if (m_cancel)
            cancelPoll.start(TranslationClient::cancelPollInterval);

        checkEncoding();
        if (m_stop == Stop::None && !m_reply.isFinished())
            loop.exec();
        if (m_stop == Stop::None && m_reply.isOpen()) // closed when Qt's own time-out struck
            take();
        return m_stop;
    }

    const QByteArray& body() const { return m_body; }
    const QByteArray& encoding() const { return m_encoding; }

private:
    // The request asks for the identity encoding, so Qt inflates nothing; a body that comes
    // compressed all the same is not a reply this client can read, however small it is.
    void checkEncoding() {
        const QByteArray encoding = m_reply.rawHeader("Content-Encoding").trimmed().toLower();
        if (encoding.isEmpty() || encoding == "identity")
            return;
        m_encoding = encoding;
        stop(Stop::Encoded);
    }

    void take() {
        m_body += m_reply.readAll();
        if (m_body.size() > m_maxSize)
            stop(Stop::TooLarge);
    }

    void stop(Stop why) {
        if (m_stop != Stop::None)
            return;
        m_stop = why;
        m_reply.abort();
    }

    QNetworkReply& m_reply;
    const qint64 m_maxSize;
    const std::atomic_bool* m_cancel;
    QByteArray m_body;
    QByteArray m_encoding;
    Stop m_stop = Stop::None;
};

} // namespace

TranslationClient::TranslationClient(const QUrl& baseUrl)
    : m_baseUrl(baseUrl)
    , m_salt(&TranslationClient::defaultSalt)
    , m_timeout(ServiceSettings::requestTimeout())
    , m_network(std::make_unique<QNetworkAccessManager>()) {}

TranslationClient::~TranslationClient() = default;

void TranslationClient::setSaltSource(SaltSource source) {
    m_salt = source ? std::move(source) : SaltSource(&TranslationClient::defaultSalt);
}

void TranslationClient::setTimeout(std::chrono::milliseconds timeout) {
    m_timeout = timeout;
}

void TranslationClient::setCancelFlag(const std::atomic_bool* flag) {
    m_cancel = flag;
}

quint32 TranslationClient::defaultSalt() {
    return QRandomGenerator::global()->bounded(saltMin, saltMax + 1);
}

TranslationOutcome TranslationClient::translate(const QString& appid, const QString& secretKey,
                                                const QString& text, const QString& to) {
    if (m_cancel && m_cancel->load())
        return cancelled();
    // Never a fallback: a refused service address sends the text nowhere.
    if (!ServiceSettings::isWebAddress(m_baseUrl))
        return networkError(QStringLiteral("no usable service address"));

    TranslationRequest request;
    request.appid = appid;
    request.text = text;
    request.to = to;
    request.salt = m_salt();
    request.secretKey = secretKey;
    request.needIntervene = m_needIntervene;

    const bool form = request.sentAsForm();
    QNetworkRequest networkRequest(form ? request.endpoint(m_baseUrl) : request.url(m_baseUrl));
    networkRequest.setTransferTimeout(
        int(std::min<qint64>(m_timeout.count(), std::numeric_limits<int>::max())));
    // Setting the header turns off Qt's own gzip and deflate decoding, which inflates a body
    // whole before the size cap can see it: a small compressed reply could fill the memory.
    networkRequest.setRawHeader("Accept-Encoding", "identity");
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);
    if (form)
        networkRequest.setHeader(QNetworkRequest::ContentTypeHeader,
                                 QByteArray("application/x-www-form-urlencoded"));
    const std::unique_ptr<QNetworkReply> reply(
        form ? m_network->post(networkRequest, request.formBody())
             : m_network->get(networkRequest));
    reply->setReadBufferSize(readBufferSize);

    ReplyWait wait(*reply, maxReplySize, m_cancel);
    switch (wait.run(m_timeout)) {
    case ReplyWait::Stop::Cancelled:
        return cancelled();
    case ReplyWait::Stop::TimedOut:
        return incomplete(QStringLiteral("no complete reply within %1 ms").arg(m_timeout.count()));
    case ReplyWait::Stop::TooLarge:
        return networkError(QStringLiteral("reply larger than %1 bytes").arg(maxReplySize));
    case ReplyWait::Stop::Encoded:
        return networkError(
            QStringLiteral("reply body encoded as %1").arg(QString::fromLatin1(wait.encoding())));
    case ReplyWait::Stop::None:
        break;
    }
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return incomplete(QStringLiteral("no reply within %1 ms").arg(m_timeout.count()));
    // Named by its code, since errorString() may quote the signed URL.
    if (failedBelowHttp(*reply))
        return incomplete(QString::fromLatin1(
            QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error())));
    return TranslationOutcome::fromReplyBody(wait.body());
}

bool TranslationClient::sleepUntil(std::chrono::steady_clock::time_point end,
                                   const std::atomic_bool* cancel) {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        if (cancel && cancel->load())
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, cancelPollInterval));
    }
}
