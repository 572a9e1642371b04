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
    QString from;        // the source language the service detected (its code), when Translated
    QString errorCode;   // error_code as text, when ServiceError
    QString detail;      // error_msg, or a description of the network failure
    QJsonObject reply;   // the parsed reply, when a JSON object arrived
    // NetworkError only: the request itself could not be completed (no connection, reset,
    // time-out), as opposed to an answer that could not be read.
    bool incomplete = false;

    bool ok() const { return status == Status::Translated; }
    // A moment's failure the service asks its clients to retry, never billed: 52001, 52002,
    // 54003, 54005, or a request that could not be completed.
    bool worthRetrying() const;
    // A property of the account or the request, which every later request of the run would
    // meet the same way: 52003, 54001, 54004, 58000, 58001, 58002, 90107.
    bool failsEveryLaterRequest() const;

    // Parse a reply body. A body that is not a JSON object gives NetworkError.
    static TranslationOutcome fromReplyBody(const QByteArray& body);
};
