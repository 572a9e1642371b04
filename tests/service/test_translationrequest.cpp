// The request as a value: its signature, its query and its address.
#include "service/TranslationRequest.h"

#include <QTest>

namespace {

// The account is fixed, so text and salt alone tell two requests apart. The source language is
// left unset, and the queries expected below show that it goes out as "auto".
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
    void publishedExampleSignature();
    void queryAndUrl_data();
    void queryAndUrl();
    void urlJoinsBaseAddress_data();
    void urlJoinsBaseAddress();
    void termBaseFlagFollowsTheSixFieldsUnsigned();
};

void TestTranslationRequest::publishedExampleSignature() {
    // The signature is the MD5, in lowercase hex, of appid, text, salt and secret key joined
    // without separators, here "2015063000000001apple143566028812345678".
    TranslationRequest request = published(QStringLiteral("apple"), 1435660288);
    QCOMPARE(request.sign(), QStringLiteral("f89f9594663708c1605f3d736d01d2d4"));
}

void TestTranslationRequest::queryAndUrl_data() {
    // Expected encodings and signatures come from Python's urllib.parse.quote and hashlib.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");
    // The signature is made over the text as typed, not over its encoded form: "a&b=c" is signed
    // as it stands and sent as "a%26b%3Dc".
    QTest::addColumn<QByteArray>("sign");
    QTest::newRow("plain") << QStringLiteral("apple") << QByteArray("apple")
                           << QByteArray("cc2848cfb83eff432b097f1fb417e0ee");
    QTest::newRow("query delimiters") << QStringLiteral("a&b=c") << QByteArray("a%26b%3Dc")
                                      << QByteArray("d06f398820faebe87e213e93546cd4fa");
    // A space has to become %20. A "+" in its place would be read as a plus sign by a server that
    // decodes percent escapes only.
    QTest::newRow("plus hash percent space")
        << QStringLiteral("1+1 #2 100%") << QByteArray("1%2B1%20%232%20100%25")
        << QByteArray("afdccd51c0e2168ba696e55636999960");
    QTest::newRow("newline") << QStringLiteral("line\nbreak") << QByteArray("line%0Abreak")
                             << QByteArray("8fd2e9915feb9463316d7a7ed237b247");
    // Escapes are made from the UTF-8 bytes, three for each of the two characters.
    QTest::newRow("chinese") << QStringLiteral("中文 text")
                             << QByteArray("%E4%B8%AD%E6%96%87%20text")
                             << QByteArray("4cc5123288055429c4b64b683bac226c");
    QTest::newRow("unreserved kept") << QStringLiteral("~-._") << QByteArray("~-._")
                                     << QByteArray("676875dfaf50d85ba20dd06474ba6455");
    // The percent sign is escaped like any other, so one decoding gives back "%2B" and not "+".
    QTest::newRow("escape lookalike") << QStringLiteral("%2B") << QByteArray("%252B")
                                      << QByteArray("279bb96953903b85118a1f10e42581f4");
}

void TestTranslationRequest::queryAndUrl() {
    QFETCH(QString, text);
    QFETCH(QByteArray, encoded);
    QFETCH(QByteArray, sign);
    const TranslationRequest request = published(text, 32768);
    QCOMPARE(request.sign().toLatin1(), sign);

    // The secret key goes into the signature and must not show up in the query. The order of the
    // parameters is fixed too, since the comparison is byte for byte.
    const QByteArray query =
        "?appid=2015063000000001&q=" + encoded + "&from=auto&to=en&salt=32768&sign=" + sign;
    QCOMPARE(request.queryString(), query);
    const QUrl url = request.url(QUrl(QStringLiteral("https://fanyi-api.baidu.com")));
    // QUrl can normalise what it is given, so the finished address is compared in encoded form to
    // show that the escapes, "%252B" among them, came through it unchanged.
    QCOMPARE(url.toEncoded(), "https://fanyi-api.baidu.com/api/trans/vip/translate" + query);
    QCOMPARE(url.query(QUrl::FullyEncoded).toLatin1(), query.mid(1));
}

void TestTranslationRequest::urlJoinsBaseAddress_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QByteArray>("prefix");
    QTest::newRow("https") << QStringLiteral("https://fanyi-api.baidu.com")
                           << QByteArray("https://fanyi-api.baidu.com/api/trans/vip/translate");
    // The base's own slash must not be doubled where the service path is appended.
    QTest::newRow("trailing slash")
        << QStringLiteral("http://api.fanyi.baidu.com/")
        << QByteArray("http://api.fanyi.baidu.com/api/trans/vip/translate");
    // A path in the base address is kept in front of the service path, so "/proxy" is not replaced
    // by it.
    QTest::newRow("port and path")
        << QStringLiteral("http://127.0.0.1:8080/proxy")
        << QByteArray("http://127.0.0.1:8080/proxy/api/trans/vip/translate");
}

void TestTranslationRequest::urlJoinsBaseAddress() {
    QFETCH(QString, base);
    QFETCH(QByteArray, prefix);
    const TranslationRequest request = published(QStringLiteral("apple"), 1435660288);
    // queryString() brings its own question mark, so the prefix ends right at the path.
    QCOMPARE(request.url(QUrl(base)).toEncoded(), prefix + request.queryString());
}

void TestTranslationRequest::termBaseFlagFollowsTheSixFieldsUnsigned() {
    TranslationRequest request = published(QStringLiteral("apple"), 1435660288);
    const QByteArray plain = "?appid=2015063000000001&q=apple&from=auto&to=en&salt=1435660288"
                             "&sign=f89f9594663708c1605f3d736d01d2d4";
    QVERIFY(!request.needIntervene); // off unless asked: the request is the six fields alone
    QCOMPARE(request.queryString(), plain);
    request.needIntervene = true;
    QCOMPARE(request.sign(), QStringLiteral("f89f9594663708c1605f3d736d01d2d4"));
    QCOMPARE(request.queryString(), plain + "&needIntervene=1");
    QCOMPARE(request.formBody(), plain.mid(1) + "&needIntervene=1");
}

QTEST_GUILESS_MAIN(TestTranslationRequest)
#include "test_translationrequest.moc"
