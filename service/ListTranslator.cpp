#include "service/ListTranslator.h"

#include "service/Diagnostics.h"
#include "service/TranslationClient.h"

#include <QElapsedTimer>

#include <thread>

namespace {

bool repliedWithJson(const TranslationOutcome& outcome) {
    return outcome.status == TranslationOutcome::Status::Translated ||
           outcome.status == TranslationOutcome::Status::ServiceError ||
           outcome.status == TranslationOutcome::Status::NoTranslation;
}

} // namespace

const QString ListTranslator::failurePlaceholder = QStringLiteral("error");

ListTranslator::ListTranslator(TranslationClient& client, QString appid, QString secretKey,
                               QString to)
    : m_client(client)
    , m_appid(std::move(appid))
    , m_secretKey(std::move(secretKey))
    , m_to(std::move(to)) {}

void ListTranslator::setPause(std::chrono::milliseconds pause) {
    m_pause = pause;
}

void ListTranslator::setCancelFlag(const std::atomic_bool* flag) {
    m_cancel = flag;
}

void ListTranslator::setTextDone(
    std::function<void(const TranslationOutcome&, qint64 requestMsecs)> callback) {
    m_textDone = std::move(callback);
}

QStringList ListTranslator::translate(const QStringList& texts) {
    QStringList results;
    results.reserve(texts.size());

    bool cancelled = false;
    for (const QString& text : texts) {
        if (cancelled || (m_cancel && m_cancel->load())) {
            cancelled = true;
            results << failurePlaceholder;
            continue;
        }

        QElapsedTimer clock;
        clock.start();
        const TranslationOutcome outcome = m_client.translate(m_appid, m_secretKey, text, m_to);
        const qint64 requestMsecs = clock.elapsed();

        if (repliedWithJson(outcome))
            Diagnostics::printLine(Diagnostics::objectText(outcome.reply));
        switch (outcome.status) {
        case TranslationOutcome::Status::Translated:
            results << outcome.translation;
            break;
        case TranslationOutcome::Status::ServiceError:
            Diagnostics::printLine("error_code");
            results << failurePlaceholder;
            break;
        case TranslationOutcome::Status::NoTranslation:
            results << failurePlaceholder;
            break;
        case TranslationOutcome::Status::NetworkError:
            Diagnostics::printLine("网络错误");
            results << failurePlaceholder;
            break;
        case TranslationOutcome::Status::Cancelled:
            results << failurePlaceholder;
            break;
        }
        if (m_textDone)
            m_textDone(outcome, requestMsecs);

        cancelled = !pause();
    }

    Diagnostics::printLine("response: " + Diagnostics::listText(results));
    return results;
}

bool ListTranslator::pause() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + m_pause;
    for (;;) {
        if (m_cancel && m_cancel->load())
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(
            std::min<Clock::duration>(end - now, TranslationClient::cancelPollInterval));
    }
}
