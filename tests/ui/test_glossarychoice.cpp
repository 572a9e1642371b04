// The window's glossary choice: the button beside the tier, the name shown and remembered, a
// bad file stopping the run before anything is sent, and the term base on every request.
#include "job/WorkThread.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/ModalDriver.h"
#include "support/ServiceSandbox.h"
#include "ui/GlossaryChoice.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {
// The sandbox is built with this pair and newWindow() types the same pair into the form, so the
// two must stay equal.
const QString appid = QStringLiteral("20270104000039");
const QString secret = QStringLiteral("choice-secret");

// Opens the store anew on each call, so it reads what the window has saved, not what a widget
// shows. A key that is absent gives an invalid QVariant, which is how a cleared choice is told
// from an empty one.
QVariant setting(const char* key) {
    return QSettings(ServiceSettings::organization, ServiceSettings::application)
        .value(QLatin1String(key));
}

// Replaces whatever the file held, so a test can write a broken glossary and later a mended one at
// the same path. The file is closed on return, before the window reads it.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
} // namespace

// The sandbox and its service last for the whole class, while init() gives each test a new window,
// no stored glossary and an empty request list. The members depend on their order: m_service
// refers into m_sandbox, and m_window, declared last, is destroyed first.
class TestGlossaryChoice : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void sitsBesideTheTierAndMovesNoWidgetOfTheForm();
    void chosenFileIsShownRememberedAndCleared();
    void badLineStopsTheRunBeforeAnyRequest();
    void unreadableFileStopsTheRunBeforeAnyRequest();
    void termBaseIsAskedForByEveryTranslationRequest();
    void choiceIsFixedDuringARun();

private:
    // Starts a run just as a user would. A test that expects the file dialog must arrange its
    // answer beforehand.
    void click() { QTest::mouseClick(m_window->pushButton, Qt::LeftButton); }
    void newWindow();
    // Runs the window on a document of these paragraphs to its end; false if it did not end.
    bool translate(const QStringList& texts);
    QString log() const { return m_window->textBrowser->toPlainText(); }

    ServiceSandbox m_sandbox{appid, secret};
    StandInService& m_service = m_sandbox.service;
    std::unique_ptr<MainWindow> m_window;
};

void TestGlossaryChoice::initTestCase() {
    QVERIFY(m_sandbox.setUp());
}

void TestGlossaryChoice::init() {
    QSettings settings(ServiceSettings::organization, ServiceSettings::application);
    // QSettings::remove also drops the keys below the given name. It has to come before
    // newWindow(), because a window takes up the remembered choice when it is built.
    settings.remove(QStringLiteral("glossary"));
    // Tests compare exact request counts, so requests from an earlier test must not remain.
    m_service.clearRequests();
    QVERIFY(m_sandbox.forgetMemory());
    newWindow();
}

void TestGlossaryChoice::cleanup() {
    m_window.reset();
}

void TestGlossaryChoice::newWindow() {
    // The new window is built before the assignment destroys the old one. A test that calls this
    // again to check what is remembered therefore needs the choice to be stored when it is made,
    // not when the window closes.
    m_window = std::make_unique<MainWindow>();
    m_window->job()->setPause(std::chrono::milliseconds(5));
    m_window->lineEdit->setText(appid);
    m_window->lineEdit_2->setText(secret);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// Returns true once nothing is running and the start button is usable again, or false after ten
// seconds. It does not judge the outcome: callers look at the requests and the log for that.
bool TestGlossaryChoice::translate(const QStringList& texts) {
    const QString input = m_sandbox.workDir.filePath(QStringLiteral("document.docx"));
    QString body;
    for (const QString& t : texts)
        body += DocxBuilder::paragraph(t);
    if (!DocxBuilder::write(input, body))
        return false;
    // The name is relative to the working directory of the test process. A result left there by an
    // earlier run is removed before this one starts.
    QFile::remove(QStringLiteral("translated-document.docx"));
    ModalDriver::answerFileDialog(input);
    click();
    return QTest::qWaitFor(
        [this] { return !m_window->job()->isRunning() && m_window->pushButton->isEnabled(); },
        10000);
}

void TestGlossaryChoice::sitsBesideTheTierAndMovesNoWidgetOfTheForm() {
    GlossaryChoice* choice = m_window->glossaryChoice();
    QCOMPARE(choice->chooseButton()->text(), QStringLiteral("术语表…"));
    // The choice must come directly after the tier's combo box. A choice missing from the row
    // fails too, since indexOf() then gives -1, which never equals the combo box's index plus one.
    QCOMPARE(m_window->horizontalLayout_8->indexOf(choice),
             m_window->horizontalLayout_8->indexOf(m_window->comboBox) + 1);
    QCOMPARE(choice->clearAction()->text(), QStringLiteral("不使用术语表"));
    QCOMPARE(choice->termBaseBox()->text(),
             QStringLiteral("同时使用翻译服务控制台中的“我的术语库”"));
    QVERIFY(!choice->termBaseBox()->isChecked()); // off by default
    QVERIFY(choice->path().isEmpty());

    // With a long name chosen too, the form's widgets stand where they stand without it.
    choice->setPath(m_sandbox.workDir.filePath(
        QStringLiteral("a glossary with a rather long name, for the product line.csv")));
    // The bare form, set up without the window's additions, is the reference for where each widget
    // belongs.
    QWidget bare;
    Ui_translatorUI ui;
    ui.setupUi(&bare);
    // Both get the same size and are shown, since geometries are comparable only once both layouts
    // have run. The casts give the braced list one element type.
    for (QWidget* w : {static_cast<QWidget*>(&bare), static_cast<QWidget*>(m_window.get())}) {
        w->resize(939, 779);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }
    QTRY_COMPARE(m_window->size(), QSize(939, 779));
    // This list and the next are compared by index, so they need the same widgets in the same
    // order.
    const QList<QWidget*> form = {
        ui.label,      ui.lineEdit,      ui.label_2,       ui.lineEdit_2,    ui.groupBox,
        ui.groupBox_2, ui.radioButton_2, ui.radioButton_8, ui.radioButton_9, ui.radioButton,
        ui.checkBox,   ui.pushButton,    ui.pushButton_2};
    const QList<QWidget*> window = {
        m_window->label,         m_window->lineEdit,      m_window->label_2,
        m_window->lineEdit_2,    m_window->groupBox,      m_window->groupBox_2,
        m_window->radioButton_2, m_window->radioButton_8, m_window->radioButton_9,
        m_window->radioButton,   m_window->checkBox,      m_window->pushButton,
        m_window->pushButton_2};
    // The window took its designed spacing back at that height: laid out again once that is
    // handled.
    for (int i = 0; i < form.size(); ++i)
        QTRY_COMPARE(window[i]->geometry(), form[i]->geometry());
    // The row gives the name what room it has, and the window stays as wide as designed.
    QVERIFY(m_window->minimumSizeHint().width() <= 939);
    // The label is capped in width, so the tool tip has to carry the name to its end.
    QVERIFY(choice->nameLabel()->width() <= GlossaryChoice::maxNameWidth);
    QVERIFY(choice->nameLabel()->toolTip().endsWith(QStringLiteral("product line.csv")));
}

void TestGlossaryChoice::chosenFileIsShownRememberedAndCleared() {
    const QString path = m_sandbox.workDir.filePath(QStringLiteral("terms/产品术语.csv"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(writeFile(path, "net,网络\n"));
    QString caption;
    QStringList filters;
    // The caption and filters are collected while the dialog is answered and checked after the
    // click.
    ModalDriver::answerFileDialog(path, &caption, &filters);
    QTest::mouseClick(m_window->glossaryChoice()->chooseButton(), Qt::LeftButton);
    QTRY_COMPARE(m_window->glossaryChoice()->path(), path);
    QCOMPARE(caption, QStringLiteral("选择术语表"));
    QVERIFY(filters.constFirst().contains(QStringLiteral("*.csv")));
    QCOMPARE(setting(GlossaryChoice::pathKey).toString(), path);
    QCOMPARE(m_window->glossaryChoice()->nameLabel()->toolTip(), path);

    // A cancelled dialog keeps the choice.
    ModalDriver::answerFileDialog(QString());
    QTest::mouseClick(m_window->glossaryChoice()->chooseButton(), Qt::LeftButton);
    QCOMPARE(m_window->glossaryChoice()->path(), path);

    // A second window stands in for a restart: it can know the path only from the settings.
    newWindow();
    QCOMPARE(m_window->glossaryChoice()->path(), path);
    m_window->glossaryChoice()->clearAction()->trigger();
    QVERIFY(m_window->glossaryChoice()->path().isEmpty());
    // Clearing removes the key altogether; a stored empty string would still be valid here.
    QVERIFY(!setting(GlossaryChoice::pathKey).isValid());
    QVERIFY(!m_window->glossaryChoice()->clearAction()->isEnabled());
    newWindow();
    QVERIFY(m_window->glossaryChoice()->path().isEmpty());
}

void TestGlossaryChoice::badLineStopsTheRunBeforeAnyRequest() {
    const QString path = m_sandbox.workDir.filePath(QStringLiteral("bad.csv"));
    QVERIFY(writeFile(path, "term,translation\nnet,网络\nAcme\n"));
    m_window->glossaryChoice()->setPath(path);
    click();
    // Said with the line's number; nothing sent, not even the check; no file asked for.
    QTRY_VERIFY(log().contains(QStringLiteral("第 3 行：")));
    QVERIFY2(
        log().contains(
            QStringLiteral("术语表 %1 中有 1 行有误，翻译没有开始，也没有发送任何内容").arg(path)),
        qPrintable(log()));
    QVERIFY(m_service.requests().isEmpty());
    QVERIFY(m_window->pushButton->isEnabled());
    QVERIFY(!m_window->job()->isRunning());

    // Mended: the next start reads it again, and the service receives the terms replaced.
    QVERIFY(writeFile(path, "term,translation\nnet,网络\nAcme,艾克米\n"));
    QVERIFY(translate({"Acme net", "plain"}));
    const auto sent = m_service.requests();
    QCOMPARE(sent.size(), 3); // the check, then the two paragraphs
    QCOMPARE(sent[0].q, QStringLiteral("ok"));
    // Both terms of "Acme net" are replaced before sending, while "plain" contains none and goes
    // out unchanged. That makes the two replacements the log reports, and its two terms show that
    // the heading is not counted as one.
    QCOMPARE(sent[1].q, QStringLiteral("艾克米 网络"));
    QCOMPARE(sent[2].q, QStringLiteral("plain"));
    QVERIFY(log().contains(QStringLiteral("术语表中有 2 个术语用于所选的目标语言，替换了 2 处。")));
}

void TestGlossaryChoice::unreadableFileStopsTheRunBeforeAnyRequest() {
    // The file is never created. Choosing it raises no complaint; the failure appears when the run
    // starts.
    const QString path = m_sandbox.workDir.filePath(QStringLiteral("moved away.csv"));
    m_window->glossaryChoice()->setPath(path);
    click();
    QTRY_VERIFY(log().contains(QStringLiteral("无法读取术语表 %1：找不到这个文件。").arg(path)));
    QVERIFY(m_service.requests().isEmpty());
    QVERIFY(m_window->pushButton->isEnabled());
}

void TestGlossaryChoice::termBaseIsAskedForByEveryTranslationRequest() {
    QCheckBox* box = m_window->glossaryChoice()->termBaseBox();
    box->setChecked(true);
    QCOMPARE(setting(GlossaryChoice::termBaseKey).toBool(), true);
    // The tool tip mentions the term base even though no file is chosen in this test.
    QVERIFY(m_window->glossaryChoice()->nameLabel()->toolTip().contains(box->text()));
    QVERIFY(translate({"one", "two"}));
    const auto sent = m_service.requests();
    QCOMPARE(sent.size(), 3);
    // The credential check is the plain request it always was.
    QVERIFY(!sent[0].needIntervene);
    QVERIFY(sent[1].needIntervene && sent[2].needIntervene);

    newWindow();
    QVERIFY(m_window->glossaryChoice()->termBaseBox()->isChecked()); // remembered
    m_window->glossaryChoice()->termBaseBox()->setChecked(false);
    // The same two texts are translated again, so only the second run's requests may be counted:
    // the check and both paragraphs.
    m_service.clearRequests();
    QVERIFY(translate({"one", "two"}));
    // Translated without the term base, they are sent again, without the flag.
    QCOMPARE(m_service.requests().size(), 3);
    QVERIFY(!m_service.requests().last().needIntervene);
}

void TestGlossaryChoice::choiceIsFixedDuringARun() {
    // The longer pause keeps the run going long enough to look at the disabled widgets.
    m_window->job()->setPause(std::chrono::milliseconds(300));
    const QString input = m_sandbox.workDir.filePath(QStringLiteral("long.docx"));
    QVERIFY(DocxBuilder::write(input, DocxBuilder::paragraph(QStringLiteral("one")) +
                                          DocxBuilder::paragraph(QStringLiteral("two"))));
    ModalDriver::answerFileDialog(input);
    click();
    QTRY_VERIFY(m_window->job()->isRunning());
    QVERIFY(!m_window->glossaryChoice()->isEnabled());
    QVERIFY(!m_window->glossaryChoice()->termBaseBox()->isEnabled());
    // Waiting for the end keeps cleanup() from destroying the window in the middle of a run.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->job()->isRunning(), 10000);
    // The widgets may be enabled a little after the job stops, hence a wait of its own.
    QTRY_VERIFY(m_window->glossaryChoice()->isEnabled());
}

QTEST_MAIN(TestGlossaryChoice)
#include "test_glossarychoice.moc"
