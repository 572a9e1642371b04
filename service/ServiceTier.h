#pragma once

#include "files/Failure.h"

#include <QString>
#include <QStringList>

#include <QtGlobal>

// The service's tier as the user states it in the window. Paragraph is one text a query with
// the fixed 2-second pause after each; the others pack texts into multi-line queries and go
// at that tier's own rate.
enum class ServiceTier { Paragraph = 0, Standard = 1, Advanced = 2, Premium = 3 };

namespace ServiceTiers {
// The settings value (service/tier): "paragraph", "standard", "advanced", "premium".
QString settingsValue(ServiceTier tier);
// False, and *tier untouched, for any other value.
bool fromSettingsValue(const QString& value, ServiceTier* tier);
// The most characters one query may carry: 1,000 on the paragraph path and the standard
// tier (the free tier most users have), 6,000 on the others.
int charsPerQuery(ServiceTier tier);
// Queries a second the tier allows; the paragraph path paces by its pause instead.
int queriesPerSecond(ServiceTier tier);
// How far below the tier's rate the run aims: a front end refuses a query that comes early.
constexpr double paceMargin = 0.95;
// How long sending these texts takes at the tier's pace, told to the user before anything is
// paid for. The paragraph path: ceil(characters / 1000) requests a text, 2 s each; a tier: the
// texts (split where longer than a query) packed in order into "\n"-joined queries of at most
// charsPerQuery characters, separators counted, at queriesPerSecond.
qint64 estimatedMsecs(ServiceTier tier, const QStringList& textsAsSent);
// Unicode characters (code points), as the service counts and bills them.
qint64 characters(const QString& text);

// The user's choice, kept in the settings file as service/tier. Unset or empty gives the
// paragraph path; any other value too, and then SettingNotTier, naming the value and the
// settings file.
Result readSetting(ServiceTier* tier);
void writeSetting(ServiceTier tier);
} // namespace ServiceTiers
