#include "memory/SharedMemoryAddress.h"

#include "service/ServiceSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Seconds a connection may take to be made; the run waits no longer for a server away.
constexpr int connectSeconds = 5;
// Unacknowledged data this long means the server is gone, whatever TCP would wait otherwise.
constexpr int userTimeoutMsecs = 10000;

// A value in libpq's key=value form. The driver turns ';' into the separator, so a value may
// not hold one (parse() refuses such a file name).
QString quoted(QString value) {
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

bool isLocalHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

Outcome<SharedMemoryAddress> SharedMemoryAddress::parse(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // A password typed into the address is never repeated, not even in the refusal.
    const QString shown = url.isValid() ? url.toString(QUrl::RemovePassword) : text.trimmed();
    using Kind = Failure::Kind;
    const auto refuse = [&](Kind why, QStringList details = {}) {
        return Failure(Kind::SharedAddressUnusable, {shown})
            .because(Failure(why, std::move(details)));
    };
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres")))
        return refuse(Kind::SharedAddressNotPostgres);
    if (!url.password().isEmpty())
        return refuse(Kind::SharedAddressHasPassword);
    SharedMemoryAddress a;
    a.m_host = url.host();
    a.m_user = url.userName();
    a.m_port = url.port(5432);
    a.m_database = url.path().mid(1);
    if (a.m_host.isEmpty())
        return refuse(Kind::SharedAddressNoHost);
    if (a.m_user.isEmpty())
        return refuse(Kind::SharedAddressNoUser);
    // libpq reads a database name holding "=" as a whole set of connection options, which
    // could turn TLS off behind the address's back.
    if (a.m_database.isEmpty() || a.m_database.contains(QLatin1Char('/')) ||
        a.m_database.contains(QLatin1Char('=')))
        return refuse(Kind::SharedAddressBadDatabase);
    if (url.hasFragment())
        return refuse(Kind::SharedAddressHasFragment);
    a.m_local = isLocalHost(a.m_host);

    const QUrlQuery query(url);
    for (const auto& item : query.queryItems(QUrl::FullyDecoded)) {
        if (item.first == QLatin1String("sslmode")) {
            a.m_sslMode = item.second;
        } else if (item.first == QLatin1String("sslrootcert")) {
            a.m_rootCert = item.second;
        } else {
            return refuse(Kind::SharedAddressUnknownOption, {item.first});
        }
    }
    static const QStringList modes = {QStringLiteral("disable"), QStringLiteral("prefer"),
                                      QStringLiteral("require"), QStringLiteral("verify-ca"),
                                      QStringLiteral("verify-full")};
    if (a.m_sslMode.isEmpty())
        a.m_sslMode = a.m_local ? QStringLiteral("prefer") : QStringLiteral("verify-full");
    if (!modes.contains(a.m_sslMode))
        return refuse(Kind::SharedAddressBadSslMode, {a.m_sslMode});
    if (!a.m_local && a.m_sslMode != QLatin1String("verify-full"))
        return refuse(Kind::SharedAddressUnverified, {a.m_host, a.m_sslMode});
    if (!a.m_rootCert.isEmpty() &&
        (!QDir::isAbsolutePath(a.m_rootCert) || a.m_rootCert.contains(QLatin1Char(';'))))
        return refuse(Kind::SharedAddressBadRootCert);
    return a;
}

Outcome<std::optional<SharedMemoryAddress>> SharedMemoryAddress::fromSettings() {
    const QString value = QSettings(ServiceSettings::organization, ServiceSettings::application)
                              .value(QLatin1String(setting))
                              .toString()
                              .trimmed();
    if (value.isEmpty())
        return std::optional<SharedMemoryAddress>();
    const Outcome<SharedMemoryAddress> parsed = parse(value);
    if (!parsed)
        return parsed.failure();
    return std::optional<SharedMemoryAddress>(*parsed);
}

QString SharedMemoryAddress::display() const {
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(m_user);
    url.setHost(m_host);
    url.setPort(m_port);
    url.setPath(QLatin1Char('/') + m_database);
    return url.toString();
}

QString SharedMemoryAddress::credentialKey() const {
    return QStringLiteral("memory-server/") + display();
}

QString SharedMemoryAddress::connectOptions() const {
    QStringList options = {
        QStringLiteral("sslmode=") + m_sslMode,
        QStringLiteral("connect_timeout=%1").arg(connectSeconds),
        QStringLiteral("application_name=docx-translator"),
        QStringLiteral("keepalives=1"),
        QStringLiteral("keepalives_idle=5"),
        QStringLiteral("keepalives_interval=2"),
        QStringLiteral("keepalives_count=3"),
        QStringLiteral("tcp_user_timeout=%1").arg(userTimeoutMsecs),
    };
    QString rootCert = m_rootCert;
    if (rootCert.isEmpty() &&
        (m_sslMode == QLatin1String("verify-full") || m_sslMode == QLatin1String("verify-ca"))) {
        // libpq's own default first; without it, the system's certificate authorities, so that
        // a server with a certificate from a public authority needs no file at all.
        const QString own = QDir::home().filePath(QStringLiteral(".postgresql/root.crt"));
        const QString system = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
        if (!QFileInfo::exists(own) && QFileInfo::exists(system))
            rootCert = system;
    }
    if (!rootCert.isEmpty())
        options << QStringLiteral("sslrootcert=") + quoted(rootCert);
    return options.join(QLatin1Char(';'));
}
