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

void ListTranslator::translate(const QStringList& texts, const TextDone& done) {
    QStringList results; // for the diagnostic line only
    results.reserve(texts.size());

    bool cancelled = false;
    for (int index = 0; index < texts.size(); ++index) {
        if (cancelled || (m_cancel && m_cancel->load())) {
            cancelled = true;
            results << failurePlaceholder;
            continue;
        }

        TextResult text;
        text.index = index;
        text.text = texts[index];
        QElapsedTimer clock;
        clock.start();
        text.outcome = m_client.translate(m_appid, m_secretKey, text.text, m_to);
        text.requestMsecs = clock.elapsed();

        const TranslationOutcome& outcome = text.outcome;
        if (repliedWithJson(outcome))
            Diagnostics::printLine(Diagnostics::objectText(outcome.reply));
        switch (outcome.status) {
        case TranslationOutcome::Status::ServiceError:
            Diagnostics::printLine("error_code");
            break;
        case TranslationOutcome::Status::NetworkError:
            Diagnostics::printLine("网络错误");
            break;
        case TranslationOutcome::Status::Translated:
        case TranslationOutcome::Status::NoTranslation:
        case TranslationOutcome::Status::Cancelled:
            break;
        }
        results << text.result();
        if (done)
            done(text);

        cancelled = !pause();
    }

    Diagnostics::printLine("response: " + Diagnostics::listText(results));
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
