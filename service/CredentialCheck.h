#pragma once

#include <QString>

class TranslationClient;

// One request for "ok" into "en": accepted unless the reply carries error_code.
class CredentialCheck {
public:
    enum class Result {
        Accepted,
        Rejected,    // the reply carried error_code
        Unreachable, // the request could not be completed or the reply was not JSON
    };
    // When rejected, *errorCode gets the reply's error_code (which value was refused).
    static Result run(TranslationClient& client, const QString& appid, const QString& secretKey,
                      QString* errorCode = nullptr);
};
