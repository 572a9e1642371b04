// The service settings as the window and the job use them, and a long paragraph through a
// whole job against the stand-in.
#include "job/WorkThread.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/ModalDriver.h"
#include "support/ServiceSandbox.h"
#include "ui/MainWindow.h"

#include <QDesktopServices>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// The sandbox is built with this pair and runJob() hands the same pair to the job, so the requests
// a test expects to succeed carry matching credentials.
const QString appid = QStringLiteral("20240001000031");
const QString secret = QStringLiteral("setup-secret");
const QString idleText = QStringLiteral("选取文件并翻译（目前仅支持docx）");
const QString missingText = QStringLiteral("请输入APPID和SECRET_KEY！\n\n获取方式点击Yes即可知道");
const QStringList schemes = {QStringLiteral("http"), QStringLiteral("https"),
                             QStringLiteral("file"), QStringLiteral("ftp")};

// Writes through a temporary QSettings on the same organization and application that init()
// clears, so a stored value lasts until the next test row at the latest.
void setSetting(const QString& key, const QVariant& value) {
    QSettings(ServiceSettings::organization, ServiceSettings::application).setValue(key, value);
}

} // namespace

// Catches whatever the window would open in a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices finds this slot by the string "open" given in initTestCase(). Renaming it
    // or taking it out of the slots would still compile, but addresses would no longer be caught.
    void open(const QUrl& url) { opened << url; }
};

class TestServiceSetup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void windowRefusesBadServiceAddress_data();
    void windowRefusesBadServiceAddress();
    void windowOpensNoBadDeveloperPage();

    void jobRefusesBadServiceAddress_data();
    void jobRefusesBadServiceAddress();
    void jobSaysOncePerRunThatHttpIsUnencrypted();
    void jobLogsRefusedTimeoutAndUsesTheDefault();
    void longParagraphTravelsWholeThroughTheJob();

private:
    // Runs a job on input to its end and returns its messages.
    QStringList runJob(const QString& input);
    // Returns the path of the written file, or an empty string if it could not be written.
    QString writeInput(const QString& name, const QStringList& paragraphs);

    // Must stay above service: members are initialised in the order of their declaration, and
    // service binds to a member of sandbox.
    ServiceSandbox sandbox{appid, secret};
    StandInService& service = sandbox.service;
    UrlCatcher urls;
};

void TestServiceSetup::initTestCase() {
    QVERIFY(sandbox.setUp());
    for (const QString& scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, &urls, "open");
}

void TestServiceSetup::init() {
    QSettings(ServiceSettings::organization, ServiceSettings::application).clear();
    ServiceSandbox::useService(service.baseUrl());
    service.setFault(StandInService::Fault::None);
    service.clearRequests();
    urls.opened.clear();
}

QString TestServiceSetup::writeInput(const QString& name, const QStringList& paragraphs) {
    QString body;
    for (const QString& text : paragraphs)
        body += DocxBuilder::paragraph(text);
    const QString path = sandbox.workDir.filePath(name);
    return DocxBuilder::write(path, body) ? path : QString();
}

// Sets up the job's public fields as a caller would, starts the thread and spins the event loop
// until it has finished. The messages are gathered in the test's own thread, because the
// connection names this as its context; the list therefore needs no lock.
QStringList TestServiceSetup::runJob(const QString& input) {
    WorkThread job;
    job.setPause(1ms);
    job.appid = appid;
    job.secretkey = secret;
    // Index 1 selects the target language behind the "[en] " prefix that the tests expect in the
    // translated documents.
    job.dstindex = 1;
    job.modelindex = 0;
    job.fpath = input;
    QStringList messages;
    connect(&job, &WorkThread::trigger, this, [&messages](const QString& m) { messages << m; });
    QSignalSpy finished(&job, &QThread::finished);
    job.start();
    if (!finished.wait(60000))
        messages << QStringLiteral("<timed out>");
    QCoreApplication::processEvents(); // deliver the queued messages
    return messages;
}

// The first two rows parse as addresses but have a scheme other than http or https, the third has
// a path and no host, and the last has no scheme at all. The snowman also checks that the box
// quotes text outside ASCII unchanged.
void TestServiceSetup::windowRefusesBadServiceAddress_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("scheme typo") << QStringLiteral("htp://fanyi-api.baidu.com");
    QTest::newRow("other scheme") << QStringLiteral("ftp://fanyi-api.baidu.com");
    QTest::newRow("local file") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("garbage") << QStringLiteral("fanyi api ☃");
}

void TestServiceSetup::windowRefusesBadServiceAddress() {
    QFETCH(QString, stored);
    setSetting(QStringLiteral("service/baseUrl"), stored);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.lineEdit->setText(appid);
    window.lineEdit_2->setText(secret);

    ModalDriver::Box box;
    // The answer is arranged before the click, because a modal box holds up mouseClick() until it
    // is closed; nothing after that line could answer it.
    ModalDriver::answerBox(&box);
    QTest::mouseClick(window.pushButton, Qt::LeftButton);

    QVERIFY(box.seen);
    QCOMPARE(box.title, QStringLiteral("小提示"));
    QVERIFY2(box.text.contains(QStringLiteral("service/baseUrl")), qPrintable(box.text));
    QVERIFY2(box.text.contains(stored), qPrintable(box.text));
    // A single button makes this a notice: the user is not offered a way to go on with the refused
    // address.
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
    QVERIFY(!QApplication::activeModalWidget()); // no file dialog after it
    // An enabled button with its idle text shows that no job was started, and the empty request
    // log below shows that nothing was sent.
    QVERIFY(window.pushButton->isEnabled());
    QCOMPARE(window.pushButton->text(), idleText);
    QVERIFY(urls.opened.isEmpty());
    QVERIFY(service.requests().isEmpty());
}

void TestServiceSetup::windowOpensNoBadDeveloperPage() {
    const QString stored = QStringLiteral("htp://fanyi-api.baidu.com/api/trans/product/index");
    setSetting(QStringLiteral("service/developerPageUrl"), stored);
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Empty fields: the box offers the developer page; Yes finds the setting refused.
    ModalDriver::Box ask, refused;
    // The second box opens only as a result of Yes in the first, so the driver is armed for it
    // from the first box's callback, while mouseClick() is still running.
    ModalDriver::answerBox(&ask, QMessageBox::Yes,
                           [&refused](QWidget*) { ModalDriver::answerBox(&refused); });
    QTest::mouseClick(window.pushButton, Qt::LeftButton);

    QVERIFY(ask.seen);
    QCOMPARE(ask.text, missingText);
    QVERIFY(refused.seen);
    QCOMPARE(refused.title, QStringLiteral("小提示"));
    QVERIFY2(refused.text.contains(QStringLiteral("service/developerPageUrl")),
             qPrintable(refused.text));
    QVERIFY2(refused.text.contains(stored), qPrintable(refused.text));
    QVERIFY(urls.opened.isEmpty());
}

void TestServiceSetup::jobRefusesBadServiceAddress_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("scheme typo") << QStringLiteral("htp://127.0.0.1:%1");
    QTest::newRow("no host") << QStringLiteral("http://:%1");
    QTest::newRow("garbage") << QStringLiteral("127.0.0.1 %1");
}

void TestServiceSetup::jobRefusesBadServiceAddress() {
    QFETCH(QString, stored);
    stored = stored.arg(service.baseUrl().port());
    setSetting(QStringLiteral("service/baseUrl"), stored);
    const QString input = writeInput(QStringLiteral("refused.docx"), {QStringLiteral("secret")});

    const QStringList messages = runJob(input);

    // One message in all: the refusal, with neither the notice about http nor a closing "ok".
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].contains(QStringLiteral("service/baseUrl")), qPrintable(messages[0]));
    QVERIFY2(messages[0].contains(stored), qPrintable(messages[0]));
    QVERIFY(service.requests().isEmpty());
    // The job names its output "translated-" plus the input's file name, and the tests look for it
    // in the current directory, not beside the input.
    QVERIFY(!QFile::exists(QStringLiteral("translated-refused.docx")));
}

void TestServiceSetup::jobSaysOncePerRunThatHttpIsUnencrypted() {
    // Three paragraphs of 3,000 bytes: three batches, three requests.
    const QString input = writeInput(
        QStringLiteral("plain.docx"),
        {QString(3000, QLatin1Char('a')), QString(3000, QLatin1Char('b')), QStringLiteral("c")});
    const QString notice = ServiceSettings::unencryptedNotice(service.baseUrl());
    // Guards the comparison below: messages.value(0) gives an empty string for an empty list,
    // which an empty notice would match.
    QVERIFY(!notice.isEmpty());

    // The second run shows that the notice belongs to each run and not just to the first in the
    // process. Two runs of three requests make the six counted at the end.
    for (int run = 0; run < 2; ++run) {
        const QStringList messages = runJob(input);
        QCOMPARE(messages.value(0), notice);
        QCOMPARE(messages.count(notice), 1);
        QCOMPARE(messages.last(), QStringLiteral("ok"));
    }
    QCOMPARE(service.requests().size(), 6);
}

void TestServiceSetup::jobLogsRefusedTimeoutAndUsesTheDefault() {
    // 2^32 ms: read as a 32-bit number, a time-out of 0.
    setSetting(QStringLiteral("service/timeoutMs"), QStringLiteral("4294967296"));
    // Asks the settings for the exact wording, so that the count below can look for the whole
    // message. The check on the number also rules out an empty problem text.
    const QString problem = ServiceSettings::readRequestTimeout().problem;
    QVERIFY(problem.contains(QStringLiteral("4294967296")));
    // A reply after 1.5 s: within the default 10 s.
    service.setDelay(1500);
    service.queueFaults({StandInService::Fault::Delay});
    const QString input = writeInput(QStringLiteral("timeout.docx"), {QStringLiteral("slow")});

    const QStringList messages = runJob(input);

    QCOMPARE(messages.count(problem), 1);
    // "ok" and the translated paragraph together show that the job waited out the delayed reply in
    // spite of the refused setting.
    QCOMPARE(messages.last(), QStringLiteral("ok"));
    QCOMPARE(DocxBuilder::paragraphTexts(QStringLiteral("translated-timeout.docx")),
             QStringList{QStringLiteral("[en] slow")});
}

void TestServiceSetup::longParagraphTravelsWholeThroughTheJob() {
    // The sentence holds &, =, + and %, which have a meaning of their own in a query; any of them
    // left unescaped would cut or change q. It has 29 characters, so 150 repeats make 4,350.
    const QString longText =
        QStringLiteral("机器翻译的质量取决于上下文，Q&A = 问答 + 50%。").repeated(150);
    // The limit is compared with UTF-8 bytes, not characters: 17 characters of 3 bytes and 12 of
    // one make 63 bytes a sentence, 9,450 in all.
    QVERIFY(longText.toUtf8().size() > WorkThread::max_len);
    const QString input =
        writeInput(QStringLiteral("long.docx"), {QStringLiteral("short"), longText});

    const QStringList messages = runJob(input);

    QCOMPARE(messages.last(), QStringLiteral("ok"));
    const auto sent = service.requests();
    // One request for "short" and one for the long paragraph, which is sent uncut although it is
    // over max_len.
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[1].q, longText);
    QVERIFY(sent[1].signatureValid);
    QVERIFY(sent[1].rawQuery.size() > 15000);
    QCOMPARE(DocxBuilder::paragraphTexts(QStringLiteral("translated-long.docx")),
             (QStringList{QStringLiteral("[en] short"), QStringLiteral("[en] ") + longText}));
}

// QTEST_MAIN creates the application object, without which the tests could not show a MainWindow.
QTEST_MAIN(TestServiceSetup)
#include "test_servicesetup.moc"
