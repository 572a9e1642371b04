// The request as a value, the reading of reply bodies, the salt range and the settings:
// everything of the client that needs no network.
#include "service/ServiceSettings.h"
#include "service/TranslationClient.h"
#include "service/TranslationOutcome.h"
#include "service/TranslationRequest.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using Status = TranslationOutcome::Status;
Q_DECLARE_METATYPE(TranslationOutcome::Status)

namespace {

TranslationRequest published(const QString& text, quint32 salt) {
    TranslationRequest request;
    request.appid = QStringLiteral("2015063000000001");
    request.text = text;
    request.to = QStringLiteral("en");
    request.salt = salt;
    request.secretKey = QStringLiteral("12345678");
    return request;
}

} // namespace

class TestTranslationRequest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void publishedExampleSignature();
    void queryAndUrl_data();
    void queryAndUrl();
    void urlJoinsBaseAddress_data();
    void urlJoinsBaseAddress();

    void replyBody_data();
    void replyBody();

    void defaultSaltStaysInRange();

    void settingsDefaults();
    void addressSettings_data();
    void addressSettings();
    void unencryptedNoticeNamesTheAddress();
    void timeoutSetting_data();
    void timeoutSetting();

private:
    QTemporaryDir configDir;
};

void TestTranslationRequest::initTestCase() {
    QVERIFY(configDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configDir.path());
}

void TestTranslationRequest::publishedExampleSignature() {
    TranslationRequest request = published(QStringLiteral("apple"), 1435660288);
    QCOMPARE(request.sign(), QStringLiteral("f89f9594663708c1605f3d736d01d2d4"));
}

void TestTranslationRequest::queryAndUrl_data() {
    // Expected encodings and signatures come from Python's urllib.parse.quote and hashlib.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QByteArray>("sign");
    QTest::newRow("plain") << QStringLiteral("apple") << QByteArray("apple")
                           << QByteArray("cc2848cfb83eff432b097f1fb417e0ee");
    QTest::newRow("query delimiters") << QStringLiteral("a&b=c") << QByteArray("a%26b%3Dc")
                                      << QByteArray("d06f398820faebe87e213e93546cd4fa");
    QTest::newRow("plus hash percent space")
        << QStringLiteral("1+1 #2 100%") << QByteArray("1%2B1%20%232%20100%25")
        << QByteArray("afdccd51c0e2168ba696e55636999960");
    QTest::newRow("newline") << QStringLiteral("line\nbreak") << QByteArray("line%0Abreak")
                             << QByteArray("8fd2e9915feb9463316d7a7ed237b247");
    QTest::newRow("chinese") << QStringLiteral("中文 text")
                             << QByteArray("%E4%B8%AD%E6%96%87%20text")
                             << QByteArray("4cc5123288055429c4b64b683bac226c");
    QTest::newRow("unreserved kept") << QStringLiteral("~-._") << QByteArray("~-._")
                                     << QByteArray("676875dfaf50d85ba20dd06474ba6455");
    QTest::newRow("escape lookalike") << QStringLiteral("%2B") << QByteArray("%252B")
                                      << QByteArray("279bb96953903b85118a1f10e42581f4");
}

void TestTranslationRequest::queryAndUrl() {
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, sign);
    const TranslationRequest request = published(text, 32768);
    QCOMPARE(request.sign().toLatin1(), sign);

    const QByteArray query =
        "?appid=2015063000000001&q=" + encoded + "&from=auto&to=en&salt=32768&sign=" + sign;
    QCOMPARE(request.queryString(), query);
    const QUrl url = request.url(QUrl(QStringLiteral("https://fanyi-api.baidu.com")));
    QCOMPARE(url.toEncoded(), "https://fanyi-api.baidu.com/api/trans/vip/translate" + query);
    QCOMPARE(url.query(QUrl::FullyEncoded).toLatin1(), query.mid(1));
}

void TestTranslationRequest::urlJoinsBaseAddress_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QByteArray>("prefix");
    QTest::newRow("https") << QStringLiteral("https://fanyi-api.baidu.com")
                           << QByteArray("https://fanyi-api.baidu.com/api/trans/vip/translate");
    QTest::newRow("trailing slash")
        << QStringLiteral("http://api.fanyi.baidu.com/")
        << QByteArray("http://api.fanyi.baidu.com/api/trans/vip/translate");
    QTest::newRow("port and path")
        << QStringLiteral("http://127.0.0.1:8080/proxy")
        << QByteArray("http://127.0.0.1:8080/proxy/api/trans/vip/translate");
}

void TestTranslationRequest::urlJoinsBaseAddress() {
    QFETCH(QString, base);
    QFETCH(QByteArray, prefix);
    const TranslationRequest request = published(QStringLiteral("apple"), 1435660288);
    QCOMPARE(request.url(QUrl(base)).toEncoded(), prefix + request.queryString());
}

void TestTranslationRequest::replyBody_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Status>("status");
    QTest::addColumn<QString>("translation");
    QTest::addColumn<QString>("errorCode");

    QTest::newRow("translated")
        << QByteArray(R"({"from":"en","to":"zh","trans_result":[{"src":"apple","dst":"苹果"}]})")
        << Status::Translated << QStringLiteral("苹果") << QString();
    QTest::newRow("first of several")
        << QByteArray(R"({"trans_result":[{"src":"a","dst":"one"},{"src":"b","dst":"two"}]})")
        << Status::Translated << QStringLiteral("one") << QString();
    QTest::newRow("the word error is a translation")
        << QByteArray(R"({"trans_result":[{"src":"error","dst":"error"}]})") << Status::Translated
        << QStringLiteral("error") << QString();
    QTest::newRow("empty dst") << QByteArray(R"({"trans_result":[{"src":"x","dst":""}]})")
                               << Status::Translated << QString() << QString();
    QTest::newRow("error_code text")
        << QByteArray(R"({"error_code":"54003","error_msg":"Invalid Access Limit"})")
        << Status::ServiceError << QString() << QStringLiteral("54003");
    QTest::newRow("error_code number")
        << QByteArray(R"({"error_code":52003,"error_msg":"UNAUTHORIZED USER"})")
        << Status::ServiceError << QString() << QStringLiteral("52003");
    QTest::newRow("error_code beside a translation")
        << QByteArray(
               R"({"error_code":"52001","error_msg":"TIMEOUT","trans_result":[{"dst":"b"}]})")
        << Status::ServiceError << QString() << QStringLiteral("52001");
    QTest::newRow("neither member") << QByteArray(R"({"from":"en","to":"zh"})")
                                    << Status::NoTranslation << QString() << QString();
    QTest::newRow("empty list") << QByteArray(R"({"trans_result":[]})") << Status::NoTranslation
                                << QString() << QString();
    QTest::newRow("not a list") << QByteArray(R"({"trans_result":{"src":"a","dst":"b"}})")
                                << Status::NoTranslation << QString() << QString();
    QTest::newRow("dst a number") << QByteArray(R"({"trans_result":[{"src":"a","dst":42}]})")
                                  << Status::NoTranslation << QString() << QString();
    QTest::newRow("first lacks dst")
        << QByteArray(R"({"trans_result":[{"src":"a"},{"src":"b","dst":"two"}]})")
        << Status::NoTranslation << QString() << QString();
    QTest::newRow("first not an object") << QByteArray(R"({"trans_result":["one"]})")
                                         << Status::NoTranslation << QString() << QString();
    QTest::newRow("html") << QByteArray("<html><body>502 Bad Gateway</body></html>")
                          << Status::NetworkError << QString() << QString();
    QTest::newRow("top-level array")
        << QByteArray(R"([{"dst":"one"}])") << Status::NetworkError << QString() << QString();
    QTest::newRow("empty body") << QByteArray() << Status::NetworkError << QString() << QString();
    QTest::newRow("truncated") << QByteArray(R"({"trans_result":[{"src":"a","dst":"b"})")
                               << Status::NetworkError << QString() << QString();
}

void TestTranslationRequest::replyBody() {
    QFETCH(QByteArray, body);
    QFETCH(Status, status);
    QFETCH(QString, translation);
    QFETCH(QString, errorCode);

    const TranslationOutcome outcome = TranslationOutcome::fromReplyBody(body);
    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.ok(), status == Status::Translated);
    QCOMPARE(outcome.translation, translation);
    QCOMPARE(outcome.errorCode, errorCode);
    // The parsed object is kept whenever one arrived, for the diagnostics.
    QCOMPARE(outcome.reply.isEmpty(), status == Status::NetworkError);
    if (status == Status::ServiceError)
        QVERIFY(!outcome.detail.isEmpty());
}

void TestTranslationRequest::defaultSaltStaysInRange() {
    quint32 lowest = TranslationClient::saltMax;
    quint32 highest = TranslationClient::saltMin;
    for (int i = 0; i < 200000; ++i) {
        const quint32 salt = TranslationClient::defaultSalt();
        lowest = std::min(lowest, salt);
        highest = std::max(highest, salt);
    }
    QVERIFY2(lowest >= 32768, qPrintable(QString::number(lowest)));
    QVERIFY2(highest <= 65536, qPrintable(QString::number(highest)));
}

void TestTranslationRequest::settingsDefaults() {
    QSettings(ServiceSettings::organization, ServiceSettings::application).clear();
    const auto base = ServiceSettings::readBaseUrl();
    QCOMPARE(base.value, QUrl(QStringLiteral("https://fanyi-api.baidu.com")));
    QVERIFY(base.usable());
    QVERIFY(ServiceSettings::unencryptedNotice(base.value).isEmpty());
    const auto page = ServiceSettings::readDeveloperPageUrl();
    QCOMPARE(page.value,
             QUrl(QStringLiteral("https://fanyi-api.baidu.com/api/trans/product/index")));
    QVERIFY(page.usable());
    const auto timeout = ServiceSettings::readRequestTimeout();
    QCOMPARE(timeout.value, ServiceSettings::defaultRequestTimeout);
    QVERIFY(timeout.usable());
}

void TestTranslationRequest::addressSettings_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QUrl>("expected"); // empty when refused
    const QString base = QStringLiteral("service/baseUrl");
    const QString page = QStringLiteral("service/developerPageUrl");
    const QUrl publicService(QStringLiteral("https://fanyi-api.baidu.com"));
    QTest::newRow("plain http honoured") << base << QStringLiteral("http://api.fanyi.baidu.com")
                                         << QUrl(QStringLiteral("http://api.fanyi.baidu.com"));
    QTest::newRow("local port") << base << QStringLiteral("http://127.0.0.1:8089")
                                << QUrl(QStringLiteral("http://127.0.0.1:8089"));
    QTest::newRow("spaces around") << base << QStringLiteral("  https://example.test  ")
                                   << QUrl(QStringLiteral("https://example.test"));
    QTest::newRow("empty is unset") << base << QString(QLatin1String("")) << publicService;
    QTest::newRow("scheme typo") << base << QStringLiteral("htp://fanyi-api.baidu.com") << QUrl();
    QTest::newRow("other scheme") << base << QStringLiteral("ftp://fanyi-api.baidu.com") << QUrl();
    QTest::newRow("local file") << base << QStringLiteral("file:///etc/passwd") << QUrl();
    QTest::newRow("no host") << base << QStringLiteral("https://") << QUrl();
    QTest::newRow("not an address") << base << QStringLiteral("fanyi api") << QUrl();
    QTest::newRow("host without scheme") << base << QStringLiteral("fanyi-api.baidu.com") << QUrl();
    QTest::newRow("comma in the host") << base << QStringLiteral("http://a,b") << QUrl();
    QTest::newRow("page over http") << page << QStringLiteral("http://127.0.0.1/index")
                                    << QUrl(QStringLiteral("http://127.0.0.1/index"));
    QTest::newRow("page garbage") << page << QStringLiteral("javascript:alert(1)") << QUrl();
}

void TestTranslationRequest::addressSettings() {
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QUrl, expected);
    {
        QSettings settings(ServiceSettings::organization, ServiceSettings::application);
        settings.clear();
        settings.setValue(key, stored);
    }
    const auto read = key == QLatin1String("service/baseUrl")
                          ? ServiceSettings::readBaseUrl()
                          : ServiceSettings::readDeveloperPageUrl();
    QCOMPARE(read.value, expected);
    QCOMPARE(read.usable(), !expected.isEmpty());
    if (!read.usable()) {
        // The user learns which key holds which value, and where the file is.
        QVERIFY2(read.problem.contains(key), qPrintable(read.problem));
        QVERIFY2(read.problem.contains(stored.trimmed()), qPrintable(read.problem));
        QVERIFY2(read.problem.contains(QStringLiteral("docx-translator.conf")),
                 qPrintable(read.problem));
    }
    // The file really is the one under the temporary folder, never the user's own.
    QVERIFY(QSettings(ServiceSettings::organization, ServiceSettings::application)
                .fileName()
                .startsWith(configDir.path()));
}

void TestTranslationRequest::unencryptedNoticeNamesTheAddress() {
    const QUrl plain(QStringLiteral("http://127.0.0.1:8089"));
    const QString notice = ServiceSettings::unencryptedNotice(plain);
    QVERIFY(notice.contains(QStringLiteral("http://127.0.0.1:8089")));
    QVERIFY(notice.contains(QStringLiteral("service/baseUrl")));
    QVERIFY(ServiceSettings::unencryptedNotice(QUrl(QStringLiteral("https://x.test"))).isEmpty());
}

void TestTranslationRequest::timeoutSetting_data() {
    QTest::addColumn<QVariant>("stored"); // invalid: unset
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("refused");
    QTest::newRow("unset") << QVariant() << 10000 << false;
    QTest::newRow("lowest") << QVariant(1000) << 1000 << false;
    QTest::newRow("highest") << QVariant(600000) << 600000 << false;
    QTest::newRow("as text") << QVariant(QStringLiteral("2500")) << 2500 << false;
    QTest::newRow("below") << QVariant(999) << 10000 << true;
    QTest::newRow("above") << QVariant(600001) << 10000 << true;
    QTest::newRow("zero") << QVariant(0) << 10000 << true;
    QTest::newRow("negative") << QVariant(-5) << 10000 << true;
    QTest::newRow("2^31 would wrap negative")
        << QVariant(QStringLiteral("2147483648")) << 10000 << true;
    QTest::newRow("2^32 would wrap to 0")
        << QVariant(QStringLiteral("4294967296")) << 10000 << true;
    QTest::newRow("beyond 64 bits")
        << QVariant(QStringLiteral("99999999999999999999")) << 10000 << true;
    QTest::newRow("fraction") << QVariant(QStringLiteral("1500.5")) << 10000 << true;
    QTest::newRow("words") << QVariant(QStringLiteral("ten seconds")) << 10000 << true;
}

void TestTranslationRequest::timeoutSetting() {
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    QFETCH(bool, refused);
    {
        QSettings settings(ServiceSettings::organization, ServiceSettings::application);
        settings.clear();
        if (stored.isValid())
            settings.setValue(QStringLiteral("service/timeoutMs"), stored);
    }
    const auto timeout = ServiceSettings::readRequestTimeout();
    QCOMPARE(int(timeout.value.count()), expected);
    QCOMPARE(timeout.usable(), !refused);
    if (refused) {
        QVERIFY2(timeout.problem.contains(QStringLiteral("service/timeoutMs")),
                 qPrintable(timeout.problem));
        QVERIFY2(timeout.problem.contains(stored.toString()), qPrintable(timeout.problem));
        QVERIFY2(timeout.problem.contains(QStringLiteral("10000")), qPrintable(timeout.problem));
    }
}

QTEST_GUILESS_MAIN(TestTranslationRequest)
#include "test_translationrequest.moc"
