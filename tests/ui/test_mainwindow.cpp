#include "job/WorkThread.h"
#include "memory/TranslationMemory.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/ModalDriver.h"
#include "support/ServiceSandbox.h"
#include "ui/MainWindow.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {
const QString appid = QStringLiteral("20240001000001");
const QString secret = QStringLiteral("s3cr3tKey");
const QString missingText = QStringLiteral("请输入APPID和SECRET_KEY！\n\n获取方式点击Yes即可知道");
const QString rejectedText =
    QStringLiteral("APPID和SECRET_KEY输入错误！\n\n获取方式点击Yes即可知道");
const QString idleText = QStringLiteral("选取文件并翻译（目前仅支持docx）");
// Whatever the window might open in a browser is caught.
const QStringList caughtSchemes = {QStringLiteral("http"), QStringLiteral("https"),
                                   QStringLiteral("file"), QStringLiteral("ftp")};

void setSetting(const QString& key, const QVariant& value) {
    QSettings(ServiceSettings::organization, ServiceSettings::application).setValue(key, value);
}
} // namespace

// Catches the developer page instead of starting a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startsWithDefaults();
    void formHasNamedWidgetsAndTexts();
    void emptyFieldAsksForCredentials_data();
    void emptyFieldAsksForCredentials();
    void spacesReachTheCheckUnchanged();
    void rejectedCredentialsOpenNoFileDialog();
    void unreachableServiceSaysSo();
    void cancelledDialogReturnsToIdleAndStoresNothing();
    void wholeDocumentChoiceTakesEffectAtTheStartClick();
    void everyClickChecksAgain();
    void secondClickDuringCheckIsIgnored();
    void closingDuringCheckDoesNotCrash();
    void chosenFileIsTranslated();
    void timeStopAppendsLines();
    void journalsLeftAtStartUpAreNamedInTheLog();
    void logKeepsItsLastLines();
    void logShowsOutsideTextAsText_data();
    void logShowsOutsideTextAsText();
    void markupInAFileNameIsLoggedAsText();
    void closingDuringARunAsksFirst();
    void yesAtTheCloseQuestionStopsAtOnce_data();
    void yesAtTheCloseQuestionStopsAtOnce();
    void noKeepsTheWindowWhenTheRunEndedMeanwhile();
    void windowRefusesBadServiceAddress_data();
    void windowRefusesBadServiceAddress();
    void windowOpensNoBadDeveloperPage();

private:
    void click() { QTest::mouseClick(m_window->pushButton, Qt::LeftButton); }
    // Starts a run on a document of three paragraphs and returns once it is under way.
    void startLongRun(const QString& name);

    ServiceSandbox m_sandbox{appid, secret};
    QTemporaryDir& m_workDir = m_sandbox.workDir;
    StandInService& m_service = m_sandbox.service;
    UrlCatcher m_urls;
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindow::initTestCase() {
    QVERIFY(m_sandbox.setUp());
    for (const QString& scheme : caughtSchemes)
        QDesktopServices::setUrlHandler(scheme, &m_urls, "open");
}

void TestMainWindow::init() {
    QSettings(ServiceSettings::organization, ServiceSettings::application)
        .remove(QStringLiteral("service/developerPageUrl"));
    ServiceSandbox::useService(m_service.baseUrl());
    QFile::remove(QStringLiteral("key1.txt"));
    m_service.setFault(StandInService::Fault::None);
    m_service.clearRequests();
    QVERIFY(m_sandbox.forgetMemory()); // no run takes over an earlier test's translations
    m_urls.opened.clear();
    m_window = std::make_unique<MainWindow>();
    m_window->job()->setPause(std::chrono::milliseconds(5));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestMainWindow::cleanup() {
    m_window.reset();
}

void TestMainWindow::startsWithDefaults() {
    QVERIFY(m_window->radioButton_2->isChecked());
    QVERIFY(m_window->radioButton_9->isChecked());
    QVERIFY(!m_window->checkBox->isChecked());
    QVERIFY(!m_window->job()->wholeDocument);
    QVERIFY(!m_window->pushButton_2->isEnabled());
    QVERIFY(m_window->pushButton->isEnabled());
    QCOMPARE(m_window->pushButton->text(), idleText);
    QVERIFY(m_window->lineEdit->text().isEmpty());
    QVERIFY(m_window->lineEdit_2->text().isEmpty());
    QVERIFY(m_window->textBrowser->toPlainText().isEmpty());
}

void TestMainWindow::formHasNamedWidgetsAndTexts() {
    QCOMPARE(m_window->objectName(), QStringLiteral("translatorUI"));
    QCOMPARE(m_window->size(), QSize(939, 779));
    QVERIFY(m_window->windowTitle().startsWith(QStringLiteral("Velquen的文档翻译小工具（")));
    QVERIFY(m_window->windowTitle().endsWith(QStringLiteral("）")));

    const QStringList labels = {"中文", "英文", "日文", "文言文", "俄语", "韩语", "繁体中文"};
    const QList<QRadioButton*> targets = {m_window->radioButton_2, m_window->radioButton_3,
                                          m_window->radioButton_4, m_window->radioButton_5,
                                          m_window->radioButton_6, m_window->radioButton_7,
                                          m_window->radioButton_8};
    for (int i = 0; i < targets.size(); ++i) {
        QCOMPARE(targets[i]->text(), labels[i]);
        QCOMPARE(m_window->horizontalLayout_2->indexOf(targets[i]), i);
    }
    QCOMPARE(m_window->horizontalLayout_3->indexOf(m_window->radioButton_9), 0);
    QCOMPARE(m_window->horizontalLayout_3->indexOf(m_window->radioButton), 1);
    QCOMPARE(m_window->radioButton_9->text(), QStringLiteral("双语对照模式"));
    QCOMPARE(m_window->radioButton->text(), QStringLiteral("单语言模式"));
    QCOMPARE(m_window->groupBox->title(), QStringLiteral("翻译成"));
    QCOMPARE(m_window->groupBox_2->title(), QStringLiteral("翻译模式"));
    // The choice of scope sits in the mode group, under the two mode buttons.
    QCOMPARE(m_window->checkBox->text(),
             QStringLiteral("同时翻译表格、页眉页脚、脚注、文本框和批注"));
    QCOMPARE(m_window->checkBox->parentWidget(), m_window->groupBox_2);
    QCOMPARE(m_window->verticalLayout_2->itemAt(0)->layout(), m_window->horizontalLayout_3);
    QCOMPARE(m_window->verticalLayout_2->indexOf(m_window->checkBox), 1);
    QVERIFY(m_window->checkBox->geometry().top() >= m_window->radioButton_9->geometry().bottom());
    QCOMPARE(m_window->label->text(), QStringLiteral("APPID"));
    QCOMPARE(m_window->label_2->text(), QStringLiteral("SECRET KEY"));
    QCOMPARE(m_window->pushButton_2->text(), QStringLiteral("更多作品"));

    QCOMPARE(m_window->lineEdit_2->echoMode(), QLineEdit::Password);
    QVERIFY(m_window->textBrowser->isReadOnly());
    QVERIFY(m_window->pushButton->minimumSize().expandedTo(QSize(300, 50)) ==
            m_window->pushButton->minimumSize());
    QVERIFY(m_window->pushButton_2->minimumSize().expandedTo(QSize(100, 50)) ==
            m_window->pushButton_2->minimumSize());
    QCOMPARE(m_window->verticalLayout->spacing(), 27);
    QCOMPARE(m_window->verticalLayout->contentsMargins(), QMargins(27, 27, 27, 27));

    // Radio buttons exclude one another within their group only.
    m_window->radioButton_4->click();
    QVERIFY(!m_window->radioButton_2->isChecked());
    QVERIFY(m_window->radioButton_9->isChecked());
    m_window->radioButton->click();
    QVERIFY(!m_window->radioButton_9->isChecked());
    QVERIFY(m_window->radioButton_4->isChecked());
}

void TestMainWindow::emptyFieldAsksForCredentials_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("key");
    QTest::newRow("no appid") << QString() << secret;
    QTest::newRow("no key") << appid << QString();
    QTest::newRow("neither") << QString() << QString();
}

void TestMainWindow::emptyFieldAsksForCredentials() {
    QFETCH(QString, id);
    QFETCH(QString, key);
    m_window->lineEdit->setText(id);
    m_window->lineEdit_2->setText(key);

    ModalDriver::Box box;
    ModalDriver::answerBox(&box, QMessageBox::Yes);
    click();
    QVERIFY(box.seen);
    QCOMPARE(box.title, QStringLiteral("小提示"));
    QCOMPARE(box.text, missingText);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
    QCOMPARE(m_urls.opened, QList<QUrl>{ServiceSettings::developerPageUrl()});
    QCOMPARE(m_urls.opened.first().toString(),
             QStringLiteral("https://fanyi-api.baidu.com/api/trans/product/index"));
    QVERIFY(m_service.requests().isEmpty());
    QVERIFY(m_window->pushButton->isEnabled());
}

void TestMainWindow::spacesReachTheCheckUnchanged() {
    m_window->lineEdit->setText(QStringLiteral("  "));
    m_window->lineEdit_2->setText(QStringLiteral(" k "));
    ModalDriver::Box box;
    ModalDriver::answerBox(&box);
    click();
    QCOMPARE(box.text, rejectedText);
    QCOMPARE(m_service.requests().size(), 1);
    QCOMPARE(m_service.requests().first().appid, QStringLiteral("  "));
    QCOMPARE(m_window->job()->appid, QStringLiteral("  "));
    QCOMPARE(m_window->job()->secretkey, QStringLiteral(" k "));
}

void TestMainWindow::rejectedCredentialsOpenNoFileDialog() {
    m_window->radioButton_6->click(); // the check always asks for English anyway
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(QStringLiteral("wrong"));
    ModalDriver::Box box;
    ModalDriver::answerBox(&box, QMessageBox::Yes);
    click();
    QVERIFY(box.seen);
    QCOMPARE(box.title, QStringLiteral("小提示"));
    QCOMPARE(box.text, rejectedText);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
    QCOMPARE(m_urls.opened.size(), 1);

    const auto sent = m_service.requests();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().q, QStringLiteral("ok"));
    QCOMPARE(sent.first().from, QStringLiteral("auto"));
    QCOMPARE(sent.first().to, QStringLiteral("en"));
    QVERIFY(m_window->pushButton->isEnabled());
    QCOMPARE(m_window->pushButton->text(), idleText);
    QCOMPARE(m_window->job()->secretkey, QStringLiteral("wrong"));
    QVERIFY(!QFile::exists(QStringLiteral("key1.txt")));
}

void TestMainWindow::unreachableServiceSaysSo() {
    StandInService closed{appid, secret};
    QVERIFY(closed.start());
    const QUrl deadUrl = closed.baseUrl();
    closed.stop();
    ServiceSandbox::useService(deadUrl);

    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    ModalDriver::Box box;
    ModalDriver::answerBox(&box);
    click();
    QVERIFY(box.seen);
    QCOMPARE(box.title, QStringLiteral("小提示"));
    QCOMPARE(box.text, QStringLiteral("无法连接翻译服务，请检查网络后重试。"));
    QVERIFY(m_urls.opened.isEmpty());
    QVERIFY(m_window->pushButton->isEnabled());
    QCOMPARE(m_window->pushButton->text(), idleText);
    QVERIFY(!QFile::exists(QStringLiteral("key1.txt")));
}

void TestMainWindow::cancelledDialogReturnsToIdleAndStoresNothing() {
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    QString caption;
    QStringList filters;
    ModalDriver::Box box;
    bool busyDuringDialog = false;
    ModalDriver::answerNext([&](QWidget* w) {
        busyDuringDialog = !m_window->pushButton->isEnabled() &&
                           m_window->pushButton->text() == QStringLiteral("转换中，请等待...");
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY(dialog);
        caption = dialog->windowTitle();
        filters = dialog->nameFilters();
        dialog->reject();
        ModalDriver::answerBox(&box);
    });
    click();
    QVERIFY(busyDuringDialog);
    QCOMPARE(caption, QStringLiteral("选择要翻译的文档"));
    QCOMPARE(filters, QStringList{QStringLiteral("文件格式(*.docx)")});
    QVERIFY(box.seen);
    QCOMPARE(box.title, QStringLiteral("小提示"));
    QCOMPARE(box.text, QStringLiteral("请选择文件"));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
    QVERIFY(m_window->pushButton->isEnabled());
    QCOMPARE(m_window->pushButton->text(), idleText);
    QVERIFY(!QFile::exists(QStringLiteral("key1.txt")));
    QVERIFY(!m_window->job()->isRunning());
}

void TestMainWindow::wholeDocumentChoiceTakesEffectAtTheStartClick() {
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    const auto clickAndCancel = [this] {
        ModalDriver::Box box;
        ModalDriver::answerNext([&box](QWidget* w) {
            qobject_cast<QDialog*>(w)->reject();
            ModalDriver::answerBox(&box);
        });
        click();
        QVERIFY(box.seen);
    };
    m_window->checkBox->click();
    clickAndCancel();
    QVERIFY(m_window->job()->wholeDocument);
    m_window->checkBox->click(); // unticked, but no click of the start button yet
    QVERIFY(m_window->job()->wholeDocument);
    clickAndCancel();
    QVERIFY(!m_window->job()->wholeDocument);
}

void TestMainWindow::everyClickChecksAgain() {
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    for (int i = 0; i < 2; ++i) {
        ModalDriver::Box box;
        ModalDriver::answerNext([&](QWidget* w) {
            qobject_cast<QDialog*>(w)->reject();
            ModalDriver::answerBox(&box);
        });
        click();
        QVERIFY(box.seen);
    }
    QCOMPARE(m_service.requests().size(), 2);
}

void TestMainWindow::secondClickDuringCheckIsIgnored() {
    m_service.setDelay(400);
    m_service.queueFaults({StandInService::Fault::Delay});
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    QTimer::singleShot(100, m_window.get(), [this] { m_window->slotstart(); });
    ModalDriver::answerNext([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); }, 3000);
    ModalDriver::Box box;
    QTimer::singleShot(1500, m_window.get(), [&box] { ModalDriver::answerBox(&box); });
    click();
    QTRY_VERIFY(box.seen);
    QCOMPARE(m_service.requests().size(), 1);
}

void TestMainWindow::closingDuringCheckDoesNotCrash() {
    m_service.setDelay(300);
    m_service.queueFaults({StandInService::Fault::Delay});
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    QTimer::singleShot(100, m_window.get(), [this] { m_window->close(); });
    click();
    QVERIFY(!m_window->isVisible());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(!m_window->job()->isRunning());
}

void TestMainWindow::chosenFileIsTranslated() {
    const QString input = m_workDir.filePath(QStringLiteral("in dir/报告 1.docx"));
    QVERIFY(QDir().mkpath(QFileInfo(input).absolutePath()));
    QVERIFY(DocxBuilder::write(input, DocxBuilder::paragraph(QStringLiteral("Hello world")) +
                                          DocxBuilder::paragraph(QStringLiteral("  "))));
    m_window->radioButton_5->click(); // 文言文, index 3
    m_window->radioButton->click();   // single-language
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);

    ModalDriver::answerFileDialog(input);
    click();
    QCOMPARE(m_window->job()->dstindex, 3);
    QCOMPARE(m_window->job()->modelindex, 0);
    QCOMPARE(m_window->job()->fpath, input);

    // An empty line stands before the completion line.
    const QString done = QStringLiteral("\n转换完成，翻译好的文档文件存于软件目录");
    QTRY_VERIFY2_WITH_TIMEOUT(m_window->textBrowser->toPlainText().contains(done),
                              qPrintable(m_window->textBrowser->toPlainText()), 10000);
    QVERIFY(m_window->pushButton->isEnabled());
    QCOMPARE(m_window->pushButton->text(), idleText);
    QTRY_VERIFY(m_window->progressBar->format().isEmpty()); // idle between runs
    const auto sent = m_service.requests();
    QCOMPARE(sent.size(), 2); // the check, then one paragraph
    QCOMPARE(sent.last().to, QStringLiteral("wyw"));
    QCOMPARE(sent.last().q, QStringLiteral("Hello world"));
    const QString output = m_workDir.filePath(QStringLiteral("translated-报告 1.docx"));
    QVERIFY(QFile::exists(output));
    QVERIFY(m_window->textBrowser->toPlainText().endsWith(
        QStringLiteral("转换完成，翻译好的文档文件存于软件目录\n译文已保存为：") + output));

    // The credentials were stored: the APPID alone in the key file.
    QFile key(QStringLiteral("key1.txt"));
    QVERIFY(key.open(QIODevice::ReadOnly));
    QCOMPARE(key.readAll(), (appid + QLatin1Char('\n')).toUtf8());
}

void TestMainWindow::timeStopAppendsLines() {
    m_window->pushButton->setEnabled(false);
    m_window->timeStop(QStringLiteral("-----正在翻译第1段-----"));
    QVERIFY(!m_window->pushButton->isEnabled());
    m_window->timeStop(QStringLiteral("ok"));
    QVERIFY(m_window->pushButton->isEnabled());
    QCOMPARE(m_window->pushButton->text(), idleText);
    m_window->timeStop(QStringLiteral("next"));
    QCOMPARE(
        m_window->textBrowser->toPlainText(),
        QStringLiteral("-----正在翻译第1段-----\n\n转换完成，翻译好的文档文件存于软件目录\nnext"));
}

// Job after job in one window: the log drops its oldest lines rather than grow without end.
void TestMainWindow::journalsLeftAtStartUpAreNamedInTheLog() {
    m_window.reset();
    const QString journals =
        m_sandbox.cacheDir.filePath(QStringLiteral("Velquen/docx-translator/journals"));
    QVERIFY(QDir().mkpath(journals));
    QVERIFY(QFile::setPermissions(journals, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner));
    QFile journal(QDir(journals).filePath(QStringLiteral("0123abcd.journal")));
    QVERIFY(journal.open(QIODevice::WriteOnly));
    journal.close();
    // The stand-in's address is not the public service's: they stay, and the log says so.
    m_window = std::make_unique<MainWindow>();
    QTRY_VERIFY(m_window->textBrowser->toPlainText().contains(QDir::toNativeSeparators(journals)));
    QCOMPARE(m_window->textBrowser->document()->blockCount(), 1);
    QVERIFY(QFileInfo::exists(journal.fileName()));
}

void TestMainWindow::logKeepsItsLastLines() {
    const int lines = MainWindow::maxLogLines + 25;
    for (int i = 1; i <= lines; ++i)
        m_window->timeStop(QStringLiteral("-----正在翻译第%1段-----").arg(i));
    QTextDocument* log = m_window->textBrowser->document();
    QCOMPARE(log->blockCount(), MainWindow::maxLogLines);
    QCOMPARE(log->firstBlock().text(), QStringLiteral("-----正在翻译第26段-----"));
    QCOMPARE(log->lastBlock().text(), QStringLiteral("-----正在翻译第%1段-----").arg(lines));
}

void TestMainWindow::logShowsOutsideTextAsText_data() {
    QTest::addColumn<QString>("message");
    QTest::newRow("tag in a file name") << QStringLiteral("无法打开文档 <u>report.docx：损坏");
    QTest::newRow("link from the service")
        << QStringLiteral("error_msg: <a href=\"https://example.com/\">点此</a>");
    QTest::newRow("entity") << QStringLiteral("a &lt; b &amp; c");
    QTest::newRow("whole page") << QStringLiteral("<html><body><h1>502</h1></body></html>");
    QTest::newRow("spaces and tab") << QStringLiteral("  two  spaces\tand a tab ");
}

void TestMainWindow::logShowsOutsideTextAsText() {
    QFETCH(QString, message);
    m_window->timeStop(QStringLiteral("-----正在翻译第1段-----"));
    m_window->timeStop(message);
    m_window->timeStop(message);
    QCOMPARE(m_window->textBrowser->toPlainText(),
             QStringLiteral("-----正在翻译第1段-----\n") + message + QLatin1Char('\n') + message);
    QCOMPARE(m_window->textBrowser->document()->blockCount(), 3);
    for (QTextBlock b = m_window->textBrowser->document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it)
            QVERIFY(!it.fragment().charFormat().isAnchor());
    }

    // The completion line still follows an empty line of its own.
    m_window->timeStop(QStringLiteral("ok"));
    QVERIFY(m_window->textBrowser->toPlainText().endsWith(
        message + QStringLiteral("\n\n转换完成，翻译好的文档文件存于软件目录")));
}

void TestMainWindow::markupInAFileNameIsLoggedAsText() {
    const QString input = m_workDir.filePath(QStringLiteral("<u>report.docx"));
    QVERIFY(DocxBuilder::write(input, DocxBuilder::paragraph(QStringLiteral("Hello"))));
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    ModalDriver::answerFileDialog(input);
    click();
    const QString output = m_workDir.filePath(QStringLiteral("translated-<u>report.docx"));
    QTRY_VERIFY2_WITH_TIMEOUT(m_window->textBrowser->toPlainText()
                                  .split(QLatin1Char('\n'))
                                  .contains(QStringLiteral("译文已保存为：") + output),
                              qPrintable(m_window->textBrowser->toPlainText()), 10000);
}

void TestMainWindow::startLongRun(const QString& name) {
    const QString input = m_workDir.filePath(name);
    QVERIFY(DocxBuilder::write(input, DocxBuilder::paragraph(QStringLiteral("one")) +
                                          DocxBuilder::paragraph(QStringLiteral("two")) +
                                          DocxBuilder::paragraph(QStringLiteral("three"))));
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    ModalDriver::answerFileDialog(input);
    click();
    QTRY_COMPARE(m_service.requests().size(), 2); // the check and the first paragraph
}

void TestMainWindow::closingDuringARunAsksFirst() {
    const QString input = m_workDir.filePath(QStringLiteral("long.docx"));
    QVERIFY(DocxBuilder::write(input, DocxBuilder::paragraph(QStringLiteral("one")) +
                                          DocxBuilder::paragraph(QStringLiteral("two")) +
                                          DocxBuilder::paragraph(QStringLiteral("three"))));
    m_window->job()->setPause(std::chrono::seconds(30));
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    ModalDriver::answerFileDialog(input);
    click();
    QTRY_COMPARE(m_service.requests().size(), 2); // the check and the first paragraph
    QTRY_VERIFY(m_window->progressBar->text().contains(QStringLiteral("1/3")));

    ModalDriver::Box keepGoing;
    ModalDriver::answerBox(&keepGoing, QMessageBox::No);
    m_window->close();
    QVERIFY(keepGoing.seen);
    QCOMPARE(keepGoing.title, QStringLiteral("小提示"));
    // The paragraph translated so far is kept in the memory.
    QVERIFY2(keepGoing.text.contains(QStringLiteral("已翻译的段落已存入翻译记忆")),
             qPrintable(keepGoing.text));
    QVERIFY(m_window->isVisible());
    QVERIFY(m_window->job()->isRunning());

    ModalDriver::Box stop;
    ModalDriver::answerBox(&stop, QMessageBox::Yes);
    QElapsedTimer clock;
    clock.start();
    m_window->close();
    QVERIFY(stop.seen);
    QVERIFY(clock.elapsed() < 5000);
    QVERIFY(!m_window->isVisible());
    QVERIFY(!m_window->job()->isRunning());
    QCOMPARE(m_service.requests().size(), 2);
    QVERIFY(!QFile::exists(m_workDir.filePath(QStringLiteral("translated-long.docx"))));
    TranslationMemory memory;
    QVERIFY(memory.open());
    QCOMPARE(memory.find(ServiceSettings::memoryAddress(m_service.baseUrl()), QStringLiteral("zh"),
                         QStringLiteral("one")),
             std::optional<QString>(QStringLiteral("[zh] one")));
}

void TestMainWindow::yesAtTheCloseQuestionStopsAtOnce_data() {
    QTest::addColumn<bool>("duringRequest");
    QTest::newRow("while the service answers slowly") << true;
    QTest::newRow("in the pause after a text") << false;
}

void TestMainWindow::yesAtTheCloseQuestionStopsAtOnce() {
    QFETCH(bool, duringRequest);
    if (duringRequest) {
        m_service.setDelay(20000);
        m_service.queueFaults({StandInService::Fault::None, StandInService::Fault::Delay});
    }
    m_window->job()->setPause(std::chrono::seconds(30));
    startLongRun(QStringLiteral("stopped.docx"));
    if (!duringRequest)
        QTRY_VERIFY(m_window->progressBar->text().contains(QStringLiteral("1/3")));

    ModalDriver::Box stop;
    QElapsedTimer sinceYes;
    ModalDriver::answerBox(&stop, QMessageBox::Yes, [&](QWidget*) { sinceYes.start(); });
    m_window->close();
    const qint64 stopMsecs = sinceYes.elapsed();
    QVERIFY(stop.seen);
    QCOMPARE(stop.text,
             QStringLiteral("翻译仍在进行中，译文尚未保存。\n\n"
                            "已翻译的段落已存入翻译记忆，以后翻译成同一语言时不必重新翻译。\n\n"
                            "确定要停止翻译并退出吗？"));
    // The aim is well under a second; the bound only catches a run that went on.
    QVERIFY2(stopMsecs < 5000, qPrintable(QString::number(stopMsecs)));
    QVERIFY(!m_window->isVisible());
    QVERIFY(!m_window->job()->isRunning());
    QCOMPARE(m_service.requests().size(), 2);
    QVERIFY(!QFile::exists(m_workDir.filePath(QStringLiteral("translated-stopped.docx"))));
    m_service.stop(); // ends the delayed answer
    QVERIFY(m_service.start());
    ServiceSandbox::useService(m_service.baseUrl());
}

void TestMainWindow::noKeepsTheWindowWhenTheRunEndedMeanwhile() {
    m_window->job()->setPause(std::chrono::milliseconds(300));
    startLongRun(QStringLiteral("short.docx"));

    ModalDriver::Box keepGoing;
    ModalDriver::answerBox(&keepGoing, QMessageBox::No, [this](QWidget*) {
        // The run ends while the question waits for an answer.
        QVERIFY(QTest::qWaitFor([this] { return !m_window->job()->isRunning(); }, 10000));
    });
    m_window->close();
    QVERIFY(keepGoing.seen);
    QVERIFY(!m_window->job()->isRunning());
    QVERIFY(m_window->isVisible());
    QVERIFY(QFile::exists(m_workDir.filePath(QStringLiteral("translated-short.docx"))));
    QTRY_VERIFY(m_window->textBrowser->toPlainText().contains(QStringLiteral("转换完成")));
    QVERIFY(m_window->isVisible());
}

void TestMainWindow::windowRefusesBadServiceAddress_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("scheme typo") << QStringLiteral("htp://fanyi-api.baidu.com");
    QTest::newRow("other scheme") << QStringLiteral("ftp://fanyi-api.baidu.com");
    QTest::newRow("local file") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("garbage") << QStringLiteral("fanyi api ☃");
}

void TestMainWindow::windowRefusesBadServiceAddress() {
    QFETCH(QString, stored);
    setSetting(QStringLiteral("service/baseUrl"), stored);
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);

    ModalDriver::Box box;
    ModalDriver::answerBox(&box);
    QTest::mouseClick(m_window->pushButton, Qt::LeftButton);

    QVERIFY(box.seen);
    QCOMPARE(box.title, QStringLiteral("小提示"));
    QVERIFY2(box.text.contains(QStringLiteral("service/baseUrl")), qPrintable(box.text));
    QVERIFY2(box.text.contains(stored), qPrintable(box.text));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
    QVERIFY(!QApplication::activeModalWidget()); // no file dialog after it
    QVERIFY(m_window->pushButton->isEnabled());
    QCOMPARE(m_window->pushButton->text(), idleText);
    QVERIFY(m_urls.opened.isEmpty());
    QVERIFY(m_service.requests().isEmpty());
}

void TestMainWindow::windowOpensNoBadDeveloperPage() {
    const QString stored = QStringLiteral("htp://fanyi-api.baidu.com/api/trans/product/index");
    setSetting(QStringLiteral("service/developerPageUrl"), stored);

    // Empty fields: the box offers the developer page; Yes finds the setting refused.
    ModalDriver::Box ask, refused;
    ModalDriver::answerBox(&ask, QMessageBox::Yes,
                           [&refused](QWidget*) { ModalDriver::answerBox(&refused); });
    QTest::mouseClick(m_window->pushButton, Qt::LeftButton);

    QVERIFY(ask.seen);
    QCOMPARE(ask.text, missingText);
    QVERIFY(refused.seen);
    QCOMPARE(refused.title, QStringLiteral("小提示"));
    QVERIFY2(refused.text.contains(QStringLiteral("service/developerPageUrl")),
             qPrintable(refused.text));
    QVERIFY2(refused.text.contains(stored), qPrintable(refused.text));
    QVERIFY(m_urls.opened.isEmpty());
}

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
