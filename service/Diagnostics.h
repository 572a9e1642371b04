#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

// Diagnostic lines on standard output: flushed one by one, so that they interleave
// correctly with whatever else the process prints. Never given a secret.
namespace Diagnostics {
void printLine(const QByteArray& utf8);
// A list of texts as one compact JSON array, e.g. ["a","b"].
QByteArray listText(const QStringList& texts);
QByteArray objectText(const QJsonObject& object);
} // namespace Diagnostics
