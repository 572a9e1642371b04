/*
 * Reads the service address, developer page, time-out and memory switch from the user's QSettings,
 * and shapes an address for the log and for the translation memory. Each reader opens the settings
 * afresh, takes the trimmed text from storedText, counts a blank one as unset, and fills its out
 * parameter whatever the outcome, with a Failure that quotes a refused value. The plain getters
 * call the readers and drop that Failure, so code that has to report a bad setting must call the
 * reader itself.
 */
#include "service/ServiceSettings.h"

#include <QCoreApplication>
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

// The stored text of a key, null when unset. An INI value with a comma reads as a list.
QString storedText(const QSettings& settings, const char* key) {
    const QVariant value = settings.value(QLatin1String(key));
    if (!value.isValid())
        return QString();
    // toString on a list of several strings gives an empty text, which would pass for an unset
    // key; joined again, the value is judged and quoted as a whole.
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

QString quoted(const QString& value) {
    return value.size() > quotedLength ? value.left(quotedLength) + QStringLiteral("…") : value;
}

// Writes *url in each outcome: the fallback for a blank value, the parsed address when accepted,
// an empty URL when refused. The getters rely on this, since they return *url without looking at
// the Result.
Result webAddress(const char* key, const QString& fallback, Failure::Kind refusal, QUrl* url) {
    const QSettings settings(ServiceSettings::organization, ServiceSettings::application);
    const QString stored = storedText(settings, key).trimmed();
    if (stored.isEmpty()) {
        *url = QUrl(fallback);
        return {};
    }
    *url = QUrl(stored, QUrl::StrictMode);
    // StrictMode leaves malformed text invalid where QUrl's default mode would mend it, so a
    // mistyped address is refused here rather than silently altered.
    if (ServiceSettings::isWebAddress(*url))
        return {};
    *url = QUrl();
    return Failure(refusal, {QLatin1String(key), quoted(stored), settings.fileName()});
}

} // namespace

bool ServiceSettings::isWebAddress(const QUrl& url) {
    // QUrl lowercases the scheme as it parses, so "HTTPS" matches too; a host name typed without a
    // scheme has an empty one and fails.
    const bool web =
        url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
    return url.isValid() && web && !url.host().isEmpty();
}

Result ServiceSettings::readBaseUrl(QUrl* url) {
    return webAddress(baseUrlKey, defaultBaseUrl, Failure::Kind::SettingNotServiceAddress, url);
}

Result ServiceSettings::readDeveloperPageUrl(QUrl* url) {
    return webAddress(developerPageUrlKey, defaultDeveloperPageUrl,
                      Failure::Kind::SettingNotDeveloperPage, url);
}

Result ServiceSettings::readRequestTimeout(std::chrono::milliseconds* timeout) {
    const QSettings settings(ServiceSettings::organization, ServiceSettings::application);
    const QString stored = storedText(settings, timeoutKey).trimmed();
    *timeout = defaultRequestTimeout;
    if (stored.isEmpty())
        return {};
    // Read as 64 bits, so that 2^31 and more are refused rather than wrapped.
    bool ok = false;
    const qlonglong msecs = stored.toLongLong(&ok);
    // Both limits are accepted: 1000 and 600000 pass, 999 does not. Text such as "10s" or "1.5"
    // leaves ok false. On refusal *timeout keeps the default set above.
    if (ok && msecs >= minRequestTimeout.count() && msecs <= maxRequestTimeout.count()) {
        *timeout = std::chrono::milliseconds(msecs);
        return {};
    }
    return Failure(Failure::Kind::SettingNotTimeout,
                   {QLatin1String(timeoutKey), quoted(stored),
                    QString::number(minRequestTimeout.count()),
                    QString::number(maxRequestTimeout.count()),
                    QString::number(defaultRequestTimeout.count())});
}

QUrl ServiceSettings::baseUrl() {
    QUrl url;
    (void)readBaseUrl(&url);
    return url;
}

QUrl ServiceSettings::publicBaseUrl() {
    return QUrl(defaultBaseUrl);
}

QUrl ServiceSettings::developerPageUrl() {
    QUrl url;
    (void)readDeveloperPageUrl(&url);
    return url;
}

std::chrono::milliseconds ServiceSettings::requestTimeout() {
    std::chrono::milliseconds timeout;
    (void)readRequestTimeout(&timeout);
    return timeout;
}

QString ServiceSettings::unencryptedNotice(const QUrl& base) {
    if (base.scheme() != QLatin1String("http"))
        return QString();
    // The two-argument arg fills both places in one pass, so a percent escape inside the address,
    // such as %2F, is not taken for the %2 placeholder. User name and password are left out of the
    // log line.
    return QCoreApplication::translate(
               "ServiceSettings",
               "注意：翻译服务地址 %1（设置 %2）使用未加密的 http 连接，原文和 APPID 以明文传输。")
        .arg(base.toString(QUrl::RemoveUserInfo), QLatin1String(baseUrlKey));
}

QString ServiceSettings::memoryAddress(const QUrl& base) {
    const QString scheme = base.scheme().toLower();
    // The port is always written out, so an https address with no port and the same one with 443
    // give one text. A path "/api//" becomes "/api", and "/" becomes empty. Changing this form
    // would make translations already filed under the old text unfindable.
    const int port = base.port(scheme == QLatin1String("https") ? 443 : 80);
    QString path = base.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return scheme + QStringLiteral("://") + base.host(QUrl::FullyEncoded).toLower() +
           QLatin1Char(':') + QString::number(port) + path;
}

Result ServiceSettings::readMemoryEnabled(bool* enabled) {
    const QSettings settings(ServiceSettings::organization, ServiceSettings::application);
    const QString stored = storedText(settings, memoryEnabledKey).trimmed().toLower();
    *enabled = true;
    if (stored.isEmpty())
        return {};
    static const QStringList on = {QStringLiteral("true"), QStringLiteral("1"),
                                   QStringLiteral("yes"), QStringLiteral("on")};
    static const QStringList off = {QStringLiteral("false"), QStringLiteral("0"),
                                    QStringLiteral("no"), QStringLiteral("off")};
    *enabled = on.contains(stored);
    // An unknown word has already set *enabled to false, so only the report remains.
    if (*enabled || off.contains(stored))
        return {};
    // Read again because stored was lowercased for the comparison; the user sees the value as
    // written.
    return Failure(Failure::Kind::SettingNotOnOff,
                   {QLatin1String(memoryEnabledKey), quoted(storedText(settings, memoryEnabledKey)),
                    settings.fileName()});
}

bool ServiceSettings::memoryEnabled() {
    bool enabled = true;
    (void)readMemoryEnabled(&enabled);
    return enabled;
}
