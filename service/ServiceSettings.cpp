/*
 * Reads the service and memory settings, trims what is stored and judges each value before handing
 * it on. The reading functions return false for a refused value and describe it only when given
 * somewhere to write the error; the plain getters call them without one and pass on whatever value
 * they leave. Both addresses go through webAddress, so one test decides what counts as usable. An
 * unset key and a blank one are treated alike and give the default. The helpers that take a URL
 * work on it alone and read no setting.
 */
#include "service/ServiceSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStringList>

namespace {

const char* const baseUrlKey = "service/baseUrl";
const char* const developerPageUrlKey = "service/developerPageUrl";
const char* const timeoutKey = "service/timeoutMs";
const char* const memoryEnabledKey = "memory/enabled";

const QString defaultBaseUrl = QStringLiteral("https://fanyi-api.baidu.com");
const QString defaultDeveloperPageUrl =
    QStringLiteral("https://fanyi-api.baidu.com/api/trans/product/index");

// A stored value is quoted in a problem text; garbage of any length must not flood the log.
constexpr int quotedLength = 200;

QString settingsFile(const QSettings& settings) {
    return QDir::toNativeSeparators(settings.fileName());
}

// The stored text of a key, null when unset. An INI value with a comma reads as a list.
QString storedText(const QSettings& settings, const char* key) {
    const QVariant value = settings.value(QLatin1String(key));
    if (!value.isValid())
        return QString();
    // toString() gives an empty string for a list of several items, so without the join a bad
    // value such as 5,000 would pass for an unset key instead of being refused.
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

QString quoted(const QString& value) {
    return value.size() > quotedLength ? value.left(quotedLength) + QStringLiteral("…") : value;
}

// url must not be null, error may be. refusal needs the places %1, %2 and %3, for the key, the
// stored value and the settings file in that order.
bool webAddress(const char* key, const QString& fallback, const char* refusal, QUrl* url,
                QString* error) {
    const QSettings settings(ServiceSettings::organization, ServiceSettings::application);
    const QString stored = storedText(settings, key).trimmed();
    if (stored.isEmpty()) {
        *url = QUrl(fallback);
        return true;
    }
    *url = QUrl(stored, QUrl::StrictMode);
    // Strict parsing leaves a malformed address invalid instead of mending it, so it fails here
    // rather than turning into an address the user did not type.
    if (ServiceSettings::isWebAddress(*url))
        return true;
    *url = QUrl();
    // refusal is marked with QT_TRANSLATE_NOOP under this context.
    if (error)
        *error = QCoreApplication::translate("ServiceSettings", refusal)
                     .arg(QLatin1String(key), quoted(stored), settingsFile(settings));
    return false;
}

} // namespace

bool ServiceSettings::isWebAddress(const QUrl& url) {
    // QUrl holds a parsed scheme in lower case, so HTTPS in capitals passes too. The host is
    // tested separately because a URL with a scheme and a path but no host can still be valid.
    const bool web =
        url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
    return url.isValid() && web && !url.host().isEmpty();
}

bool ServiceSettings::readBaseUrl(QUrl* url, QString* error) {
    return webAddress(
        baseUrlKey, defaultBaseUrl,
        QT_TRANSLATE_NOOP("ServiceSettings",
                          "设置 %1 的值“%2”不是有效的 http 或 https 网址，没有发送任何请求。"
                          "请在设置文件 %3 中改正或删除这一项。"),
        url, error);
}

bool ServiceSettings::readDeveloperPageUrl(QUrl* url, QString* error) {
    return webAddress(
        developerPageUrlKey, defaultDeveloperPageUrl,
        QT_TRANSLATE_NOOP("ServiceSettings",
                          "设置 %1 的值“%2”不是有效的 http 或 https 网址，没有打开网页。"
                          "请在设置文件 %3 中改正或删除这一项。"),
        url, error);
}

bool ServiceSettings::readRequestTimeout(std::chrono::milliseconds* timeout, QString* error) {
    const QSettings settings(ServiceSettings::organization, ServiceSettings::application);
    const QString stored = storedText(settings, timeoutKey).trimmed();
    *timeout = defaultRequestTimeout;
    if (stored.isEmpty())
        return true;
    // Read as 64 bits, so that 2^31 and more are refused rather than wrapped.
    bool ok = false;
    const qlonglong msecs = stored.toLongLong(&ok);
    // Both ends are included: 1000 and 600000 pass, 999 does not. ok is false for text that is no
    // whole number, such as 10s, and for one too large for 64 bits.
    if (ok && msecs >= minRequestTimeout.count() && msecs <= maxRequestTimeout.count()) {
        *timeout = std::chrono::milliseconds(msecs);
        return true;
    }
    if (error)
        *error = QCoreApplication::translate(
                     "ServiceSettings",
                     "设置 %1 的值“%2”不是 %3 到 %4 之间的毫秒数，改用默认的 %5 毫秒。")
                     .arg(QLatin1String(timeoutKey), quoted(stored))
                     .arg(minRequestTimeout.count())
                     .arg(maxRequestTimeout.count())
                     .arg(defaultRequestTimeout.count());
    return false;
}

QUrl ServiceSettings::baseUrl() {
    QUrl url;
    readBaseUrl(&url);
    return url;
}

QUrl ServiceSettings::publicBaseUrl() {
    return QUrl(defaultBaseUrl);
}

QUrl ServiceSettings::developerPageUrl() {
    QUrl url;
    readDeveloperPageUrl(&url);
    return url;
}

std::chrono::milliseconds ServiceSettings::requestTimeout() {
    // Can stay uninitialised here, because readRequestTimeout stores the default before it looks
    // at the setting.
    std::chrono::milliseconds timeout;
    readRequestTimeout(&timeout);
    return timeout;
}

QString ServiceSettings::unencryptedNotice(const QUrl& base) {
    if (base.scheme() != QLatin1String("http"))
        return QString();
    // A user name or password in the address is removed before it is shown.
    return QCoreApplication::translate(
               "ServiceSettings",
               "注意：翻译服务地址 %1（设置 %2）使用未加密的 http 连接，原文和 APPID 以明文传输。")
        .arg(base.toString(QUrl::RemoveUserInfo), QLatin1String(baseUrlKey));
}

QString ServiceSettings::memoryAddress(const QUrl& base) {
    const QString scheme = base.scheme().toLower();
    // The port is written out even when it is the default, so an https address gives 443 whether
    // or not the user typed it.
    const int port = base.port(scheme == QLatin1String("https") ? 443 : 80);
    QString path = base.path(QUrl::FullyEncoded);
    // A path of /v1// becomes /v1, and a lone / becomes empty, the same as no path. Letter case in
    // the path is kept, unlike in the scheme and host.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return scheme + QStringLiteral("://") + base.host(QUrl::FullyEncoded).toLower() +
           QLatin1Char(':') + QString::number(port) + path;
}

bool ServiceSettings::readMemoryEnabled(bool* enabled, QString* error) {
    const QSettings settings(ServiceSettings::organization, ServiceSettings::application);
    const QString stored = storedText(settings, memoryEnabledKey).trimmed().toLower();
    *enabled = true;
    if (stored.isEmpty())
        return true;
    static const QStringList on = {QStringLiteral("true"), QStringLiteral("1"),
                                   QStringLiteral("yes"), QStringLiteral("on")};
    static const QStringList off = {QStringLiteral("false"), QStringLiteral("0"),
                                    QStringLiteral("no"), QStringLiteral("off")};
    *enabled = on.contains(stored);
    // A word in neither list has already left *enabled false, so the refusal below needs no
    // further assignment.
    if (*enabled || off.contains(stored))
        return true;
    // The value is read anew because stored was lower-cased and the user should see their own
    // spelling. All three texts go into one arg call, so a %3 inside the value is shown as typed,
    // not replaced by the file name.
    if (error)
        *error = QCoreApplication::translate(
                     "ServiceSettings", "设置 %1 的值“%2”不是 true 或 false，本次不使用翻译记忆。"
                                        "请在设置文件 %3 中改正或删除这一项。")
                     .arg(QLatin1String(memoryEnabledKey),
                          quoted(storedText(settings, memoryEnabledKey)), settingsFile(settings));
    return false;
}
