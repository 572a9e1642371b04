/*
 * Holds the figures of each service tier, estimates how long a set of texts will take to send, and
 * keeps the user's choice in the settings file. The settings words come from settingsValue alone,
 * which both reading and writing go through. The estimate counts requests at a fixed time each on
 * the paragraph path, and packed queries at the tier's reduced rate otherwise.
 */
#include "service/ServiceTier.h"

#include "service/QueryPacker.h"
#include "service/ServiceSettings.h"

#include <QSettings>

namespace {
const char* const tierKey = "service/tier";
// The paragraph path: a request a text, or a piece of one, and the pause after it.
constexpr qint64 paragraphMsecs = 2000;
constexpr qint64 paragraphChars = 1000;
} // namespace

namespace ServiceTiers {

QString settingsValue(ServiceTier tier) {
    switch (tier) {
    case ServiceTier::Paragraph:
        return QStringLiteral("paragraph");
    case ServiceTier::Standard:
        return QStringLiteral("standard");
    case ServiceTier::Advanced:
        return QStringLiteral("advanced");
    case ServiceTier::Premium:
        return QStringLiteral("premium");
    }
    return QStringLiteral("paragraph");
}

bool fromSettingsValue(const QString& value, ServiceTier* tier) {
    // Compares with settingsValue's own words, so the two directions cannot drift apart; a new
    // tier must be added to this list too. Case matters: "Standard" is not matched.
    for (ServiceTier t : {ServiceTier::Paragraph, ServiceTier::Standard, ServiceTier::Advanced,
                          ServiceTier::Premium}) {
        if (value == settingsValue(t)) {
            *tier = t;
            return true;
        }
    }
    return false;
}

int charsPerQuery(ServiceTier tier) {
    return tier == ServiceTier::Advanced || tier == ServiceTier::Premium ? 6000 : 1000;
}

int queriesPerSecond(ServiceTier tier) {
    switch (tier) {
    case ServiceTier::Advanced:
        return 10;
    case ServiceTier::Premium:
        return 100;
    // Never 0, as estimatedMsecs divides by this.
    default:
        return 1;
    }
}

qint64 characters(const QString& text) {
    qint64 count = 0;
    for (int i = 0; i < text.size(); ++i) {
        // A surrogate pair counts once, a lone surrogate also as one.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

qint64 estimatedMsecs(ServiceTier tier, const QStringList& textsAsSent) {
    if (tier == ServiceTier::Paragraph) {
        // A request a text; a longer one line by line, a longer line a request per 1,000.
        qint64 requests = 0;
        for (const QString& text : textsAsSent) {
            if (characters(text) <= paragraphChars) {
                ++requests;
                continue;
            }
            // One line of 2,500 characters takes 3 requests, so 6,000 ms; two lines of 600 take 2,
            // as lines are not merged here. qMax gives an empty line one request.
            for (const QString& line : text.split(QLatin1Char('\n')))
                requests +=
                    qMax<qint64>(1, (characters(line) + paragraphChars - 1) / paragraphChars);
        }
        return requests * paragraphMsecs;
    }
    QStringList lines;
    // Lines of different texts go into one list, since a query may carry lines of several texts.
    for (const QString& text : textsAsSent)
        lines << text.split(QLatin1Char('\n'));
    QVector<int> pieces;
    const qint64 queries = QueryPacker::pack(lines, charsPerQuery(tier), QueryPacker::maxQueryBytes,
                                             paragraphChars, &pieces)
                               .size();
    // Adding 0.5 rounds to the nearest millisecond: 10 queries at 10 a second give 10000 / 9.5, so
    // 1053.
    return qint64(double(queries) * 1000.0 / (paceMargin * queriesPerSecond(tier)) + 0.5);
}

Result readSetting(ServiceTier* tier) {
    const QSettings settings(ServiceSettings::organization, ServiceSettings::application);
    const QString stored = settings.value(QLatin1String(tierKey)).toString();
    *tier = ServiceTier::Paragraph;
    // fromSettingsValue leaves *tier alone on a mismatch, so the paragraph path set above stands
    // when the value is refused.
    if (stored.trimmed().isEmpty() || fromSettingsValue(stored.trimmed(), tier))
        return {};
    return Failure(Failure::Kind::SettingNotTier,
                   {QLatin1String(tierKey), stored.left(200), settings.fileName()});
}

void writeSetting(ServiceTier tier) {
    // The temporary QSettings is destroyed at the end of this statement, which writes the change
    // out.
    QSettings(ServiceSettings::organization, ServiceSettings::application)
        .setValue(QLatin1String(tierKey), settingsValue(tier));
}

} // namespace ServiceTiers
