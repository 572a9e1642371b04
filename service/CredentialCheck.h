#pragma once

#include <QString>

#include <chrono>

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
    // When the process last had a check answered (or given up), the epoch when never: the
    // service counts it among the queries of the second the job's first request falls in.
    // Safe from any thread.
    static std::chrono::steady_clock::time_point lastSentAt();
};
