#pragma once

#include <QString>
#include <QUrl>

// One signed request of the general text translation API, as a pure value:
// building it touches neither the network nor the random source.
struct TranslationRequest {
    QString appid;
    QString text;
    QString from = QStringLiteral("auto");
    QString to;
    quint32 salt = 0;
    QString secretKey;
    // Asks the service to apply the user's own term base from its console: "&needIntervene=1"
    // after the six fields, outside the signature. Off, the request is the six fields alone.
    bool needIntervene = false;

    // Lowercase hex MD5 of appid + text + salt + secret key, over the unencoded UTF-8 text.
    QString sign() const;
    // "?appid=..&q=..&from=..&to=..&salt=..&sign=.." with every value percent-encoded
    // from UTF-8 (RFC 3986 unreserved characters kept), then "&needIntervene=1" when asked.
    QByteArray queryString() const;
    // base + "/api/trans/vip/translate" + queryString(), encoding preserved exactly.
    QUrl url(const QUrl& base) const;
    // Whether the request goes as a form POST: its encoded query would pass maxGetQueryBytes,
    // and front ends refuse long request lines. Every other request is a GET.
    bool sentAsForm() const;
    // The same six fields as the body of a form POST: queryString() without its "?".
    QByteArray formBody() const;
    // base + "/api/trans/vip/translate", where a form is posted.
    QUrl endpoint(const QUrl& base) const;

    static constexpr int maxGetQueryBytes = 4096;

    static constexpr const char* path = "/api/trans/vip/translate";
};
