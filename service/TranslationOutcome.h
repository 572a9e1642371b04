#pragma once

#include <QJsonObject>
#include <QString>

// What became of one text sent to the service.
struct TranslationOutcome {
    enum class Status {
        Translated,    // reply without error_code and with trans_result[0].dst
        ServiceError,  // reply carried error_code
        NoTranslation, // JSON object without error_code but without a usable dst
        NetworkError,  // no reply, time-out, oversized or non-JSON body, TLS failure
        Cancelled,     // the caller asked to stop while the request was in flight
    };

    Status status = Status::NetworkError;
    QString translation; // the dst, when Translated
    QString errorCode;   // error_code as text, when ServiceError
    QString detail;      // error_msg, or a description of the network failure
    QJsonObject reply;   // the parsed reply, when a JSON object arrived

    bool ok() const { return status == Status::Translated; }

    // Parse a reply body. A body that is not a JSON object gives NetworkError.
    static TranslationOutcome fromReplyBody(const QByteArray& body);
};
