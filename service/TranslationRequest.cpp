/*
 * Builds the signed request as bytes. The signature covers the raw text while the query carries it
 * percent-encoded, and url() and formBody() both take their fields from queryString(), so GET and
 * POST send the same ones.
 */
#include "service/TranslationRequest.h"

#include <QCryptographicHash>

namespace {

QByteArray encoded(const QString& value) {
    return value.toUtf8().toPercentEncoding();
}

} // namespace

QString TranslationRequest::sign() const {
    const QByteArray signed_ = (appid + text + QString::number(salt) + secretKey).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(signed_, QCryptographicHash::Md5).toHex());
}

QByteArray TranslationRequest::queryString() const {
    QByteArray query = "?appid=" + encoded(appid) + "&q=" + encoded(text) +
                       "&from=" + encoded(from) + "&to=" + encoded(to) +
                       "&salt=" + QByteArray::number(salt) + "&sign=" + encoded(sign());
    if (needIntervene)
        query += "&needIntervene=1";
    return query;
}

namespace {

QByteArray endpointBytes(const QUrl& base) {
    QByteArray prefix = base.toEncoded(QUrl::RemoveQuery | QUrl::RemoveFragment);
    // Bases with and without a final slash give the same endpoint, without a double slash before
    // the path.
    while (prefix.endsWith('/')) // StripTrailingSlash leaves a lone "/" path in place
        prefix.chop(1);
    return prefix + TranslationRequest::path;
}

} // namespace

QUrl TranslationRequest::url(const QUrl& base) const {
    // Built from encoded bytes so QUrl keeps %2B, %26, %3D, %23 and %25 as they are.
    return QUrl::fromEncoded(endpointBytes(base) + queryString(), QUrl::StrictMode);
}

bool TranslationRequest::sentAsForm() const {
    // Encoded bytes count, not characters: a Chinese character of three UTF-8 bytes takes nine, so
    // 456 of them make 4104 and pass the limit.
    return formBody().size() > maxGetQueryBytes;
}

QByteArray TranslationRequest::formBody() const {
    return queryString().mid(1);
}

QUrl TranslationRequest::endpoint(const QUrl& base) const {
    return QUrl::fromEncoded(endpointBytes(base), QUrl::StrictMode);
}
