#include "docx/WordDocument.h"
#include "job/WorkThread.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/JobLines.h"
#include "support/JobRun.h"
#include "support/ServiceSandbox.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>

using namespace std::chrono_literals;
using Fault = StandInService::Fault;

namespace {
const QString appid = QStringLiteral("20240001000004");
const QString secret = QStringLiteral("faults-secret");
// Well above a loopback round trip, well below the stand-in's delays.
constexpr int timeoutMs = 1000;
constexpr int slowMs = 4000;

} // namespace

Q_DECLARE_METATYPE(Fault)

// Whole jobs against a service that misbehaves on the first and the third of three texts.
class TestServiceFaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void faultyTextsBecomeErrors_data();
    void faultyTextsBecomeErrors();

private:
    ServiceSandbox sandbox{appid, secret};
    QTemporaryDir& workDir = sandbox.workDir;
    StandInService& service = sandbox.service;
    quint16 port = 0;
    std::atomic_bool restarted{false};
};

void TestServiceFaults::initTestCase() {
    QVERIFY(sandbox.setUp());
    port = quint16(service.baseUrl().port());
    QSettings(ServiceSettings::organization, ServiceSettings::application)
        .setValue(QStringLiteral("service/timeoutMs"), timeoutMs);
}

void TestServiceFaults::init() {
    // A fresh server each time, so no delayed answer of the last row is still pending.
    QVERIFY(service.start(port));
    service.setFault(Fault::None);
    service.setDelay(slowMs);
    // Every row translates the same document: none may take over the last one's translations.
    QVERIFY(sandbox.forgetMemory());
}

void TestServiceFaults::faultyTextsBecomeErrors_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("refused"); // nobody listens while the faulty texts are sent
    QTest::addColumn<QString>("reason");

    const QString network = QStringLiteral("网络错误或服务无响应");
    const QString noTranslation = QStringLiteral("服务的回复中没有译文");
    QTest::newRow("refused connection") << Fault::None << true << network;
    QTest::newRow("time-out") << Fault::Delay << false << network;
    QTest::newRow("reply drips past the time-out") << Fault::DripSlow << false << network;
    QTest::newRow("HTTP 500 with HTML") << Fault::Http500Html << false << network;
    QTest::newRow("not JSON") << Fault::NotJson << false << network;
    QTest::newRow("trans_result not an array")
        << Fault::TransResultNotArray << false << noTranslation;
    QTest::newRow("dst not a string") << Fault::DstNotString << false << noTranslation;
    QTest::newRow("huge body") << Fault::HugeBody << false << network;
}

void TestServiceFaults::faultyTextsBecomeErrors() {
    QFETCH(Fault, fault);
    QFETCH(bool, refused);
    QFETCH(QString, reason);

    const QString input = workDir.filePath(QStringLiteral("three.docx"));
    QVERIFY(DocxBuilder::write(input, DocxBuilder::paragraph(QStringLiteral("one")) +
                                          DocxBuilder::paragraph(QStringLiteral("two")) +
                                          DocxBuilder::paragraph(QStringLiteral("three"))));
    WorkThread job;
    job.setPause(1ms);
    // A fault here stands for a text that fails; sending again is tested on its own.
    job.setRetryWaits({});
    job.appid = appid;
    job.secretkey = secret;
    job.modelindex = 0;
    job.dstindex = 1;
    job.fpath = input;

    if (refused) {
        // The service is down for the first text, back for the second, down again for
        // the third: the job sees each text done before its pause.
        service.stop();
        connect(
            &job, &WorkThread::progress, this,
            [this](int done) {
                if (done == 1)
                    restarted = service.start(port);
                else if (done == 2)
                    service.stop();
            },
            Qt::DirectConnection);
    } else {
        service.queueFaults({fault, Fault::None, fault});
    }

    QStringList messages;
    connect(&job, &WorkThread::trigger, this, [&messages](const QString& m) { messages << m; });
    job.start();
    QVERIFY(waitForEnd(job, std::chrono::minutes(2))); // ends as soon as the run does
    QCoreApplication::processEvents();                 // deliver the queued messages
    if (refused)
        QVERIFY(restarted);

    const QStringList expected = {
        QStringLiteral("注意：有 2 段翻译失败，译文处写入了 \"error\"。原因："),
        QStringLiteral("  %1：2 段").arg(reason),
        QStringLiteral(
            "再次将同一文档翻译成同一语言时，只会重新发送这 2 段，其余段落取自翻译记忆。"),
        QStringLiteral("ok"),
    };
    QCOMPARE(JobLines::outcome(messages), expected);
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()),
             (QStringList{QStringLiteral("error"), QStringLiteral("[en] two"),
                          QStringLiteral("error")}));
}

QTEST_GUILESS_MAIN(TestServiceFaults)
#include "test_servicefaults.moc"
