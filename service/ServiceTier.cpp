#include "service/ServiceTier.h"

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
    default:
        return 1;
    }
}

} // namespace ServiceTiers
