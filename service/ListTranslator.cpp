/*
 * Sends the texts of a list in order, on the caller's thread, and hands each finished one to a
 * callback. translate() cuts a text into pieces, send() repeats a piece while a retry may help,
 * and wait() does the sleeping for both, so that the cancel flag can cut it short. Once an answer
 * has ended the list, m_ended stays set, and a later translate() on the same object sends nothing.
 */
#include "service/ListTranslator.h"

#include "service/Diagnostics.h"
#include "service/TextSplitter.h"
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
const QVector<std::chrono::milliseconds> ListTranslator::defaultRetryWaits = {
    std::chrono::seconds(3), std::chrono::seconds(6), std::chrono::seconds(12)};

ListTranslator::ListTranslator(TranslationClient& client, QString appid, QString secretKey,
                               QString to)
    : m_client(client)
    , m_appid(std::move(appid))
    , m_secretKey(std::move(secretKey))
    , m_to(std::move(to)) {}

void ListTranslator::setPause(std::chrono::milliseconds pause) {
    m_pause = pause;
}

// Only the pointer is kept, so the flag must outlive the translations run with it.
void ListTranslator::setCancelFlag(const std::atomic_bool* flag) {
    m_cancel = flag;
}

void ListTranslator::setMaxChars(int maxChars) {
    m_maxChars = maxChars;
}

void ListTranslator::setRetryWaits(const QVector<std::chrono::milliseconds>& waits) {
    m_retryWaits = waits;
}

void ListTranslator::translate(const QStringList& texts, const TextDone& done) {
    QStringList results; // for the diagnostic line only
    results.reserve(texts.size());

    bool cancelled = false;
    for (int index = 0; index < texts.size(); ++index) {
        if (cancelled || m_ended || (m_cancel && m_cancel->load())) {
            // Unsent texts still add a placeholder, so the printed list keeps one entry for each
            // text.
            cancelled = !m_ended;
            results << failurePlaceholder;
            continue;
        }

        TextResult text;
        text.index = index;
        text.text = texts[index];
        const QStringList pieces = TextSplitter::split(text.text, m_maxChars);
        QStringList translations;
        for (int k = 0; k < pieces.size(); ++k) {
            text.outcome = send(pieces[k], &text);
            // One failed piece fails the whole text: if the second of three fails, the third is
            // not sent and the first one's translation is dropped.
            if (!text.outcome.ok())
                break;
            translations << text.outcome.translation;
            // No pause after the last piece, as the one at the end of the outer loop follows it. A
            // stop between pieces must replace the successful outcome, or a half-translated text
            // would pass as whole.
            if (k + 1 < pieces.size() && !pause()) {
                text.outcome = TranslationOutcome{};
                text.outcome.status = TranslationOutcome::Status::Cancelled;
                break;
            }
        }
        if (text.outcome.ok())
            text.outcome.translation = TextSplitter::join(translations);
        results << text.result();
        // Set before done is called, so the callback can already ask endedBy().
        if (text.outcome.failsEveryLaterRequest()) {
            m_ended = true;
            m_endedBy = text.outcome;
        }
        if (done)
            done(text);
        // Nothing more goes out after an ending answer, not even the pause.
        if (!m_ended)
            cancelled = !pause();
    }

    Diagnostics::printLine("response: " + Diagnostics::listText(results));
}

TranslationOutcome ListTranslator::send(const QString& piece, TextResult* text) {
    for (int attempt = 0;; ++attempt) {
        QElapsedTimer clock;
        clock.start();
        const TranslationOutcome outcome = m_client.translate(m_appid, m_secretKey, piece, m_to);
        text->requestMsecs += clock.elapsed();
        ++text->requests;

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
        // With three waits a piece is sent at most four times: attempts 0, 1 and 2 may wait,
        // attempt 3 returns whatever came.
        if (outcome.ok() || !outcome.worthRetrying() || attempt >= m_retryWaits.size())
            return outcome;
        // The wait stands in for the pause; a stop during it ends the text as it failed.
        if (!wait(m_retryWaits[attempt]))
            return outcome;
        text->retried = true;
    }
}

bool ListTranslator::wait(std::chrono::milliseconds duration) {
    return TranslationClient::sleepUntil(std::chrono::steady_clock::now() + duration, m_cancel);
}
