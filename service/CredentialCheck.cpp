#include "service/CredentialCheck.h"

#include "service/TranslationClient.h"

CredentialCheck::Result CredentialCheck::run(TranslationClient& client, const QString& appid,
                                             const QString& secretKey, QString* errorCode) {
    // The target the window shows does not matter: any language proves the credentials.
    const TranslationOutcome outcome =
        client.translate(appid, secretKey, QStringLiteral("ok"), QStringLiteral("en"));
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
