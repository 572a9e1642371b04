#include "service/CredentialCheck.h"

#include "service/TranslationClient.h"

#include <atomic>

namespace {
std::atomic<std::chrono::steady_clock::rep> lastSent{0};
} // namespace

std::chrono::steady_clock::time_point CredentialCheck::lastSentAt() {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastSent));
}

CredentialCheck::Result CredentialCheck::run(TranslationClient& client, const QString& appid,
                                             const QString& secretKey, QString* errorCode) {
    // The target the window shows does not matter: any language proves the credentials.
    const TranslationOutcome outcome =
        client.translate(appid, secretKey, QStringLiteral("ok"), QStringLiteral("en"));
    // Its answer's time, not its sending's: the service counted it somewhere in between.
    lastSent = std::chrono::steady_clock::now().time_since_epoch().count();
    switch (outcome.status) {
    case TranslationOutcome::Status::Translated:
    case TranslationOutcome::Status::NoTranslation:
        return Result::Accepted;
    case TranslationOutcome::Status::ServiceError:
        if (errorCode)
            *errorCode = outcome.errorCode;
        return Result::Rejected;
    case TranslationOutcome::Status::NetworkError:
    case TranslationOutcome::Status::Cancelled:
        break;
    }
    return Result::Unreachable;
}
