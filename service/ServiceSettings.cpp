#include "service/ServiceSettings.h"

#include <QSettings>

namespace {

const QString defaultBaseUrl = QStringLiteral("https://fanyi-api.baidu.com");
const QString defaultDeveloperPageUrl =
    QStringLiteral("https://fanyi-api.baidu.com/api/trans/product/index");

// A value that is not an http(s) address with a host would make every request fail,
// so the default stands in for it.
QUrl webAddress(const char* key, const QString& fallback) {
    const QSettings settings(ServiceSettings::organization, ServiceSettings::application);
    const QUrl url(settings.value(QLatin1String(key), fallback).toString().trimmed(),
                   QUrl::StrictMode);
    const bool web =
        url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
    if (!url.isValid() || !web || url.host().isEmpty())
        return QUrl(fallback);
    return url;
}

} // namespace

QUrl ServiceSettings::baseUrl() {
    return webAddress("service/baseUrl", defaultBaseUrl);
}

QUrl ServiceSettings::developerPageUrl() {
    return webAddress("service/developerPageUrl", defaultDeveloperPageUrl);
}

std::chrono::milliseconds ServiceSettings::requestTimeout() {
    const QSettings settings(ServiceSettings::organization, ServiceSettings::application);
    bool ok = false;
    const qlonglong msecs = settings.value(QStringLiteral("service/timeoutMs")).toLongLong(&ok);
    return ok && msecs > 0 ? std::chrono::milliseconds(msecs) : defaultRequestTimeout;
}
