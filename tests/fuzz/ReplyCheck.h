#pragma once

#include "service/TranslationOutcome.h"

#include <QJsonArray>
#include <QJsonDocument>

// Parses one reply body as the client does and checks that the outcome agrees with the
// body. Shared by the fuzz target and the regression tests of its findings.
class ReplyCheck {
public:
    // True when the outcome is consistent; otherwise false with what is wrong in *error.
    static bool consistent(const QByteArray& body, QString* error = nullptr) {
        const QString problem = problemOf(body);
        if (error)
            *error = problem;
        return problem.isEmpty();
    }

    // What consistent() reports, as text alone: empty when the outcome is consistent.
    static QString failure(const QByteArray& body) {
        QString error;
        consistent(body, &error);
        return error;
    }

private:
    static QString problemOf(const QByteArray& body) {
        const TranslationOutcome outcome = TranslationOutcome::fromReplyBody(body);
        const bool hasErrorCode = outcome.reply.contains(QLatin1String("error_code"));
        switch (outcome.status) {
        case TranslationOutcome::Status::Translated: {
            const QJsonValue dst = outcome.reply.value(QLatin1String("trans_result"))
                                       .toArray()
                                       .at(0)
                                       .toObject()
                                       .value(QLatin1String("dst"));
            if (hasErrorCode || !dst.isString() || dst.toString() != outcome.translation)
                return QStringLiteral("translated, but not from the first dst");
            return {};
        }
        case TranslationOutcome::Status::ServiceError:
            return hasErrorCode ? QString() : QStringLiteral("a service error without error_code");
        case TranslationOutcome::Status::NoTranslation:
            if (hasErrorCode || !outcome.translation.isEmpty())
                return QStringLiteral("no translation, yet error_code or a translation");
            return {};
        case TranslationOutcome::Status::NetworkError:
            if (!outcome.reply.isEmpty() || QJsonDocument::fromJson(body).isObject())
                return QStringLiteral("a JSON object taken for a network error");
            return {};
        case TranslationOutcome::Status::Cancelled:
            return QStringLiteral("cancelled while parsing");
        }
        return QStringLiteral("unknown status");
    }
};
