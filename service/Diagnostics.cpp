/*
 * Turns lists and objects into compact JSON and writes lines to standard output.
 */
#include "service/Diagnostics.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

void Diagnostics::printLine(const QByteArray& utf8) {
    // Written by length, so a null byte inside does not cut the line short.
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray Diagnostics::listText(const QStringList& texts) {
    return QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact);
}

QByteArray Diagnostics::objectText(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
