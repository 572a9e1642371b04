#include "job/WorkThread.h"
#include "memory/TranslationMemory.h"
#include "service/ServiceSettings.h"
#include "service/ServiceTier.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/ModalDriver.h"
#include "support/ServiceSandbox.h"
#include "ui/MainWindow.h"
#include "ui/StoredCredentials.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <atomic>
#include <functional>
#include <memory>

#include <unistd.h>

// Lets the tier travel in a QVariant, which addColumn and QFETCH need for the stop button's data
// rows. It has to stand at global scope and before the first use of the type as a test column.
Q_DECLARE_METATYPE(ServiceTier)

namespace {
const QString appid = QStringLiteral("20240001000001");
const QString secret = QStringLiteral("s3cr3tKey");
// Shown when a field is empty, before anything is sent; the text below it is shown after the
// service has refused the values. Comparing with the exact text therefore also tells which of the
// two paths the click took.
const QString missingText = QStringLiteral("请输入APPID和SECRET_KEY！\n\n获取方式点击Yes即可知道");
const QString rejectedText =
    QStringLiteral("APPID和SECRET_KEY输入错误！\n\n获取方式点击Yes即可知道");
// The start button's text between runs. Tests compare with it after a cancel, a refusal, a stop
// and a completed run, since each of these has to bring the button back from its busy text.
const QString idleText = QStringLiteral("选取文件并翻译（目前仅支持docx）");
// Whatever the window might open in a browser is caught.
const QStringList caughtSchemes = {QStringLiteral("http"), QStringLiteral("https"),
                                   QStringLiteral("file"), QStringLiteral("ftp")};

// Writes through a short-lived QSettings on the same organization and application as the window's.
// Qt shows a value set through one such object at once to the others in the process, so a window
// that already exists sees it on its next read.
void setSetting(const QString& key, const QVariant& value) {
    QSettings(ServiceSettings::organization, ServiceSettings::application).setValue(key, value);
}
} // namespace

// Catches the developer page instead of starting a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Addresses in the order they were asked for. init() empties the list, so its size counts the
    // openings of the current test alone.
    QList<QUrl> opened;
public Q_SLOTS:
    // Called by name through QDesktopServices, so it has to stay a slot named open that takes one
    // QUrl; renaming it would still compile but catch nothing.
    void open(const QUrl& url) { opened << url; }
};

// Qt Test runs the private slots in the order they are declared, giving each its rows from the
// slot of the same name with _data. Helpers stand in the plain private section, since a helper
// among the slots would be run as a test of its own.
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
    void pastedCredentialsAreTrimmed_data();
    void pastedCredentialsAreTrimmed();
    void rejectedCredentialsOpenNoFileDialog();
    void refusedValueIsNamedInTheLog_data();
    void refusedValueIsNamedInTheLog();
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
    void stopButtonIsEnabledOnlyDuringARun();
    void stopButtonStopsAtOnceAndTheNextRunSendsTheRest_data();
    void stopButtonStopsAtOnceAndTheNextRunSendsTheRest();
    void windowRefusesBadServiceAddress_data();
    void windowRefusesBadServiceAddress();
    void windowOpensNoBadDeveloperPage();
    void foreignKeyFileIsIgnoredAndSaidOnce();
    void tierChoiceHoldsTheFourTiers();
    void severalFilesInOneRun();
    void filesOfOneNameAreRefused();
    void inputThatIsAnotherInputsCopyIsRefused_data();
    void inputThatIsAnotherInputsCopyIsRefused();
    void folderAtACopysNameIsToldBeforeTheQuestion();
    void existingCopiesAreReplacedOnlyAfterYes_data();
    void existingCopiesAreReplacedOnlyAfterYes();
    void yesAtTheCloseQuestionStartsNoFurtherDocument();
    void windowFitsTheScreen_data();
    void windowFitsTheScreen();
    void choicesAreFixedDuringARun();
    void developerPageOpensOnlyOnYes_data();
    void developerPageOpensOnlyOnYes();
    void qtDialogsSpeakChinese();
    void tierChoiceMovesNoWidgetOfTheForm();
    void tierIsReadFromTheSettings_data();
    void tierIsReadFromTheSettings();
    void changedTierIsWrittenAndGoesIntoTheJob();

private:
    // The click is delivered directly and returns when the window's slot does, including the
    // credential check and any modal dialog it opens. Answers must therefore be armed before the
    // call; afterwards it is too late.
    void click() { QTest::mouseClick(m_window->pushButton, Qt::LeftButton); }
    // Starts a run on a document of three paragraphs and returns once it is under way.
    void startLongRun(const QString& name);
    // Has the stand-in hold its answer to the next request (the credential check) until
    // action has run on this thread, in the check's wait.
    void duringTheCheck(std::function<void()> action);

    // Declared first because the next two members are references into it, and members are
    // initialised in the order of their declaration.
    ServiceSandbox m_sandbox{appid, secret};
    QTemporaryDir& m_workDir = m_sandbox.workDir;
    StandInService& m_service = m_sandbox.service;
    UrlCatcher m_urls;
    // Declared last, so that it is destroyed before the sandbox and the URL catcher it works with.
    // Tests may reset or replace it themselves when start-up is what they examine.
    std::unique_ptr<MainWindow> m_window;
};

void TestMainWindow::initTestCase() {
    // A failure here makes Qt Test skip all the test functions, so none of them runs outside the
    // sandbox.
    QVERIFY(m_sandbox.setUp());
    // The handlers hold for the whole process. All four schemes are caught because tests also
    // store ftp and file addresses: one opened by mistake then turns up in the list and fails the
    // test instead of starting a program.
    for (const QString& scheme : caughtSchemes)
        QDesktopServices::setUrlHandler(scheme, &m_urls, "open");
}

void TestMainWindow::init() {
    // Some tests store a developer page or a tier of their own. Both are removed before the window
    // is built, because its constructor reads the tier and the default page address is compared
    // literally in a test.
    QSettings(ServiceSettings::organization, ServiceSettings::application)
        .remove(QStringLiteral("service/developerPageUrl"));
    QSettings(ServiceSettings::organization, ServiceSettings::application)
        .remove(QStringLiteral("service/tier"));
    // Also puts back the address after a test that stored an unusable one or pointed the window at
    // a closed port.
    ServiceSandbox::useService(m_service.baseUrl());
    // The window reads this file when it is constructed, so a leftover would fill the fields that
    // tests expect to find empty.
    QFile::remove(QStringLiteral("key1.txt"));
    // A test that failed halfway may have left an observer that holds the destroyed window's
    // address, or replies still held back. Without this the next credential check could wait for
    // an answer that nobody releases.
    m_service.setRequestObserver(nullptr);
    m_service.releaseReplies();
    m_service.setFault(StandInService::Fault::None);
    m_service.clearRequests();
    QVERIFY(m_sandbox.forgetMemory()); // no run takes over an earlier test's translations
    m_urls.opened.clear();
    // Built after all the resets above, since settings and key file take effect at construction.
    m_window = std::make_unique<MainWindow>();
    // The default tier announces 2 seconds between paragraphs; 5 ms lets ordinary runs end almost
    // at once. Tests that must act in the middle of a run set a longer pause before they click.
    m_window->job()->setPause(std::chrono::milliseconds(5));
    m_window->show();
    // Tests go on to compare geometry and send mouse clicks, which need a window that has really
    // been laid out and shown.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// Runs after a failed test too, so a window is gone before init() resets what it uses. It may find
// the pointer already empty, which reset() accepts.
void TestMainWindow::cleanup() {
    m_window.reset();
}

// Holds just because init() removed the stored tier and the key file. Index 0 of the tier choice
// and ServiceTier::Paragraph have to agree, as other tests convert between the two with a plain
// int cast.
void TestMainWindow::startsWithDefaults() {
    QVERIFY(m_window->radioButton_2->isChecked());
    QVERIFY(m_window->radioButton_9->isChecked());
    QVERIFY(!m_window->checkBox->isChecked());
    QVERIFY(!m_window->job()->wholeDocument);
    QCOMPARE(m_window->comboBox->currentIndex(), 0);
    QCOMPARE(m_window->job()->tier, ServiceTier::Paragraph);
    QVERIFY(!m_window->pushButton_2->isEnabled());
    QVERIFY(m_window->pushButton->isEnabled());
    QCOMPARE(m_window->pushButton->text(), idleText);
    QVERIFY(m_window->lineEdit->text().isEmpty());
    QVERIFY(m_window->lineEdit_2->text().isEmpty());
    QVERIFY(m_window->textBrowser->toPlainText().isEmpty());
}

void TestMainWindow::formHasNamedWidgetsAndTexts() {
    QCOMPARE(m_window->objectName(), QStringLiteral("translatorUI"));
    // A plain widget set up from the same form shows the designed values, before MainWindow fits
    // size, margins and spacing to the screen.
    QWidget form;
    Ui_translatorUI().setupUi(&form);
    QCOMPARE(form.size(), QSize(939, 779));
    // The window has that size wherever it fits; the tests' screen is smaller.
    QCOMPARE(MainWindow::initialSize(QSize(1920, 1040), m_window->minimumSizeHint()),
             QSize(939, 779));
    QCOMPARE(m_window->size(),
             MainWindow::initialSize(m_window->screen()->availableGeometry().size(),
                                     m_window->minimumSizeHint()));
    QVERIFY(m_window->windowTitle().startsWith(QStringLiteral("Velquen的文档翻译小工具（")));
    QVERIFY(m_window->windowTitle().endsWith(QStringLiteral("）")));

    const QStringList labels = {"中文", "英文", "日文", "文言文", "俄语", "韩语", "繁体中文"};
    const QList<QRadioButton*> targets = {m_window->radioButton_2, m_window->radioButton_3,
                                          m_window->radioButton_4, m_window->radioButton_5,
                                          m_window->radioButton_6, m_window->radioButton_7,
                                          m_window->radioButton_8};
    // The position in the row matters beyond looks: the job's dstindex counts the targets in this
    // order, so radioButton_5, the fourth, gives index 3 when a run starts.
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
    // expandedTo() takes the larger value of each dimension, so the two sizes are equal just when
    // the minimum is at least 300 by 50. A minimum of 280 by 60 would grow to 300 by 60 and fail.
    QVERIFY(m_window->pushButton->minimumSize().expandedTo(QSize(300, 50)) ==
            m_window->pushButton->minimumSize());
    QVERIFY(m_window->pushButton_2->minimumSize().expandedTo(QSize(100, 50)) ==
            m_window->pushButton_2->minimumSize());
    // At its designed size; a much smaller window closes them up for the log.
    const auto* formLayout = form.findChild<QVBoxLayout*>(QStringLiteral("verticalLayout"));
    QVERIFY(formLayout);
    QCOMPARE(formLayout->spacing(), 27);
    QCOMPARE(formLayout->contentsMargins(), QMargins(27, 27, 27, 27));
    // The window may have started smaller on the tests' screen, so it is brought to its designed
    // size before margins are compared. A resize can take effect later, hence the polling.
    m_window->resize(MainWindow::designedSize());
    QTRY_COMPARE(m_window->size(), MainWindow::designedSize());
    QCOMPARE(m_window->verticalLayout->spacing(), 27);
    QCOMPARE(m_window->verticalLayout->contentsMargins(), QMargins(27, 27, 27, 27));
    // One pixel below the limit is the tallest height at which the form has to be compact, so this
    // pins the limit itself. The log gains the space that margins and spacing give up.
    m_window->resize(939, MainWindow::compactBelowHeight - 1);
    QTRY_VERIFY(m_window->verticalLayout->spacing() < 27);
    QVERIFY(m_window->verticalLayout->contentsMargins().top() < 27);

    // Radio buttons exclude one another within their group only.
    m_window->radioButton_4->click();
    QVERIFY(!m_window->radioButton_2->isChecked());
    QVERIFY(m_window->radioButton_9->isChecked());
    m_window->radioButton->click();
    QVERIFY(!m_window->radioButton_9->isChecked());
    QVERIFY(m_window->radioButton_4->isChecked());
}

// Either field alone being empty has to be enough, so the rows cover each one missing and both.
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
    // Comparing whole lists proves that Yes opened the page exactly once. The literal address
    // after it pins the default, which applies because init() removed any stored one.
    QCOMPARE(m_urls.opened, QList<QUrl>{ServiceSettings::developerPageUrl()});
    QCOMPARE(m_urls.opened.first().toString(),
             QStringLiteral("https://fanyi-api.baidu.com/api/trans/product/index"));
    // An empty field is found before the network is used: not even the credential check has been
    // sent.
    QVERIFY(m_service.requests().isEmpty());
    QVERIFY(m_window->pushButton->isEnabled());
}

// A field of nothing but spaces is not empty: it is checked as typed.
void TestMainWindow::spacesReachTheCheckUnchanged() {
    // Unlike white space around a value, these spaces are not trimmed, as that would leave
    // nothing. The two spaces go out as typed, the service refuses them, and the box is the one
    // for rejected values rather than for missing ones.
    m_window->lineEdit->setText(QStringLiteral("  "));
    m_window->lineEdit_2->setText(QStringLiteral("  "));
    ModalDriver::Box box;
    ModalDriver::answerBox(&box);
    click();
    QCOMPARE(box.text, rejectedText);
    QCOMPARE(m_service.requests().size(), 1);
    QCOMPARE(m_service.requests().first().appid, QStringLiteral("  "));
    QCOMPARE(m_window->job()->appid, QStringLiteral("  "));
    QCOMPARE(m_window->job()->secretkey, QStringLiteral("  "));
}

// The rows carry what a copy from a web page or a text file tends to bring along: spaces, a tab
// and line breaks, before or after the value, in one field or in both.
void TestMainWindow::pastedCredentialsAreTrimmed_data() {
    QTest::addColumn<QString>("typedId");
    QTest::addColumn<QString>("typedKey");
    QTest::newRow("spaces around the APPID")
        << QStringLiteral("  ") + appid + QStringLiteral(" ") << secret;
    QTest::newRow("line break after the APPID") << appid + QStringLiteral("\r\n") << secret;
    QTest::newRow("tab and line break around the key")
        << appid << QStringLiteral("\t") + secret + QStringLiteral("\n");
    QTest::newRow("both") << QStringLiteral("\n") + appid
                          << QStringLiteral(" ") + secret + QStringLiteral(" ");
}

void TestMainWindow::pastedCredentialsAreTrimmed() {
    QFETCH(QString, typedId);
    QFETCH(QString, typedKey);
    const QString input = m_workDir.filePath(QStringLiteral("pasted.docx"));
    // The copy of an earlier row would make the window ask whether to replace it. Just the file
    // dialog has an answer armed here, so that question would block the click.
    QFile::remove(m_workDir.filePath(QStringLiteral("translated-pasted.docx")));
    QVERIFY(DocxBuilder::write(input, DocxBuilder::paragraph(QStringLiteral("Hello"))));
    m_window->lineEdit->setText(typedId);
    m_window->lineEdit_2->setText(typedKey);
    // Set up before the click so that no signal is missed. Storing goes on beside the run and may
    // finish after the completion line, so the count is polled further down.
    QSignalSpy stored(m_window->credentials(), &StoredCredentials::storeFinished);
    ModalDriver::answerFileDialog(input);
    click();
    QTRY_VERIFY_WITH_TIMEOUT(
        m_window->textBrowser->toPlainText().contains(QStringLiteral("转换完成")), 10000);
    // Used as the values alone: the check and the paragraph are accepted.
    const auto sent = m_service.requests();
    // One request for the credential check and one for the single paragraph. A value signed with
    // stray white space would have been refused at the first.
    QCOMPARE(sent.size(), 2);
    for (const auto& request : sent)
        QCOMPARE(request.appid, appid);
    QCOMPARE(m_window->job()->appid, appid);
    QCOMPARE(m_window->job()->secretkey, secret);
    QCOMPARE(m_window->lineEdit->text(), appid);
    QCOMPARE(m_window->lineEdit_2->text(), secret);
    // And saved so: the key file holds the APPID alone, the store the key alone.
    QTRY_COMPARE(stored.size(), 1);
    QFile key(QStringLiteral("key1.txt"));
    QVERIFY(key.open(QIODevice::ReadOnly));
    // The exact bytes: the APPID, one newline and nothing else. Reading them makes sense once
    // storeFinished has come, because the file is written in the background.
    QCOMPARE(key.readAll(), (appid + QLatin1Char('\n')).toUtf8());
    key.close();
    // A second window can get the secret from nowhere but the store, as the key file was just seen
    // to lack it. The field is polled because it may be filled after the constructor returns.
    MainWindow next; // reads the key from the store
    QTRY_COMPARE(next.lineEdit_2->text(), secret);
}

// The service's code tells which value is wrong: 52003 means an unknown user and so the APPID,
// 54001 a bad signature and so the secret key. The second can come up only after the APPID was
// accepted, which the log line also tells the user.
void TestMainWindow::refusedValueIsNamedInTheLog_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("line");
    QTest::newRow("wrong APPID")
        << QStringLiteral("20249999999999") << secret
        << QStringLiteral("翻译服务不认这个 APPID（错误码 52003，未授权用户）：请核对 "
                          "APPID 与翻译开放平台“开发者信息”中的是否一致，并确认已开通"
                          "通用文本翻译服务。");
    QTest::newRow("wrong secret key")
        << appid << QStringLiteral("wrong")
        << QStringLiteral("翻译服务不认请求的签名（错误码 54001，签名错误），即 SECRET KEY 不对："
                          "APPID 已被接受，请核对 SECRET KEY 与“开发者信息”中的密钥是否一致。");
}

// The box stays as it is; the log says which of the two values the service refused.
void TestMainWindow::refusedValueIsNamedInTheLog() {
    QFETCH(QString, id);
    QFETCH(QString, key);
    QFETCH(QString, line);
    m_window->lineEdit->setText(id);
    m_window->lineEdit_2->setText(key);
    ModalDriver::Box box;
    ModalDriver::answerBox(&box, QMessageBox::Yes);
    click();
    QVERIFY(box.seen);
    QCOMPARE(box.text, rejectedText);
    // Equality rather than a search: the explanation is the log's whole content, so a refused
    // check leaves no other line behind.
    QCOMPARE(m_window->textBrowser->toPlainText(), line);
    // The typed secret must not appear in the log, whether it is the wrong one or, as in the first
    // row, the right one beside a wrong APPID.
    QVERIFY(!m_window->textBrowser->toPlainText().contains(key));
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
    // The check is itself a small translation: the text "ok", from a detected language into
    // English. Russian is the chosen target here, so a check that followed the choice would ask
    // for something else.
    QCOMPARE(sent.first().q, QStringLiteral("ok"));
    QCOMPARE(sent.first().from, QStringLiteral("auto"));
    QCOMPARE(sent.first().to, QStringLiteral("en"));
    QVERIFY(m_window->pushButton->isEnabled());
    QCOMPARE(m_window->pushButton->text(), idleText);
    QCOMPARE(m_window->job()->secretkey, QStringLiteral("wrong"));
    // Credentials are stored once a run starts. A refused pair must leave no key file, or the next
    // start would offer the wrong values again.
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
    // The credentials are not to blame when the service cannot be reached, so this box must not
    // lead to the developer page.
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
    // Runs while the file dialog is open. After rejecting it, the callback arms the answer for the
    // tip that follows: the tip appears when the dialog has returned, so arming it here is early
    // enough, and arming it sooner would take the file dialog for the tip.
    ModalDriver::answerNext([&](QWidget* w) {
        busyDuringDialog = !m_window->pushButton->isEnabled() &&
                           m_window->pushButton->text() == QStringLiteral("转换中，请等待...");
        auto* dialog = qobject_cast<QFileDialog*>(w);
        // Inside a lambda QVERIFY leaves just the lambda, not the test. The variables filled below
        // then keep their first values, and the comparisons after the click fail as well.
        QVERIFY(dialog);
        caption = dialog->windowTitle();
        filters = dialog->nameFilters();
        dialog->reject();
        ModalDriver::answerBox(&box);
    });
    click();
    // Starts as false, so this also fails if the file dialog never came up.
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
    // Cancels the file dialog and answers the tip after it. No document is needed, because the
    // choice is copied into the job before the dialog opens.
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
    // The job keeps the value of the last start click; the check box alone does not reach it. So
    // ticking or unticking cannot change a job halfway.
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
    // Two clicks with the same accepted values give two checks: an earlier success is not
    // remembered, since the account may have changed in between.
    QCOMPARE(m_service.requests().size(), 2);
}

void TestMainWindow::duringTheCheck(std::function<void()> action) {
    MainWindow* window = m_window.get();
    // Shared by all copies of the observer, as std::function copies its lambda. exchange(true)
    // returns the old value: false for the first request, which goes on, and true for later ones,
    // which return at once. It is atomic because requests may be seen on another thread.
    auto once = std::make_shared<std::atomic_bool>(false);
    m_service.setRequestObserver([this, window, action, once](const StandInService::Record&) {
        if (once->exchange(true))
            return;
        // Queued to the window's thread, where the check is waiting in an event loop; that loop
        // runs the action. With the window as context object, Qt drops the call if the window is
        // destroyed first.
        QMetaObject::invokeMethod(
            window,
            [this, action] {
                // The order guarantees the overlap: the reply goes out after the action has ended,
                // so the check is certainly still pending while the action runs.
                action();
                m_service.releaseReplies();
            },
            Qt::QueuedConnection);
    });
    // Zero replies pass before holding starts, so the very first request, the credential check, is
    // held. Everything has to be in place before the click that sends it.
    m_service.holdRepliesAfter(0);
}

void TestMainWindow::secondClickDuringCheckIsIgnored() {
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    duringTheCheck([this] { m_window->slotstart(); });
    ModalDriver::Box box;
    ModalDriver::answerNext([&box](QWidget* w) {
        qobject_cast<QDialog*>(w)->reject();
        ModalDriver::answerBox(&box);
    });
    click();
    QTRY_VERIFY(box.seen);
    QCOMPARE(m_service.requests().size(), 1);
}

void TestMainWindow::closingDuringCheckDoesNotCrash() {
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    // No dialog answer is armed: a file dialog opened after the close would keep click() from
    // returning. Reaching the next lines already shows that the interrupted check went no further.
    duringTheCheck([this] { m_window->close(); });
    click();
    QVERIFY(!m_window->isVisible());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(!m_window->job()->isRunning());
}

void TestMainWindow::chosenFileIsTranslated() {
    // The document lies in a subfolder, with a space and Chinese characters in its path, while its
    // copy is expected directly in the working folder. The second paragraph holds nothing but
    // spaces and must not be sent, which the count of two requests shows.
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
    // Read straight after the click: the job received target, mode and path when it was started.
    // Single-language mode is index 0, although its button stands second in the row.
    QCOMPARE(m_window->job()->dstindex, 3);
    QCOMPARE(m_window->job()->modelindex, 0);
    QCOMPARE(m_window->job()->fpath, input);
    QVERIFY(m_window->job()->fpaths.isEmpty()); // one file: the run of one document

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

    // The credentials were stored: the APPID alone in the key file (written off the window's
    // thread).
    const auto keyFile = [] {
        QFile key(QStringLiteral("key1.txt"));
        return key.open(QIODevice::ReadOnly) ? key.readAll() : QByteArray();
    };
    QTRY_COMPARE(keyFile(), (appid + QLatin1Char('\n')).toUtf8());
}

void TestMainWindow::timeStopAppendsLines() {
    // Imitates the busy state of a run, so that a change of the button can come from timeStop()
    // alone. An ordinary line leaves it disabled; "ok" is a signal of completion rather than text,
    // and turns into an empty line plus the completion line.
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
    // The message belongs to start-up, so the window from init() goes first and a new one is built
    // once the journal is there.
    m_window.reset();
    const QString journals =
        m_sandbox.cacheDir.filePath(QStringLiteral("Velquen/docx-translator/journals"));
    QVERIFY(QDir().mkpath(journals));
    // mkpath() leaves the permissions to the process's umask; this fixes them to the owner alone,
    // whatever environment the tests run in.
    QVERIFY(QFile::setPermissions(journals, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner));
    QFile journal(QDir(journals).filePath(QStringLiteral("0123abcd.journal")));
    QVERIFY(journal.open(QIODevice::WriteOnly));
    journal.close();
    // The stand-in's address is not the public service's: they stay, and the log says so.
    m_window = std::make_unique<MainWindow>();
    QTRY_VERIFY(m_window->textBrowser->toPlainText().contains(QDir::toNativeSeparators(journals)));
    // One block means that the whole message is a single line and that nothing else was logged at
    // start-up.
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

// Text from file names and from the service that a rich-text view would interpret: an unclosed
// tag, a link, entities, a full page. The last row has no markup, but its repeated spaces and tab
// would collapse if it were laid out as HTML.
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
    // The message is logged twice after an ordinary line, so that a format it left behind would
    // also reach the text that follows. Three lines have to remain three blocks.
    m_window->timeStop(QStringLiteral("-----正在翻译第1段-----"));
    m_window->timeStop(message);
    m_window->timeStop(message);
    QCOMPARE(m_window->textBrowser->toPlainText(),
             QStringLiteral("-----正在翻译第1段-----\n") + message + QLatin1Char('\n') + message);
    QCOMPARE(m_window->textBrowser->document()->blockCount(), 3);
    // The plain text would not reveal a link laid over it, so the format of each text fragment is
    // examined as well.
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
    // Compares a complete log line, so the tag in the name has to be there literally. Had it been
    // taken as markup, it would have vanished from the text and the rest would have been
    // underlined.
    QTRY_VERIFY2_WITH_TIMEOUT(m_window->textBrowser->toPlainText()
                                  .split(QLatin1Char('\n'))
                                  .contains(QStringLiteral("译文已保存为：") + output),
                              qPrintable(m_window->textBrowser->toPlainText()), 10000);
}

// The caller must slow the run first, with setPause() or holdRepliesAfter(): at the 5 ms of init()
// the request count could pass 2 between two polls. A failed check in here returns to the caller,
// which goes on. A copy already saved under this name would bring up a question that has no answer
// armed.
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
    // Holds the run between the first and the second paragraph for longer than the test needs, so
    // both close attempts meet a run that is still going.
    m_window->job()->setPause(std::chrono::seconds(30));
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    ModalDriver::answerFileDialog(input);
    click();
    QTRY_COMPARE(m_service.requests().size(), 2); // the check and the first paragraph
    // The request count shows that the paragraph arrived at the service; progress shows that its
    // translation came back and was handled. The memory lookup at the end depends on the second.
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
    // The 5 second bound lies far below the 30 second pause, so it can be met only if closing
    // interrupts the pause instead of sitting it out.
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
    QCOMPARE(memory.find({ServiceSettings::memoryAddress(m_service.baseUrl()), QStringLiteral("zh"),
                          QStringLiteral("one")}),
             std::optional<QString>(QStringLiteral("[zh] one")));
}

// The job can be waiting in two different places, on a reply or in its own pause, and a stop has
// to interrupt either one.
void TestMainWindow::yesAtTheCloseQuestionStopsAtOnce_data() {
    QTest::addColumn<bool>("duringRequest");
    QTest::newRow("while the service answers slowly") << true;
    QTest::newRow("in the pause after a text") << false;
}

void TestMainWindow::yesAtTheCloseQuestionStopsAtOnce() {
    QFETCH(bool, duringRequest);
    // The queue is used up request by request: the credential check is answered normally, the
    // first paragraph only after 20 seconds. That is well above the 5 second bound, so waiting for
    // the reply would be noticed.
    if (duringRequest) {
        m_service.setDelay(20000);
        m_service.queueFaults({StandInService::Fault::None, StandInService::Fault::Delay});
    }
    m_window->job()->setPause(std::chrono::seconds(30));
    startLongRun(QStringLiteral("stopped.docx"));
    // In the pause row the first reply has to be handled before the question, or the stop would
    // hit the request instead. In the other row no reply comes, so there is nothing to wait for.
    if (!duringRequest)
        QTRY_VERIFY(m_window->progressBar->text().contains(QStringLiteral("1/3")));

    ModalDriver::Box stop;
    // Started in the callback, as Yes is about to be pressed, so that the time for showing and
    // finding the box does not count as time spent stopping.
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
    // The check is answered; the first paragraph waits for the question.
    m_service.holdRepliesAfter(1);
    startLongRun(QStringLiteral("short.docx"));

    ModalDriver::Box keepGoing;
    // The box stays open during the callback, and its event loop lets the run finish underneath.
    // With the held reply released and pauses of 5 ms, all three paragraphs are done long before
    // the 30 second limit.
    ModalDriver::answerBox(&keepGoing, QMessageBox::No, [this](QWidget*) {
        // The run ends while the question waits for an answer.
        m_service.releaseReplies();
        QVERIFY(QTest::qWaitFor([this] { return !m_window->job()->isRunning(); }, 30000));
    });
    m_window->close();
    QVERIFY(keepGoing.seen);
    QVERIFY(!m_window->job()->isRunning());
    // No has to hold even though the reason for asking is gone: the window neither closes by
    // itself nor loses the completed run, whose copy is on disk.
    QVERIFY(m_window->isVisible());
    QVERIFY(QFile::exists(m_workDir.filePath(QStringLiteral("translated-short.docx"))));
    // The completion line may still be on its way to the window when the job has already ended,
    // hence the polling.
    QTRY_VERIFY(m_window->textBrowser->toPlainText().contains(QStringLiteral("转换完成")));
    QVERIFY(m_window->isVisible());
}

void TestMainWindow::stopButtonIsEnabledOnlyDuringARun() {
    QCOMPARE(m_window->pushButton_3->text(), QStringLiteral("停止"));
    QVERIFY(!m_window->pushButton_3->isEnabled());
    // Not during the file dialog: nothing runs yet.
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    // Starts as true, so that the check below fails if the dialog never came up and the callback
    // did not run.
    bool enabledInDialog = true;
    ModalDriver::Box box;
    ModalDriver::answerNext([&](QWidget* w) {
        enabledInDialog = m_window->pushButton_3->isEnabled();
        qobject_cast<QDialog*>(w)->reject();
        ModalDriver::answerBox(&box);
    });
    click();
    QVERIFY(box.seen);
    QVERIFY(!enabledInDialog);
    QVERIFY(!m_window->pushButton_3->isEnabled());

    // During a run, and no longer once it has saved its copy.
    m_window->job()->setPause(std::chrono::milliseconds(200));
    startLongRun(QStringLiteral("enabled.docx"));
    QVERIFY(m_window->pushButton_3->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(
        m_window->textBrowser->toPlainText().contains(QStringLiteral("转换完成")), 10000);
    QTRY_VERIFY(!m_window->job()->isRunning());
    QVERIFY(!m_window->pushButton_3->isEnabled());
    // The sentence about the memory belongs to a stopped run; one that saved its copy must not
    // show it.
    QVERIFY(!m_window->textBrowser->toPlainText().contains(QStringLiteral("已存入翻译记忆")));
}

// The rows cover the same two waiting places as for closing, plus a tier that packs several
// paragraphs into one query and can have more than one query under way.
void TestMainWindow::stopButtonStopsAtOnceAndTheNextRunSendsTheRest_data() {
    QTest::addColumn<ServiceTier>("tier");
    QTest::addColumn<bool>("duringRequest");
    QTest::newRow("while the service answers slowly") << ServiceTier::Paragraph << true;
    QTest::newRow("in the pause after a text") << ServiceTier::Paragraph << false;
    // Two of the texts fill one query (2 x 2,700 bytes), the third goes in another; either may
    // arrive first, and the stand-in answers that one.
    QTest::newRow("a tier, its other query in flight") << ServiceTier::Advanced << true;
}

void TestMainWindow::stopButtonStopsAtOnceAndTheNextRunSendsTheRest() {
    QFETCH(ServiceTier, tier);
    QFETCH(bool, duringRequest);
    const bool tiered = tier != ServiceTier::Paragraph;
    QStringList texts{"one", "two", "three"};
    // 900 characters of three UTF-8 bytes make 2,700 bytes a text. Two joined by a newline take
    // 5,401 bytes and three 8,102, so three texts need two queries where 6,000 is the limit. Each
    // text repeats a different character, so the parts of a query can be told apart.
    if (tiered)
        for (int i = 0; i < texts.size(); ++i)
            texts[i] = QString(QChar(0x4E00 + i)).repeated(900);
    m_window->comboBox->setCurrentIndex(int(tier));
    // The check and the first reply are answered; then the next reply waits, or the pause does.
    if (duringRequest)
        m_service.holdRepliesAfter(2);
    m_window->job()->setPause(duringRequest ? std::chrono::milliseconds(5)
                                            : std::chrono::seconds(30));
    const QString input = m_workDir.filePath(QStringLiteral("stopped.docx"));
    QFile::remove(
        m_workDir.filePath(QStringLiteral("translated-stopped.docx"))); // an earlier row's
    QVERIFY(DocxBuilder::write(input, DocxBuilder::paragraph(texts[0]) +
                                          DocxBuilder::paragraph(texts[1]) +
                                          DocxBuilder::paragraph(texts[2])));
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    ModalDriver::answerFileDialog(input);
    click();
    // With a held reply there are three requests: the check, the one that was answered and the one
    // waiting. In the pause there are two, as the next has not been sent.
    const int sentBeforeStop = duringRequest ? 3 : 2;
    QTRY_COMPARE(m_service.requests().size(), sentBeforeStop);
    // The texts of the one reply that came, after the check's.
    const QStringList answered = m_service.requests().at(1).q.split(QLatin1Char('\n'));
    const int kept = int(answered.size());
    QTRY_VERIFY(m_window->progressBar->text().contains(QStringLiteral("%1/3").arg(kept)));

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(m_window->pushButton_3, Qt::LeftButton);
    // Disabled by the click itself, not first when the job has ended, so a second click finds
    // nothing to press.
    QVERIFY(!m_window->pushButton_3->isEnabled());
    // Both conditions are polled together: the job can have ended before the window has dealt with
    // it and become idle again.
    QTRY_VERIFY(!m_window->job()->isRunning() && m_window->pushButton->isEnabled());
    // The aim is well under a second; the bound only catches a run that went on.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(m_service.requests().size(), sentBeforeStop);
    QVERIFY(!QFile::exists(m_workDir.filePath(QStringLiteral("translated-stopped.docx"))));
    QVERIFY(m_window->isVisible());
    // Idle again.
    QCOMPARE(m_window->pushButton->text(), idleText);
    QVERIFY(m_window->groupBox->isEnabled() && m_window->comboBox->isEnabled());
    QVERIFY(!m_window->pushButton_3->isEnabled());
    QTRY_VERIFY(m_window->progressBar->format().isEmpty());
    const QStringList lines = m_window->textBrowser->toPlainText().split(QLatin1Char('\n'));
    // -1 when the line is missing. The line right after it has to give the number of paragraphs
    // that were really answered, so a paragraph still in flight must not be counted.
    const int stopped = int(lines.indexOf(QStringLiteral("翻译已停止，没有保存译文。")));
    QVERIFY2(stopped >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(
        lines.value(stopped + 1),
        QStringLiteral("已翻译的 %1 段已存入翻译记忆，下次翻译时只发送其余的段落。").arg(kept));

    // Replies are still held in two of the rows and would stall the second run. The cleared record
    // makes the requests collected below those of the second run alone.
    m_service.releaseReplies();
    m_service.clearRequests();
    m_window->job()->setPause(std::chrono::milliseconds(5));
    ModalDriver::answerFileDialog(m_workDir.filePath(QStringLiteral("stopped.docx")));
    click();
    QTRY_VERIFY_WITH_TIMEOUT(
        m_window->textBrowser->toPlainText().contains(QStringLiteral("转换完成")), 10000);
    QStringList sent;
    for (const auto& request : m_service.requests())
        sent << request.q;
    // Worked out from what was answered rather than fixed in advance, since with a tier either
    // query may have come first.
    QStringList rest;
    for (const QString& text : qAsConst(texts))
        if (!answered.contains(text))
            rest << text;
    QCOMPARE(rest.size(), texts.size() - kept);
    // What is left fills one query again with a tier.
    QCOMPARE(sent, QStringList{QStringLiteral("ok")} +
                       (tiered ? QStringList{rest.join(QLatin1Char('\n'))} : rest));
    QStringList copy;
    for (const QString& text : qAsConst(texts))
        copy << text + QStringLiteral("\n[zh] ") + text;
    QCOMPARE(
        DocxBuilder::paragraphTexts(m_workDir.filePath(QStringLiteral("translated-stopped.docx"))),
        copy);
}

// None of the four values is an http or https address: a misspelled scheme, another protocol, a
// path on this machine and text without a scheme.
void TestMainWindow::windowRefusesBadServiceAddress_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("scheme typo") << QStringLiteral("htp://fanyi-api.baidu.com");
    QTest::newRow("other scheme") << QStringLiteral("ftp://fanyi-api.baidu.com");
    QTest::newRow("local file") << QStringLiteral("file:///etc/passwd");
    QTest::newRow("garbage") << QStringLiteral("fanyi api ☃");
}

void TestMainWindow::windowRefusesBadServiceAddress() {
    QFETCH(QString, stored);
    // Stored after the window was built, so the refusal shows that the address is read when the
    // user clicks. The message has to name both the setting and its value, to let the user find
    // and correct it.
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
    // The refusal comes before the credential check; nothing was sent, not even to the address
    // that had been in use before.
    QVERIFY(m_service.requests().isEmpty());
}

void TestMainWindow::windowOpensNoBadDeveloperPage() {
    const QString stored = QStringLiteral("htp://fanyi-api.baidu.com/api/trans/product/index");
    setSetting(QStringLiteral("service/developerPageUrl"), stored);

    // Empty fields: the box offers the developer page; Yes finds the setting refused.
    ModalDriver::Box ask, refused;
    // The second box opens as a result of Yes in the first. Its answer is armed from the first
    // one's callback, so the two are told apart and each is recorded in its own variable.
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

// Started from a shared folder that holds another user's key file: the window starts as
// without one, and the first click says once which file was ignored, never what it holds.
void TestMainWindow::foreignKeyFileIsIgnoredAndSaidOnce() {
    {
        // The inner scope closes the file, so its content is on disk before the owner is changed.
        QFile file(QStringLiteral("key1.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("their-id\ntheir-key\n") > 0);
    }
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534; // nobody, unless running as nobody
    // A group of -1 leaves the group as it is. Giving a file away takes root on the usual systems,
    // so the test is skipped elsewhere rather than failed.
    if (::chown("key1.txt", other, gid_t(-1)) != 0)
        QSKIP("a file cannot be given to another user here (needs root)");
    m_window = std::make_unique<MainWindow>();
    m_window->job()->setPause(std::chrono::milliseconds(5));
    QVERIFY(m_window->lineEdit->text().isEmpty());
    QVERIFY(m_window->lineEdit_2->text().isEmpty());
    // The window knows about the file from its start but keeps quiet until the first click, so the
    // log is still empty here.
    QVERIFY(m_window->textBrowser->toPlainText().isEmpty());

    const QString ignored =
        QStringLiteral("%1 属于其他用户，已忽略，没有从中读取 APPID 和 SECRET KEY。")
            .arg(QDir::toNativeSeparators(
                QDir::current().absoluteFilePath(QStringLiteral("key1.txt"))));
    // The first click, with the fields empty as a missing file leaves them.
    ModalDriver::Box box;
    ModalDriver::answerBox(&box, QMessageBox::Yes);
    click();
    QVERIFY(box.seen);
    QCOMPARE(box.text, missingText);
    // Equality shows that the note appears once and contains nothing else, in particular neither
    // of the two values in the file. The same comparison after the second click shows that it is
    // not repeated.
    QCOMPARE(m_window->textBrowser->toPlainText(), ignored);

    // The next click checks the credentials typed, and says nothing more about the file.
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    ModalDriver::Box cancelled;
    ModalDriver::answerNext([&](QWidget* w) {
        qobject_cast<QDialog*>(w)->reject();
        ModalDriver::answerBox(&cancelled);
    });
    click();
    QVERIFY(cancelled.seen);
    QCOMPARE(m_window->textBrowser->toPlainText(), ignored);
    const auto sent = m_service.requests();
    // Two clicks but one request: the first click stopped at the empty fields, the second sent the
    // check with the typed APPID instead of the one in the file.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().appid, appid);
}

void TestMainWindow::tierChoiceHoldsTheFourTiers() {
    QCOMPARE(m_window->label_3->text(), QStringLiteral("服务版本"));
    QCOMPARE(m_window->label_3->buddy(), m_window->comboBox);
    QCOMPARE(m_window->comboBox->objectName(), QStringLiteral("comboBox"));
    const QStringList items = {QStringLiteral("逐段发送（每段间隔 2 秒）"),
                               QStringLiteral("标准版（每秒 1 次，每次至多 1000 字符）"),
                               QStringLiteral("高级版（每秒 10 次，每次至多 6000 字符）"),
                               QStringLiteral("尊享版（每秒 100 次，每次至多 6000 字符）")};
    // The count is compared first, so an extra item would be noticed, which the loop over the
    // expected texts alone would not do.
    QCOMPARE(m_window->comboBox->count(), items.size());
    for (int i = 0; i < items.size(); ++i)
        QCOMPARE(m_window->comboBox->itemText(i), items[i]);
    // The whole of each item can be read.
    QVERIFY(m_window->comboBox->isVisible());
    // The last item has the most characters of the four, so it serves as the measure for the
    // width.
    const QFontMetrics metrics(m_window->comboBox->font());
    QVERIFY(m_window->comboBox->width() > metrics.horizontalAdvance(items[3]));
}

// The same form with and without the tier choice: every widget above it keeps its place, and
// the log keeps its top and width.
void TestMainWindow::tierChoiceMovesNoWidgetOfTheForm() {
    QWidget with, without;
    Ui_translatorUI withUi, withoutUi;
    withUi.setupUi(&with);
    withoutUi.setupUi(&without);
    // Both widgets leave the layout and are then deleted, so the row closes up as if they had
    // never been there. Their pointers in withoutUi are dangling from here on; the list of widgets
    // built below must not include them.
    withoutUi.horizontalLayout_8->removeWidget(withoutUi.label_3);
    withoutUi.horizontalLayout_8->removeWidget(withoutUi.comboBox);
    delete withoutUi.label_3;
    delete withoutUi.comboBox;
    for (QWidget* w : {&with, &without}) {
        w->resize(939, 779);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }
    const auto widgets = [](const Ui_translatorUI& ui) {
        return QList<QWidget*>{ui.label,         ui.lineEdit,    ui.label_2,       ui.lineEdit_2,
                               ui.groupBox,      ui.groupBox_2,  ui.radioButton_2, ui.radioButton_8,
                               ui.radioButton_9, ui.radioButton, ui.pushButton,    ui.pushButton_2};
    };
    const QList<QWidget*> a = widgets(withUi), b = widgets(withoutUi);
    // The two lists come from the same function, so equal positions stand for the same widget of
    // the two forms.
    for (int i = 0; i < a.size(); ++i)
        QCOMPARE(a[i]->geometry(), b[i]->geometry());
    QCOMPARE(withUi.textBrowser->geometry().topLeft(), withoutUi.textBrowser->geometry().topLeft());
    QCOMPARE(withUi.textBrowser->width(), withoutUi.textBrowser->width());
    // Beside the progress bar, not under it: the log loses at most the few pixels by which the
    // choice is taller than the bar.
    QVERIFY(withoutUi.textBrowser->height() - withUi.textBrowser->height() <= 8);
}

// Names are matched exactly: "Premium" with a capital and the index "2" are refused like an
// unknown word. A refused value gives tier 0 and a log entry, while an absent one gives tier 0
// silently.
void TestMainWindow::tierIsReadFromTheSettings_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("logged");
    QTest::newRow("unset") << QVariant() << 0 << false;
    QTest::newRow("paragraph") << QVariant(QStringLiteral("paragraph")) << 0 << false;
    QTest::newRow("standard") << QVariant(QStringLiteral("standard")) << 1 << false;
    QTest::newRow("advanced") << QVariant(QStringLiteral("advanced")) << 2 << false;
    QTest::newRow("premium") << QVariant(QStringLiteral("premium")) << 3 << false;
    QTest::newRow("other case") << QVariant(QStringLiteral("Premium")) << 0 << true;
    QTest::newRow("index instead of name") << QVariant(QStringLiteral("2")) << 0 << true;
    QTest::newRow("unknown") << QVariant(QStringLiteral("enterprise")) << 0 << true;
}

void TestMainWindow::tierIsReadFromTheSettings() {
    QFETCH(QVariant, stored);
    QFETCH(int, index);
    QFETCH(bool, logged);
    // An invalid variant stands for a setting that does not exist, so it must not be stored at
    // all; init() has already removed the key.
    if (stored.isValid())
        setSetting(QStringLiteral("service/tier"), stored);
    // The setting is read in the constructor, so a new window is needed. It is built before the
    // assignment destroys the one from init(), and for a moment both exist.
    m_window = std::make_unique<MainWindow>();
    QCOMPARE(m_window->comboBox->currentIndex(), index);
    const QString log = m_window->textBrowser->toPlainText();
    QCOMPARE(!log.isEmpty(), logged);
    if (logged) {
        QVERIFY2(log.contains(QStringLiteral("service/tier")), qPrintable(log));
        QVERIFY2(log.contains(stored.toString()), qPrintable(log));
        // The entry also has to tell where the value is stored, so that the user can find the
        // settings file to correct.
        const QString file =
            QSettings(ServiceSettings::organization, ServiceSettings::application).fileName();
        QVERIFY2(log.contains(file), qPrintable(log));
    }
    // Reading writes nothing back: a bad value stays for the user to correct.
    QCOMPARE(QSettings(ServiceSettings::organization, ServiceSettings::application)
                 .value(QStringLiteral("service/tier")),
             stored);
}

void TestMainWindow::changedTierIsWrittenAndGoesIntoTheJob() {
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    // Each tier differs from the one before it, and the first from the default. That is needed
    // because choosing the current index again is no change for the combo box, and nothing would
    // be written.
    const QList<ServiceTier> tiers = {ServiceTier::Advanced, ServiceTier::Paragraph,
                                      ServiceTier::Premium, ServiceTier::Standard};
    for (ServiceTier tier : tiers) {
        m_window->comboBox->setCurrentIndex(int(tier));
        // Checked before the click: the choice is stored as soon as it is made, while the job gets
        // it at the start click further down.
        QCOMPARE(QSettings(ServiceSettings::organization, ServiceSettings::application)
                     .value(QStringLiteral("service/tier"))
                     .toString(),
                 ServiceTiers::settingsValue(tier));
        ModalDriver::Box box;
        ModalDriver::answerNext([&box](QWidget* w) {
            qobject_cast<QDialog*>(w)->reject();
            ModalDriver::answerBox(&box);
        });
        click();
        QVERIFY(box.seen);
        QCOMPARE(m_window->job()->tier, tier);
    }
    // The next start shows the last choice.
    m_window = std::make_unique<MainWindow>();
    QCOMPARE(m_window->comboBox->currentIndex(), int(ServiceTier::Standard));
}

void TestMainWindow::severalFilesInOneRun() {
    const QString a = m_workDir.filePath(QStringLiteral("reports/一月.docx"));
    const QString b = m_workDir.filePath(QStringLiteral("other/February.docx"));
    QVERIFY(QDir().mkpath(QFileInfo(a).absolutePath()) &&
            QDir().mkpath(QFileInfo(b).absolutePath()));
    QVERIFY(DocxBuilder::write(a, DocxBuilder::paragraph(QStringLiteral("January"))));
    QVERIFY(DocxBuilder::write(b, DocxBuilder::paragraph(QStringLiteral("February")) +
                                      DocxBuilder::paragraph(QStringLiteral("March"))));
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    // The button at each document's completion, as the window has handled it.
    QVector<bool> enabledAtOk;
    // Qt calls slots in the order they were connected. The window's own connection is the older
    // one, so this sees the button as the window has left it after handling the same message.
    connect(m_window->job(), &WorkThread::trigger, m_window.get(), [&](const QString& m) {
        if (m == QLatin1String("ok"))
            enabledAtOk << m_window->pushButton->isEnabled();
    });
    ModalDriver::answerFileDialog(QStringList{a, b});
    click();
    // Several documents are passed as a list in the chosen order, whereas a single one goes
    // through fpath and leaves this list empty.
    QCOMPARE(m_window->job()->fpaths, (QStringList{a, b}));
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->job()->isRunning() && m_window->pushButton->isEnabled(),
                             10000);
    // "ok" comes once for each document. After the first the run goes on, so the button must stay
    // disabled; after the last it is free again.
    QCOMPARE(enabledAtOk, (QVector<bool>{false, true}));

    const auto sent = m_service.requests();
    QCOMPARE(sent.size(), 4); // one check, then each paragraph
    QCOMPARE(sent[0].q, QStringLiteral("ok"));
    QCOMPARE(sent[1].q, QStringLiteral("January"));
    QCOMPARE(sent[3].q, QStringLiteral("March"));
    const QString copyA = m_workDir.filePath(QStringLiteral("translated-一月.docx"));
    const QString copyB = m_workDir.filePath(QStringLiteral("translated-February.docx"));
    QVERIFY(QFile::exists(copyA) && QFile::exists(copyB));

    QStringList lines = m_window->textBrowser->toPlainText().split(QLatin1Char('\n'));
    lines.removeAll(QString());
    lines.removeOne(ServiceSettings::unencryptedNotice(m_service.baseUrl()));
    const QString done = QStringLiteral("转换完成，翻译好的文档文件存于软件目录");
    // January, February and March have 7, 8 and 5 letters, so 20 characters in 3 paragraphs. At
    // the default tier's 2 seconds for each paragraph that makes the announced 6 seconds, whatever
    // shorter pause the test has set.
    QCOMPARE(lines,
             (QStringList{QStringLiteral("2 个文档共需翻译 3 段，共 20 个字符；翻译记忆中已有 0 "
                                         "段的译文，直接取用。按所选服务版本预计用时约 6 秒。"),
                          done, QStringLiteral("译文已保存为：") + copyA, done,
                          QStringLiteral("译文已保存为：") + copyB,
                          QStringLiteral("2 个文档中已保存 2 个的译文；翻译失败的段落共 0 段。")}));
}

// Copies are named after the file name alone and saved in one folder, so both documents would end
// up as translated-report.docx and the second would replace the first. The window refuses the
// whole choice, after the check but before anything is translated or stored.
void TestMainWindow::filesOfOneNameAreRefused() {
    const QString a = m_workDir.filePath(QStringLiteral("june/report.docx"));
    const QString b = m_workDir.filePath(QStringLiteral("july/report.docx"));
    QVERIFY(QDir().mkpath(QFileInfo(a).absolutePath()) &&
            QDir().mkpath(QFileInfo(b).absolutePath()));
    QVERIFY(DocxBuilder::write(a, DocxBuilder::paragraph(QStringLiteral("June"))));
    QVERIFY(DocxBuilder::write(b, DocxBuilder::paragraph(QStringLiteral("July"))));
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    ModalDriver::answerFileDialog(QStringList{a, b});
    click();
    QVERIFY(!m_window->job()->isRunning());
    QCOMPARE(m_service.requests().size(), 1); // the check alone
    const QString log = m_window->textBrowser->toPlainText();
    QVERIFY2(log.contains(a) && log.contains(b), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("translated-report.docx")), qPrintable(log));
    QVERIFY(!QFile::exists(m_workDir.filePath(QStringLiteral("translated-report.docx"))));
    QVERIFY(!QFile::exists(QStringLiteral("key1.txt")));
    QVERIFY(m_window->pushButton->isEnabled());
    QCOMPARE(m_window->pushButton->text(), idleText);
    QVERIFY(m_window->groupBox->isEnabled());
}

// The clash has to be found in either order, although the loss described below would strike only
// when the document is translated before the file that bears its copy's name.
void TestMainWindow::inputThatIsAnotherInputsCopyIsRefused_data() {
    QTest::addColumn<bool>("copyFirst");
    QTest::newRow("the document, then the copy's name") << false;
    QTest::newRow("the copy's name, then the document") << true;
}

// a.docx's copy is saved in the working folder as translated-a.docx: chosen with it, that
// file would be replaced before its own turn read it.
void TestMainWindow::inputThatIsAnotherInputsCopyIsRefused() {
    QFETCH(bool, copyFirst);
    const QString a = m_workDir.filePath(QStringLiteral("a.docx"));
    const QString copyOfA = m_workDir.filePath(QStringLiteral("translated-a.docx"));
    QVERIFY(DocxBuilder::write(a, DocxBuilder::paragraph(QStringLiteral("Alpha"))));
    QVERIFY(DocxBuilder::write(copyOfA, DocxBuilder::paragraph(QStringLiteral("Beta"))));
    QFile before(copyOfA);
    QVERIFY(before.open(QIODevice::ReadOnly));
    // Kept to compare the whole content at the end, as a file that still exists might have been
    // rewritten.
    const QByteArray bytes = before.readAll();
    before.close();
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    ModalDriver::Box question;
    // Deleting the timer after the click disarms an answer that was not needed; otherwise it could
    // press a button in some later box. If the timer has already destroyed itself, the QPointer is
    // null and the deletion does nothing.
    QPointer<QTimer> asking; // answers the question, should it come
    ModalDriver::answerNext([&](QWidget* w) {
        // Qt's file dialog takes several files as quoted names separated by spaces. The order
        // typed here is the order under test.
        ModalDriver::typeAndAccept(qobject_cast<QFileDialog*>(w),
                                   copyFirst ? QStringLiteral("\"%1\" \"%2\"").arg(copyOfA, a)
                                             : QStringLiteral("\"%1\" \"%2\"").arg(a, copyOfA));
        asking = ModalDriver::answerBox(&question, QMessageBox::Yes);
    });
    click();
    delete asking;
    QVERIFY(!m_window->job()->isRunning());
    QCOMPARE(m_service.requests().size(), 1); // the check alone
    // The same text for both rows: the document is named first and its copy second, regardless of
    // the order of choice.
    QCOMPARE(m_window->textBrowser->toPlainText(),
             QStringLiteral("无法一起翻译 %1 和 %2：前者的译文会保存为后者，在读取后者之前就把它"
                            "覆盖。没有翻译任何文档；请分两次翻译，或先把 %2 移到别处。")
                 .arg(a, copyOfA));
    // Refused before the question that would offer to replace it.
    QVERIFY(!question.seen);
    QFile after(copyOfA);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), bytes);
    QVERIFY(!QFile::exists(m_workDir.filePath(QStringLiteral("translated-translated-a.docx"))));
    QVERIFY(m_window->pushButton->isEnabled());
    QCOMPARE(m_window->pushButton->text(), idleText);
    QVERIFY(!QFile::exists(QStringLiteral("key1.txt")));
}

void TestMainWindow::folderAtACopysNameIsToldBeforeTheQuestion() {
    const QString input = m_workDir.filePath(QStringLiteral("in/folder.docx"));
    const QString folder = m_workDir.filePath(QStringLiteral("translated-folder.docx"));
    QVERIFY(QDir().mkpath(QFileInfo(input).absolutePath()));
    QVERIFY(DocxBuilder::write(input, DocxBuilder::paragraph(QStringLiteral("Folder"))));
    // A folder occupies the name the copy needs. Yes in a replace question could not help there,
    // so the window has to say so before asking and before sending any paragraph.
    QVERIFY(QDir().mkpath(folder));
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    ModalDriver::Box question;
    QPointer<QTimer> asking; // answers the question, should it come
    ModalDriver::answerNext([&](QWidget* w) {
        ModalDriver::typeAndAccept(qobject_cast<QFileDialog*>(w), input);
        asking = ModalDriver::answerBox(&question, QMessageBox::Yes);
    });
    click();
    delete asking;
    QVERIFY(!question.seen);
    QVERIFY(!m_window->job()->isRunning());
    QCOMPARE(m_service.requests().size(), 1);
    QCOMPARE(m_window->textBrowser->toPlainText(),
             QStringLiteral("无法保存 %1 的译文：%2 是一个文件夹。没有翻译任何文档；"
                            "请把这个文件夹移走或改名后再试。")
                 .arg(input, folder));
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(m_window->pushButton->isEnabled());
    // Removed again because the working folder is shared with the tests that follow.
    QVERIFY(QDir(folder).removeRecursively());
}

// b.docx has no copy in any row, so that a question naming more files than it should is noticed.
// One and two existing copies are both tried, as the question has to name each of them.
void TestMainWindow::existingCopiesAreReplacedOnlyAfterYes_data() {
    QTest::addColumn<QStringList>("existing"); // of the copies of a.docx, b.docx and c.docx
    QTest::addColumn<bool>("yes");
    QTest::newRow("one, No") << QStringList{"a"} << false;
    QTest::newRow("one, Yes") << QStringList{"a"} << true;
    QTest::newRow("two, No") << QStringList{"a", "c"} << false;
    QTest::newRow("two, Yes") << QStringList{"a", "c"} << true;
}

void TestMainWindow::existingCopiesAreReplacedOnlyAfterYes() {
    QFETCH(QStringList, existing);
    QFETCH(bool, yes);
    QStringList inputs;
    for (const QString name : {"a", "b", "c"}) {
        inputs << m_workDir.filePath(QStringLiteral("in/%1.docx").arg(name));
        QVERIFY(QDir().mkpath(QFileInfo(inputs.last()).absolutePath()));
        QVERIFY(DocxBuilder::write(inputs.last(), DocxBuilder::paragraph(name.toUpper())));
        // Removes the copies of earlier rows, so that just those listed in this row exist when the
        // question is put together.
        QFile::remove(m_workDir.filePath(QStringLiteral("translated-%1.docx").arg(name)));
    }
    QStringList copies;
    for (const QString& name : existing) {
        copies << m_workDir.filePath(QStringLiteral("translated-%1.docx").arg(name));
        QFile file(copies.last());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Not a valid document on purpose: if this text is still there after No, nothing was
        // written, and a proper document in its place after Yes was put there by the run. The file
        // is closed at the end of each round.
        file.write("the user's own file");
    }
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    ModalDriver::Box question;
    ModalDriver::answerNext([&](QWidget* w) {
        ModalDriver::typeAndAccept(
            qobject_cast<QFileDialog*>(w),
            QStringLiteral("\"%1\" \"%2\" \"%3\"").arg(inputs[0], inputs[1], inputs[2]));
        ModalDriver::answerBox(&question, yes ? QMessageBox::Yes : QMessageBox::No);
    });
    click();
    // Asked once, naming each copy there, before any translation is sent.
    QVERIFY(question.seen);
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
    for (const QString& copy : copies)
        QVERIFY2(question.text.contains(copy), qPrintable(question.text));
    QVERIFY2(!question.text.contains(QStringLiteral("translated-b.docx")),
             qPrintable(question.text));
    if (!yes) {
        QVERIFY(!m_window->job()->isRunning());
        // The credential check comes before the file dialog and so has been sent in any case. No
        // means that nothing follows it.
        QCOMPARE(m_service.requests().size(), 1);
        QVERIFY(m_window->pushButton->isEnabled());
        QCOMPARE(m_window->pushButton->text(), idleText);
        for (const QString& copy : copies) {
            QFile file(copy);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("the user's own file"));
        }
        QVERIFY(!QFile::exists(m_workDir.filePath(QStringLiteral("translated-b.docx"))));
        QCOMPARE(m_window->textBrowser->toPlainText(),
                 QStringLiteral("没有翻译任何文档：没有发送任何段落，已有的译文文件保持原样。"));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->job()->isRunning() && m_window->pushButton->isEnabled(),
                             10000);
    // The check plus one paragraph from each of the three documents. Yes covers all the listed
    // copies at once, without a further question for the second.
    QCOMPARE(m_service.requests().size(), 4);
    QCOMPARE(DocxBuilder::paragraphTexts(copies.first()), QStringList{"A\n[zh] A"});
}

void TestMainWindow::yesAtTheCloseQuestionStartsNoFurtherDocument() {
    QStringList inputs;
    for (const QString name : {"first", "second"}) {
        inputs << m_workDir.filePath(QStringLiteral("%1.docx").arg(name));
        QVERIFY(
            DocxBuilder::write(inputs.last(), DocxBuilder::paragraph(QStringLiteral("one")) +
                                                  DocxBuilder::paragraph(QStringLiteral("two"))));
    }
    // The run stays in the first document, after one of its two paragraphs. Without the stop, the
    // second document would still be waiting its turn.
    m_window->job()->setPause(std::chrono::seconds(30));
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    ModalDriver::answerFileDialog(inputs);
    click();
    QTRY_COMPARE(m_service.requests().size(), 2); // the check and the first paragraph

    ModalDriver::Box stop;
    ModalDriver::answerBox(&stop, QMessageBox::Yes);
    m_window->close();
    QVERIFY(stop.seen);
    // With several documents the question says that the remaining ones will not be translated
    // either, unlike the question for a single document.
    QVERIFY2(stop.text.startsWith(
                 QStringLiteral("翻译仍在进行中，当前文档的译文尚未保存，其余文档也不会再翻译。")),
             qPrintable(stop.text));
    QVERIFY(!m_window->job()->isRunning());
    QCOMPARE(m_service.requests().size(), 2);
    QVERIFY(!QFile::exists(m_workDir.filePath(QStringLiteral("translated-first.docx"))));
    QVERIFY(!QFile::exists(m_workDir.filePath(QStringLiteral("translated-second.docx"))));
}

void TestMainWindow::windowFitsTheScreen_data() {
    // The free area of the screen, without the desktop's panels, in logical pixels.
    QTest::addColumn<QSize>("available");
    // The subtractions take off the height of a panel. At scale 2 a 1920x1080 screen has 960x540
    // logical pixels, so with a bar of 40 just 500 are left; that row leaves the least height.
    QTest::newRow("1366x768, a top bar") << QSize(1366, 768 - 32);
    QTest::newRow("1366x768, a task bar") << QSize(1366, 768 - 40);
    QTest::newRow("1920x1080 at scale 2, a top bar") << QSize(960, 540 - 32);
    QTest::newRow("1920x1080 at scale 2, a task bar") << QSize(960, 540 - 40);
    QTest::newRow("1920x1080") << QSize(1920, 1080 - 40);
}

void TestMainWindow::windowFitsTheScreen() {
    QFETCH(QSize, available);
    const QSize size = MainWindow::initialSize(available, m_window->minimumSizeHint());
    // With a title bar and borders as the common desktops draw them.
    const QSize frame(2 * 8, 40);
    QVERIFY2(size.width() + frame.width() <= available.width(),
             qPrintable(QString::number(size.width())));
    QVERIFY2(size.height() + frame.height() <= available.height(),
             qPrintable(QString::number(size.height())));
    m_window->resize(size);
    QTRY_COMPARE(m_window->size(), size);
    // Makes pending layout changes take effect now, so the positions read below are the final ones
    // for this size.
    QApplication::sendPostedEvents();
    m_window->layout()->activate();

    const QRect inside = m_window->rect();
    const QList<QWidget*> widgets = {
        m_window->label,       m_window->lineEdit,   m_window->label_2,       m_window->lineEdit_2,
        m_window->groupBox,    m_window->groupBox_2, m_window->radioButton_8, m_window->radioButton,
        m_window->checkBox,    m_window->pushButton, m_window->pushButton_2,  m_window->textBrowser,
        m_window->progressBar, m_window->comboBox};
    for (QWidget* w : widgets) {
        // A widget's own geometry is relative to its parent, and some of these sit inside group
        // boxes. Mapping them to the window makes them comparable with its rectangle.
        const QRect at(w->mapTo(m_window.get(), QPoint(0, 0)), w->size());
        QVERIFY2(inside.contains(at), qPrintable(w->objectName()));
    }
    QVERIFY(m_window->pushButton->width() >= 300 && m_window->pushButton->height() >= 50);
    QVERIFY(m_window->pushButton_2->width() >= 100 && m_window->pushButton_2->height() >= 50);
    QVERIFY(m_window->textBrowser->geometry().top() >= m_window->pushButton->geometry().bottom());
    QVERIFY(m_window->textBrowser->height() >= 40);

    // The log is what gives, and still shows ten lines whole: enough for a run's line before
    // sending and what follows it. In the desktops' own fonts, 11 points at most (GNOME's; the
    // offscreen platform's 12 points is no desktop's).
    const QFont font = QApplication::font();
    QFont desktop = font;
    desktop.setPointSize(11);
    QApplication::setFont(desktop);
    // A failing check returns from the middle of the test; the destructor still puts the font
    // back, so later tests do not inherit it. Declared before the window below, it runs after that
    // window is gone.
    struct Restore {
        QFont font;
        ~Restore() { QApplication::setFont(font); }
    } restore{font};
    // A new window built under the changed font, so that its size hints and the height of its log
    // lines come from that font.
    MainWindow window;
    window.resize(MainWindow::initialSize(available, window.minimumSizeHint()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.height() + frame.height() <= available.height());
    for (int i = 1; i <= 30; ++i)
        window.timeStop(QStringLiteral("-----正在翻译第%1段-----").arg(i));
    QApplication::sendPostedEvents();
    QTextBrowser* log = window.textBrowser;
    // The scroll bar's value is the document position of the first visible pixel, so top and
    // bottom enclose the visible part in the same coordinates as the blocks.
    const int top = log->verticalScrollBar()->value();
    const int bottom = top + log->viewport()->height();
    int whole = 0;
    for (QTextBlock b = log->document()->begin(); b.isValid(); b = b.next()) {
        const QRectF at = log->document()->documentLayout()->blockBoundingRect(b);
        // A block counts if it is visible from top to bottom, and then with all its wrapped lines.
        // With 200 pixels visible from 300 on, a block from 290 to 310 is cut and adds nothing.
        whole += at.top() >= top && at.bottom() <= bottom ? b.layout()->lineCount() : 0;
    }
    QVERIFY2(
        whole >= 10,
        qPrintable(QStringLiteral("%1 lines in %2 px").arg(whole).arg(log->viewport()->height())));
}

// A run takes the target, the mode, the scope and the tier at its start: while it lasts they
// cannot be changed, so the window never shows a choice the run does not follow.
void TestMainWindow::choicesAreFixedDuringARun() {
    const QList<QWidget*> choices = {m_window->radioButton_3, m_window->radioButton_2,
                                     m_window->radioButton,   m_window->radioButton_9,
                                     m_window->checkBox,      m_window->comboBox};
    // isEnabled() is false as well when a parent is disabled, so it makes no difference whether
    // the window locks a button or the group box around it.
    const auto enabled = [&choices] {
        QVector<bool> states;
        for (QWidget* w : choices)
            states << w->isEnabled();
        return states;
    };
    const QVector<bool> all(choices.size(), true), none(choices.size(), false);
    QCOMPARE(enabled(), all);

    // Fixed from the accepted check on, and free again when the file dialog is cancelled.
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    // Empty until the callback fills it, so the comparison with none also fails if the dialog
    // never came up.
    QVector<bool> inDialog;
    ModalDriver::Box box;
    ModalDriver::answerNext([&](QWidget* w) {
        inDialog = enabled();
        qobject_cast<QDialog*>(w)->reject();
        ModalDriver::answerBox(&box);
    });
    click();
    QVERIFY(box.seen);
    QCOMPARE(inDialog, none);
    QCOMPARE(enabled(), all);

    // Gives the test time to read the states while the run is going on; 5 ms could be over before
    // the list is collected.
    m_window->job()->setPause(std::chrono::milliseconds(300));
    startLongRun(QStringLiteral("fixed.docx"));
    QVERIFY(m_window->job()->isRunning());
    QCOMPARE(enabled(), none);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_window->textBrowser->toPlainText().contains(QStringLiteral("转换完成")), 10000);
    QCOMPARE(enabled(), all);
}

void TestMainWindow::developerPageOpensOnlyOnYes_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("opens");
    // An empty key leads to the box for missing values and a wrong one to the box for rejected
    // values. Both offer the developer page, so each of the three ways out is tried with both
    // boxes.
    for (const QString& key : {QString(), QStringLiteral("wrong")}) {
        const char* box = key.isEmpty() ? "empty key" : "rejected key";
        QTest::addRow("%s, Yes", box) << key << QStringLiteral("yes") << true;
        QTest::addRow("%s, Esc", box) << key << QStringLiteral("esc") << false;
        QTest::addRow("%s, closed", box) << key << QStringLiteral("close") << false;
    }
}

void TestMainWindow::developerPageOpensOnlyOnYes() {
    QFETCH(QString, key);
    QFETCH(QString, answer);
    QFETCH(bool, opens);
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(key);
    QString text;
    QStringList buttons;
    ModalDriver::answerNext([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        text = box->text();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        QAbstractButton* yes = box->button(QMessageBox::Yes);
        QVERIFY(yes);
        if (answer == QLatin1String("yes"))
            yes->click();
        else if (answer == QLatin1String("esc"))
            QTest::keyClick(yes, Qt::Key_Escape); // the button has the focus; the box gets it
        else
            box->close();
    });
    click();
    QCOMPARE(text, key.isEmpty() ? missingText : rejectedText);
    // A single button that says what the text asks to press, also with Qt's texts in Chinese.
    QCOMPARE(buttons, QStringList{QStringLiteral("Yes")});
    QVERIFY(!QApplication::activeModalWidget());
    // Esc and the window's close button are no agreement, although Yes is the box's single button
    // and a message box could report it for them too.
    QCOMPARE(m_urls.opened.size(), opens ? 1 : 0);
}

// Under the tests' C locale: Qt's own texts come from its Chinese catalogue all the same.
void TestMainWindow::qtDialogsSpeakChinese() {
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    QStringList dialogButtons;
    // Stays empty if the dialog has no label of this name, and then fails the search for Chinese
    // characters below.
    QString fileNameLabel;
    QStringList tipButtons;
    ModalDriver::answerNext([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY(dialog);
        // Qt's own dialog, whose texts the catalogue covers.
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel")))
            fileNameLabel = label->text();
        for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>()->buttons())
            dialogButtons << b->text();
        dialog->reject();
        // Armed from the first callback for the tip that follows the cancelled dialog. The outer
        // lambda has returned by the time this one runs; the captured list still exists, because
        // it belongs to the test function.
        ModalDriver::answerNext([&](QWidget* tip) {
            auto* box = qobject_cast<QMessageBox*>(tip);
            QVERIFY(box);
            for (QAbstractButton* b : box->buttons())
                tipButtons << b->text();
            box->button(QMessageBox::Yes)->click();
        });
    });
    click();
    // The range of the common Chinese characters. One of them is enough to tell a translated text
    // from Qt's built-in English, without tying the test to the catalogue's wording.
    const QRegularExpression chinese(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    QVERIFY2(fileNameLabel.contains(chinese), qPrintable(fileNameLabel));
    QCOMPARE(dialogButtons.size(), 2);
    for (const QString& text : dialogButtons)
        QVERIFY2(text.contains(chinese), qPrintable(text));
    QCOMPARE(tipButtons.size(), 1); // "请选择文件": Qt's Yes
    QVERIFY2(tipButtons.first().contains(chinese), qPrintable(tipButtons.first()));

    // The close question during a run.
    m_window->job()->setPause(std::chrono::seconds(30));
    startLongRun(QStringLiteral("question.docx"));
    QStringList questionButtons;
    ModalDriver::answerNext([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        questionButtons << box->button(QMessageBox::Yes)->text()
                        << box->button(QMessageBox::No)->text();
        box->button(QMessageBox::Yes)->click();
    });
    m_window->close();
    QCOMPARE(questionButtons.size(), 2);
    for (const QString& text : questionButtons)
        QVERIFY2(text.contains(chinese), qPrintable(text));
}

// Creates the QApplication that widgets need and runs the class. The moc file has to be included
// below it because the Q_OBJECT classes are defined in this source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
