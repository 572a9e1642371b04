#pragma once

#include <QString>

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
} // namespace ServiceTiers
