#pragma once

#include "files/Failure.h"
#include "memory/TmxExchange.h"

#include <QString>
#include <QVector>

// What a TMX export or import did, in the one line the user reads (the memory window, the
// command line).
namespace TmxReport {

QString line(const TmxExchange::Exported& done, const QString& path);
QString line(const TmxExchange::Imported& done, const QString& path);
// Why it failed: each reason, one after the other.
QString reason(const QVector<Failure>& why);

} // namespace TmxReport
