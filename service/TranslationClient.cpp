/*
 * Carries one text to the service and brings back what became of it. translate() is send() plus a
 * local event loop that waits for the reply to finish, so both share the same checks and the same
 * way of building the request. send() looks at the cancel flag and the base address first and
 * answers a refusal with a reply that already holds its outcome; otherwise the request goes out as
 * GET or POST through the client's one network manager. The setters change state that a later
 * send() reads, so call them before it.
 */
#include "service/TranslationClient.h"

#include "service/ServiceSettings.h"
#include "service/TranslationReply.h"
#include "service/TranslationRequest.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>

#include <limits>
#include <thread>

namespace {

// incomplete keeps its default of false, so worthRetrying() says no even when the status is
// NetworkError.
TranslationOutcome unsent(TranslationOutcome::Status status, const QString& detail) {
    TranslationOutcome outcome;
    outcome.status = status;
    outcome.detail = detail;
    return outcome;
}

} // namespace

TranslationClient::TranslationClient(const QUrl& baseUrl)
    : m_baseUrl(baseUrl)
    , m_salt(&TranslationClient::defaultSalt)
    , m_timeout(ServiceSettings::requestTimeout())
    , m_network(std::make_unique<QNetworkAccessManager>()) {}

TranslationClient::~TranslationClient() = default;

void TranslationClient::setSaltSource(SaltSource source) {
    // An empty function is replaced by the default, since calling an empty std::function in send()
    // would throw.
    m_salt = source ? std::move(source) : SaltSource(&TranslationClient::defaultSalt);
}

void TranslationClient::setTimeout(std::chrono::milliseconds timeout) {
    m_timeout = timeout;
}

void TranslationClient::setCancelFlag(const std::atomic_bool* flag) {
    m_cancel = flag;
}

quint32 TranslationClient::defaultSalt() {
    // The upper end of bounded() is exclusive, so the + 1 lets 65536 itself be drawn.
    return QRandomGenerator::global()->bounded(saltMin, saltMax + 1);
}

TranslationOutcome TranslationClient::translate(const QString& appid, const QString& secretKey,
                                                const QString& text, const QString& to) {
    const std::unique_ptr<TranslationReply> reply = send(appid, secretKey, text, to);
    QEventLoop loop;
    QObject::connect(reply.get(), &TranslationReply::finished, &loop, &QEventLoop::quit);
    QTimer cancelPoll;
    // The lambda borrows reply, which is declared before the timer and the loop and so outlives
    // both.
    QObject::connect(&cancelPoll, &QTimer::timeout, &loop, [this, &reply] {
        if (m_cancel->load())
            reply->abort();
    });
    if (m_cancel)
        cancelPoll.start(cancelPollInterval);
    // A reply that has finished already will not signal again, and the loop would wait forever.
    if (!reply->isFinished())
        loop.exec();
    return reply->outcome();
}

std::unique_ptr<TranslationReply> TranslationClient::send(const QString& appid,
                                                          const QString& secretKey,
                                                          const QString& text, const QString& to) {
    if (m_cancel && m_cancel->load())
        return std::make_unique<TranslationReply>(
            unsent(TranslationOutcome::Status::Cancelled, QStringLiteral("cancelled")));
    // Never a fallback: a refused service address sends the text nowhere.
    if (!ServiceSettings::isWebAddress(m_baseUrl))
        return std::make_unique<TranslationReply>(unsent(
            TranslationOutcome::Status::NetworkError, QStringLiteral("no usable service address")));

    TranslationRequest request;
    request.appid = appid;
    request.text = text;
    request.to = to;
    request.salt = m_salt();
    request.secretKey = secretKey;

    // A GET carries the signed query in its URL; a form POST goes to the bare endpoint with the
    // same fields in its body.
    const bool form = request.sentAsForm();
    QNetworkRequest networkRequest(form ? request.endpoint(m_baseUrl) : request.url(m_baseUrl));
    // Qt takes the time-out as an int of milliseconds, so a longer one is capped instead of
    // wrapping.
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
    QNetworkReply* reply =
        form ? m_network->post(networkRequest, request.formBody()) : m_network->get(networkRequest);
    return std::make_unique<TranslationReply>(reply, m_timeout, maxReplySize);
}

bool TranslationClient::sleepUntil(std::chrono::steady_clock::time_point end,
                                   const std::atomic_bool* cancel) {
    using Clock = std::chrono::steady_clock;
    // The flag is read before the clock, so a stop wins even when end has passed. With 50 ms left
    // the sleeps are about 20, 20 and 10 ms.
    for (;;) {
        if (cancel && cancel->load())
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, cancelPollInterval));
    }
}
