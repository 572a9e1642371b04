/*
 * Sorts a reply body into one of the outcome's states and tells what a failure means for later
 * requests. fromReplyBody() tests in a fixed order: JSON object, then error_code, then a usable
 * translation, and the first test that fails decides the status. The two predicates work on the
 * resulting status and error code alone, and their code lists do not overlap.
 */
#include "service/TranslationOutcome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

namespace {

// error_code is a string in the service's replies, but a number must read the same.
QString asText(const QJsonValue& value) {
    // A number such as 52001 becomes the text "52001", the form in which the code lists below hold
    // it.
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
    case QJsonValue::Bool:
        return value.toVariant().toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QStringLiteral("null");
    }
}

} // namespace

TranslationOutcome TranslationOutcome::fromReplyBody(const QByteArray& body) {
    TranslationOutcome outcome;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // An empty body fails to parse and ends here as well. incomplete stays false, so such an
    // answer is not worth a retry.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        outcome.status = Status::NetworkError;
        outcome.detail = QStringLiteral("reply is not a JSON object");
        return outcome;
    }
    outcome.reply = document.object();

    // The key's presence is enough: it outranks a trans_result in the same reply, and a null value
    // still gives a ServiceError, with the code "null".
    if (outcome.reply.contains(QLatin1String("error_code"))) {
        outcome.status = Status::ServiceError;
        outcome.errorCode = asText(outcome.reply.value(QLatin1String("error_code")));
        const QJsonValue message = outcome.reply.value(QLatin1String("error_msg"));
        outcome.detail = message.isUndefined() ? QString() : asText(message);
        return outcome;
    }

    const QJsonValue results = outcome.reply.value(QLatin1String("trans_result"));
    if (!results.isArray() || results.toArray().isEmpty()) {
        outcome.status = Status::NoTranslation;
        outcome.detail = QStringLiteral("reply has no trans_result list");
        return outcome;
    }
    // If the first element is not an object, toObject() gives an empty one and dst is undefined,
    // which the check below turns into NoTranslation.
    const QJsonValue dst = results.toArray().at(0).toObject().value(QLatin1String("dst"));
    if (!dst.isString()) {
        outcome.status = Status::NoTranslation;
        outcome.detail = QStringLiteral("first trans_result has no text dst");
        return outcome;
    }
    outcome.status = Status::Translated;
    outcome.translation = dst.toString();
    // Not every reply need say it: a translation without it is still one.
    if (const QJsonValue from = outcome.reply.value(QLatin1String("from")); from.isString())
        outcome.from = from.toString();
    return outcome;
}

bool TranslationOutcome::worthRetrying() const {
    static const QStringList codes = {QStringLiteral("52001"), QStringLiteral("52002"),
                                      QStringLiteral("54003"), QStringLiteral("54005")};
    // For a network failure the flag decides: a time-out is tried again, an oversized or
    // unreadable body is not.
    if (status == Status::NetworkError)
        return incomplete;
    return status == Status::ServiceError && codes.contains(errorCode);
}

bool TranslationOutcome::failsEveryLaterRequest() const {
    static const QStringList codes = {QStringLiteral("52003"), QStringLiteral("54001"),
                                      QStringLiteral("54004"), QStringLiteral("58000"),
                                      QStringLiteral("58001"), QStringLiteral("58002"),
                                      QStringLiteral("90107")};
    return status == Status::ServiceError && codes.contains(errorCode);
}
