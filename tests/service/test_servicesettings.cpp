// The service settings as read, and as a job uses them; a long paragraph through a whole job.
#include "job/WorkThread.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/FailureSentence.h"
#include "support/JobLines.h"
#include "support/JobRun.h"
#include "support/ServiceSandbox.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// The sandbox and each job get the same pair, so the signatures of the requests can be checked.
const QString appid = QStringLiteral("20240001000031");
const QString secret = QStringLiteral("setup-secret");

// The temporary QSettings is gone at the end of the statement, so the value is stored before a job
// reads it.
void setSetting(const QString& key, const QVariant& value) {
    QSettings(ServiceSettings::organization, ServiceSettings::application).setValue(key, value);
}

} // namespace

class TestServiceSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void settingsDefaults();
    void addressSettings_data();
    void addressSettings();
    void unencryptedNoticeNamesTheAddress();
    void timeoutSetting_data();
    void timeoutSetting();
    void memoryAddressIsNormalised_data();
    void memoryAddressIsNormalised();
    void memorySetting_data();
    void memorySetting();

    void jobRefusesBadServiceAddress_data();
    void jobRefusesBadServiceAddress();
    void jobSaysOncePerRunThatHttpIsUnencrypted();
    void jobLogsRefusedTimeoutAndUsesTheDefault();
    void longParagraphTravelsWholeThroughTheJob();

private:
    // Runs a job on input to its end and returns its messages.
    QStringList runJob(const QString& input);
    QString writeInput(const QString& name, const QStringList& paragraphs);

    // Lives as long as the test object, so whatever init() does not reset carries over from one
    // test to the next.
    ServiceSandbox m_sandbox{appid, secret};
};

// Runs once, before everything else; a failure here keeps all the tests from running. setPath()
// acts on INI-format settings and only on objects created after it, and it needs the folder that
// setUp() prepares.
void TestServiceSettings::initTestCase() {
    QVERIFY(m_sandbox.setUp());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_sandbox.configDir.path());
}

void TestServiceSettings::init() {
    QSettings(ServiceSettings::organization, ServiceSettings::application).clear();
    ServiceSandbox::useService(m_sandbox.service.baseUrl());
    m_sandbox.service.setFault(StandInService::Fault::None);
    m_sandbox.service.clearRequests();
}

// Returns the path of the document, or an empty string when it could not be written.
QString TestServiceSettings::writeInput(const QString& name, const QStringList& paragraphs) {
    QString body;
    for (const QString& text : paragraphs)
        body += DocxBuilder::paragraph(text);
    const QString path = m_sandbox.workDir.filePath(name);
    return DocxBuilder::write(path, body) ? path : QString();
}

// The pause of 1 ms keeps runs of several requests short. With these indexes the tests expect each
// translation to be its source with "[en] " in front.
QStringList TestServiceSettings::runJob(const QString& input) {
    WorkThread job;
    job.setPause(1ms);
    job.appid = appid;
    job.secretkey = secret;
    job.dstindex = 1;
    job.modelindex = 0;
    job.fpath = input;
    return runToEnd(job, std::chrono::seconds(60));
}

void TestServiceSettings::settingsDefaults() {
    QSettings(ServiceSettings::organization, ServiceSettings::application).clear();
    QUrl base;
    QVERIFY(ServiceSettings::readBaseUrl(&base));
    QCOMPARE(base, QUrl(QStringLiteral("https://fanyi-api.baidu.com")));
    QVERIFY(ServiceSettings::unencryptedNotice(base).isEmpty());
    QUrl page;
    QVERIFY(ServiceSettings::readDeveloperPageUrl(&page));
    QCOMPARE(page, QUrl(QStringLiteral("https://fanyi-api.baidu.com/api/trans/product/index")));
    std::chrono::milliseconds timeout{};
    QVERIFY(ServiceSettings::readRequestTimeout(&timeout));
    QCOMPARE(timeout, ServiceSettings::defaultRequestTimeout);
}

// Only http and https addresses with a host are accepted. An empty value counts as unset and gives
// the default, but a faulty one is refused with no fall back to the public service, so a typo
// cannot send texts to a place the user did not choose.
void TestServiceSettings::addressSettings_data() {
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

// One body serves both keys: the key chooses the reader, and an empty expected address means that
// the reader must refuse.
void TestServiceSettings::addressSettings() {
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(QUrl, expected);
    {
        // The block ends the life of this object, so that the readers below find the value stored.
        QSettings settings(ServiceSettings::organization, ServiceSettings::application);
        settings.clear();
        settings.setValue(key, stored);
    }
    const bool base = key == QLatin1String("service/baseUrl");
    QUrl url;
    QString problem;
    const bool usable = base ? succeeded(ServiceSettings::readBaseUrl(&url), &problem)
                             : succeeded(ServiceSettings::readDeveloperPageUrl(&url), &problem);
    // Compared for refused values too: the address must then come back empty, not half parsed.
    QCOMPARE(url, expected);
    QCOMPARE(usable, !expected.isEmpty());
    // A message exists exactly when the value is refused.
    QCOMPARE(problem.isEmpty(), usable);
    if (!usable) {
        // The user learns which key holds which value, and where the file is.
        QVERIFY2(problem.contains(key), qPrintable(problem));
        QVERIFY2(problem.contains(stored.trimmed()), qPrintable(problem));
        QVERIFY2(problem.contains(QStringLiteral("docx-translator.conf")), qPrintable(problem));
    }
    // The value alone says the same.
    QCOMPARE(base ? ServiceSettings::baseUrl() : ServiceSettings::developerPageUrl(), url);
    // The file really is the one under the temporary folder, never the user's own.
    QVERIFY(QSettings(ServiceSettings::organization, ServiceSettings::application)
                .fileName()
                .startsWith(m_sandbox.configDir.path()));
}

// The notice names both the address in use and the key that changes it, and is empty for https,
// which callers take as nothing to say.
void TestServiceSettings::unencryptedNoticeNamesTheAddress() {
    const QUrl plain(QStringLiteral("http://127.0.0.1:8089"));
    const QString notice = ServiceSettings::unencryptedNotice(plain);
    QVERIFY(notice.contains(QStringLiteral("http://127.0.0.1:8089")));
    QVERIFY(notice.contains(QStringLiteral("service/baseUrl")));
    QVERIFY(ServiceSettings::unencryptedNotice(QUrl(QStringLiteral("https://x.test"))).isEmpty());
}

// The range is 1,000 to 600,000 ms with both ends allowed. Anything else is refused and 10,000 is
// used in its place.
void TestServiceSettings::timeoutSetting_data() {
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
    // 2,147,483,648 read into 32 signed bits is -2,147,483,648, and 4,294,967,296 in the next row
    // leaves 0. Both must be refused for their true size, so the range has to be checked before
    // the value is narrowed.
    QTest::newRow("2^31 would wrap negative")
        << QVariant(QStringLiteral("2147483648")) << 10000 << true;
    QTest::newRow("2^32 would wrap to 0")
        << QVariant(QStringLiteral("4294967296")) << 10000 << true;
    QTest::newRow("beyond 64 bits")
        << QVariant(QStringLiteral("99999999999999999999")) << 10000 << true;
    // Refused as a whole, not cut to 1500.
    QTest::newRow("fraction") << QVariant(QStringLiteral("1500.5")) << 10000 << true;
    QTest::newRow("words") << QVariant(QStringLiteral("ten seconds")) << 10000 << true;
}

void TestServiceSettings::timeoutSetting() {
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    QFETCH(bool, refused);
    {
        QSettings settings(ServiceSettings::organization, ServiceSettings::application);
        settings.clear();
        if (stored.isValid())
            settings.setValue(QStringLiteral("service/timeoutMs"), stored);
    }
    std::chrono::milliseconds timeout{};
    QString problem;
    // Unlike an address, a refused time-out gives two results at once: the error and a usable
    // value, the default. The next comparison therefore holds in both cases.
    QCOMPARE(succeeded(ServiceSettings::readRequestTimeout(&timeout), &problem), !refused);
    QCOMPARE(int(timeout.count()), expected);
    QCOMPARE(problem.isEmpty(), !refused);
    if (refused) {
        QVERIFY2(problem.contains(QStringLiteral("service/timeoutMs")), qPrintable(problem));
        QVERIFY2(problem.contains(stored.toString()), qPrintable(problem));
        // The message also tells which time-out is used instead.
        QVERIFY2(problem.contains(QStringLiteral("10000")), qPrintable(problem));
    }
    // The value alone says the same.
    QCOMPARE(ServiceSettings::requestTimeout(), timeout);
}

// Different spellings of one service must give one string: scheme and host in small letters, the
// port always written (443 for https, 80 for http), no slash at the end. A path stays, since it
// can tell two services behind one host apart.
void TestServiceSettings::memoryAddressIsNormalised_data() {
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the default") << "https://fanyi-api.baidu.com"
                                 << "https://fanyi-api.baidu.com:443";
    QTest::newRow("its port written out") << "https://fanyi-api.baidu.com:443/"
                                          << "https://fanyi-api.baidu.com:443";
    QTest::newRow("capitals") << "HTTPS://Fanyi-API.Baidu.com"
                              << "https://fanyi-api.baidu.com:443";
    QTest::newRow("plain http") << "http://127.0.0.1"
                                << "http://127.0.0.1:80";
    QTest::newRow("another port") << "http://127.0.0.1:8765"
                                  << "http://127.0.0.1:8765";
    QTest::newRow("a path") << "https://proxy.example/baidu/"
                            << "https://proxy.example:443/baidu";
    // Leaving these out also keeps a password in the address out of the result.
    QTest::newRow("user, query and fragment are no part of it")
        << "https://me:pw@proxy.example/baidu?x=1#top"
        << "https://proxy.example:443/baidu";
}

void TestServiceSettings::memoryAddressIsNormalised() {
    QFETCH(QString, baseUrl);
    QFETCH(QString, expected);
    QCOMPARE(ServiceSettings::memoryAddress(QUrl(baseUrl)), expected);
}

// Memory is on when the key is unset, but a value that cannot be read turns it off. The refused
// row thus expects the opposite of the default, where a refused time-out gets the default itself.
void TestServiceSettings::memorySetting_data() {
    QTest::addColumn<QVariant>("stored"); // invalid: unset
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("refused");
    QTest::newRow("unset") << QVariant() << true << false;
    QTest::newRow("false") << QVariant(false) << false << false;
    QTest::newRow("true") << QVariant(true) << true << false;
    QTest::newRow("Off") << QVariant(QStringLiteral("Off")) << false << false;
    QTest::newRow("0") << QVariant(0) << false << false;
    QTest::newRow("yes") << QVariant(QStringLiteral("yes")) << true << false;
    QTest::newRow("a typo turns it off") << QVariant(QStringLiteral("flase")) << false << true;
}

void TestServiceSettings::memorySetting() {
    QFETCH(QVariant, stored);
    QFETCH(bool, enabled);
    QFETCH(bool, refused);
    {
        QSettings settings(ServiceSettings::organization, ServiceSettings::application);
        settings.remove(QStringLiteral("memory/enabled"));
        if (stored.isValid())
            settings.setValue(QStringLiteral("memory/enabled"), stored);
    }
    // Starts as the opposite of what is expected, so a reader that leaves it untouched fails the
    // comparison.
    bool on = !enabled;
    QString problem;
    QCOMPARE(succeeded(ServiceSettings::readMemoryEnabled(&on), &problem), !refused);
    QCOMPARE(on, enabled);
    QCOMPARE(problem.isEmpty(), !refused);
    if (refused)
        QVERIFY2(problem.contains(QStringLiteral("memory/enabled")), qPrintable(problem));
    QSettings(ServiceSettings::organization, ServiceSettings::application)
        .remove(QStringLiteral("memory/enabled"));
}

void TestServiceSettings::jobRefusesBadServiceAddress_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("scheme typo") << QStringLiteral("htp://127.0.0.1:%1");
    QTest::newRow("no host") << QStringLiteral("http://:%1");
    QTest::newRow("garbage") << QStringLiteral("127.0.0.1 %1");
}

void TestServiceSettings::jobRefusesBadServiceAddress() {
    QFETCH(QString, stored);
    stored = stored.arg(m_sandbox.service.baseUrl().port());
    setSetting(QStringLiteral("service/baseUrl"), stored);
    const QString input = writeInput(QStringLiteral("refused.docx"), {QStringLiteral("secret")});

    const QStringList messages = runJob(input);

    const QString refusal = JobLines::ending(messages);
    QVERIFY2(refusal.contains(QStringLiteral("service/baseUrl")), qPrintable(refusal));
    QVERIFY2(refusal.contains(stored), qPrintable(refusal));
    // The key appears in a single message, so the refusal is not also logged along the way.
    QCOMPARE(messages.filter(QStringLiteral("service/baseUrl")).size(), 1);
    // The job must stop before sending anything and before creating an output document.
    QVERIFY(m_sandbox.service.requests().isEmpty());
    QVERIFY(!QFile::exists(QStringLiteral("translated-refused.docx")));
}

void TestServiceSettings::jobSaysOncePerRunThatHttpIsUnencrypted() {
    // Three paragraphs, two of 3,000 bytes: three batches, three requests.
    const QString input = writeInput(
        QStringLiteral("plain.docx"),
        {QString(1000, QChar(0x4E00)), QString(1000, QChar(0x4E8C)), QStringLiteral("c")});
    const QString notice = ServiceSettings::unencryptedNotice(m_sandbox.service.baseUrl());
    QVERIFY(!notice.isEmpty());

    // Two runs in one process tell once per run from once per process: a flag kept between jobs
    // would leave the second run without the notice.
    for (int run = 0; run < 2; ++run) {
        QVERIFY(m_sandbox.forgetMemory()); // each run sends every paragraph
        const QStringList messages = runJob(input);
        QCOMPARE(messages.count(notice), 1);
        // Before the first batch is sent.
        const QStringList progress = JobLines::progress(messages);
        QVERIFY(!progress.isEmpty());
        QVERIFY(messages.indexOf(notice) < messages.indexOf(progress.first()));
        QCOMPARE(JobLines::ending(messages), QStringLiteral("ok"));
    }
    // Three requests in each of the two runs. Fewer would mean that the memory answered some
    // paragraphs or that batches were merged.
    QCOMPARE(m_sandbox.service.requests().size(), 6);
}

// A refused time-out does not end the job as a refused address does: the job logs the problem,
// goes on with the default and ends with "ok".
void TestServiceSettings::jobLogsRefusedTimeoutAndUsesTheDefault() {
    // 2^32 ms: read as a 32-bit number, a time-out of 0.
    setSetting(QStringLiteral("service/timeoutMs"), QStringLiteral("4294967296"));
    // Read here first to get the exact message, which the job must then log once, word for word.
    QString problem;
    std::chrono::milliseconds timeout{};
    QVERIFY(!succeeded(ServiceSettings::readRequestTimeout(&timeout), &problem));
    QVERIFY(problem.contains(QStringLiteral("4294967296")));
    // A reply after 1.5 s: within the default 10 s.
    m_sandbox.service.setDelay(1500);
    // The fault is queued for a single request, the only one this document needs.
    m_sandbox.service.queueFaults({StandInService::Fault::Delay});
    const QString input = writeInput(QStringLiteral("timeout.docx"), {QStringLiteral("slow")});

    const QStringList messages = runJob(input);

    QCOMPARE(messages.count(problem), 1);
    QCOMPARE(messages.last(), QStringLiteral("ok"));
    QCOMPARE(DocxBuilder::paragraphTexts(QStringLiteral("translated-timeout.docx")),
             QStringList{QStringLiteral("[en] slow")});
}

// The sentence has 29 characters, so 34 of them make a piece of 986 and a 35th would pass 1,000.
// The 150 sentences give four such pieces and one of 14 sentences, 406 characters. With the
// request for the short paragraph that makes six. The signs &, =, + and % are there because they
// have a meaning of their own in a query string or form: unless encoded, they would change the
// text received.
void TestServiceSettings::longParagraphTravelsWholeThroughTheJob() {
    const QString sentence = QStringLiteral("机器翻译的质量取决于上下文，Q&A = 问答 + 50%。");
    const QString longText = sentence.repeated(150);
    // Makes sure the text is beyond the job's own limit, so that it takes the path for long
    // paragraphs even if max_len is raised.
    QVERIFY(longText.toUtf8().size() > WorkThread::max_len);
    const QString input =
        writeInput(QStringLiteral("long.docx"), {QStringLiteral("short"), longText});

    const QStringList messages = runJob(input);

    QCOMPARE(messages.last(), QStringLiteral("ok"));
    // In pieces of whole sentences within 1,000 characters, each signed; a piece of 986
    // characters is about 9 KB encoded and goes as a form. The translations join as one.
    const auto sent = m_sandbox.service.requests();
    // Checked before the list is indexed; the short paragraph comes first, then the pieces in
    // order.
    QCOMPARE(sent.size(), 6);
    QCOMPARE(sent[0].method, QByteArray("GET"));
    QString whole, translated;
    for (int i = 1; i < sent.size(); ++i) {
        QVERIFY(sent[i].q.size() <= 1000);
        QVERIFY(sent[i].q.endsWith(sentence));
        QVERIFY(sent[i].signatureValid);
        // Requests 1 to 4 are the long pieces and go as POST; the last, with 406 characters, is
        // short enough for GET.
        QCOMPARE(sent[i].method, QByteArray(i < 5 ? "POST" : "GET"));
        whole += sent[i].q;
        // Each piece is translated on its own and gets its own "[en] ", so the joined paragraph
        // holds five of them with nothing added between pieces.
        translated += QStringLiteral("[en] ") + sent[i].q;
    }
    // Equal only if no character was lost, doubled or moved where the text was cut.
    QCOMPARE(whole, longText);
    QCOMPARE(DocxBuilder::paragraphTexts(QStringLiteral("translated-long.docx")),
             (QStringList{QStringLiteral("[en] short"), translated}));
}

QTEST_GUILESS_MAIN(TestServiceSettings)
#include "test_servicesettings.moc"
