#include "ui/MainWindow.h"

#include "job/WorkThread.h"
#include "memory/MemoryUpkeep.h"
#include "service/ServiceSettings.h"
#include "service/TranslationClient.h"
#include "ui/StoredCredentials.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScrollBar>
#include <QSettings>
#include <QTextCursor>
#include <QTime>

namespace {
const char* const lastFolderKey = "ui/lastFolder";

QString idleText() {
    return QCoreApplication::translate("translatorUI", "选取文件并翻译（目前仅支持docx）");
}
} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent) {
    setupUi(this);
    m_targets = {radioButton_2, radioButton_3, radioButton_4, radioButton_5,
                 radioButton_6, radioButton_7, radioButton_8};

    // Nothing in the log is a link; should one ever slip in, a click must not replace the log.
    textBrowser->setOpenLinks(false);
    textBrowser->document()->setMaximumBlockCount(maxLogLines);

    m_job = new WorkThread(this);
    m_upkeep = new MemoryUpkeep(this);
    connect(m_upkeep, &MemoryUpkeep::notice, this, &MainWindow::log);
    m_upkeep->start();
    m_credentials = new StoredCredentials(this);
    connect(m_credentials, &StoredCredentials::logLine, this, &MainWindow::log);
    key_init();

    connect(pushButton, &QPushButton::clicked, this, &MainWindow::slotstart);
    pushButton_2->setEnabled(false);
    radioButton_2->setChecked(true);
    radioButton_9->setChecked(true);
    connect(m_job, &WorkThread::trigger, this, &MainWindow::timeStop);

    // The run may end without "ok" (a document that cannot be opened or saved, a
    // stop): the thread's end is what returns the button to idle in every case.
    connect(m_job, &QThread::finished, this, &MainWindow::setIdle);
    connect(m_job, &WorkThread::progress, this, &MainWindow::showProgress);
    resetProgress(QString());
}

MainWindow::~MainWindow() {
    if (m_job->isRunning()) {
        m_job->requestStop();
        m_job->wait();
    }
}

void MainWindow::key_init() {
    // The store answers asynchronously so the window appears at once; a key the
    // user has started typing meanwhile is never overwritten.
    connect(m_credentials, &StoredCredentials::secretKeyFound, this, [this](const QString& secret) {
        if (lineEdit_2->text().isEmpty())
            lineEdit_2->setText(secret);
    });
    const StoredCredentials::FromFile key = m_credentials->load();
    lineEdit->setText(key.appid);
    lineEdit_2->setText(key.secretKey);
}

void MainWindow::storeCredentials() {
    m_credentials->store(lineEdit->text(), lineEdit_2->text());
}

CredentialCheck::Result MainWindow::baidutrans(const QString& appid, const QString& secretKey) {
    TranslationClient client(ServiceSettings::baseUrl());
    client.setCancelFlag(&m_cancelCheck);
    return CredentialCheck::run(client, appid, secretKey);
}

void MainWindow::slotstart() {
    // The check waits in a local event loop, so a second click can arrive meanwhile.
    if (m_checking || m_job->isRunning())
        return;

    if (lineEdit->text().isEmpty() || lineEdit_2->text().isEmpty()) {
        showTip(QCoreApplication::translate("translatorUI",
                                            "请输入APPID和SECRET_KEY！\n\n获取方式点击Yes即可知道"),
                true);
        return;
    }

    m_job->appid = lineEdit->text();
    m_job->secretkey = lineEdit_2->text();

    // A refused address sends nothing, not even the check.
    QUrl service;
    QString addressProblem;
    if (!ServiceSettings::readBaseUrl(&service, &addressProblem)) {
        showTip(addressProblem, false);
        return;
    }

    m_checking = true;
    m_cancelCheck = false;
    const CredentialCheck::Result result = baidutrans(lineEdit->text(), lineEdit_2->text());
    m_checking = false;
    if (m_closeAfterCheck) {
        m_closeAfterCheck = false;
        close();
        return;
    }

    if (result == CredentialCheck::Result::Unreachable) {
        showTip(QCoreApplication::translate("translatorUI", "无法连接翻译服务，请检查网络后重试。"),
                false);
        return;
    }
    if (result == CredentialCheck::Result::Rejected) {
        showTip(QCoreApplication::translate(
                    "translatorUI", "APPID和SECRET_KEY输入错误！\n\n获取方式点击Yes即可知道"),
                true);
        return;
    }

    setBusy();
    int dst = 0;
    for (int i = 0; i < int(m_targets.size()); ++i)
        dst += i * (m_targets[i]->isChecked() ? 1 : 0);
    m_job->dstindex = dst;
    m_job->modelindex = radioButton_9->isChecked() ? 1 : 0;
    m_job->wholeDocument = checkBox->isChecked();

    const QString path = chooseDocument();
    if (path.isEmpty()) {
        showTip(QCoreApplication::translate("translatorUI", "请选择文件"), false);
        setIdle();
        return;
    }

    storeCredentials();
    m_job->fpath = path;
    resetProgress(QCoreApplication::translate("translatorUI", "正在读取文档…"));
    m_job->start();
}

QString MainWindow::chooseDocument() {
    QSettings settings(ServiceSettings::organization, ServiceSettings::application);
#ifdef Q_OS_WIN
    const QString startFolder = QStringLiteral("c:\\");
#else
    // Without drive letters, the folder of the last document is the useful start.
    QString startFolder = settings.value(lastFolderKey).toString();
    if (startFolder.isEmpty() || !QFileInfo(startFolder).isDir())
        startFolder = QDir::homePath();
#endif
    const QString path = QFileDialog::getOpenFileName(
        this, QCoreApplication::translate("translatorUI", "选择要翻译的文档"), startFolder,
        QCoreApplication::translate("translatorUI", "文件格式(*.docx)"));
    if (!path.isEmpty())
        settings.setValue(lastFolderKey, QFileInfo(path).absolutePath());
    return path;
}

void MainWindow::showTip(const QString& text, bool yesOpensDeveloperPage) {
    QMessageBox box(QMessageBox::Information, QCoreApplication::translate("translatorUI", "小提示"),
                    text, QMessageBox::Yes, this);
    if (box.exec() != QMessageBox::Yes || !yesOpensDeveloperPage)
        return;
    QUrl page;
    QString problem;
    if (ServiceSettings::readDeveloperPageUrl(&page, &problem))
        QDesktopServices::openUrl(page);
    else
        showTip(problem, false);
}

void MainWindow::timeStop(const QString& message) {
    if (message == QLatin1String("ok")) {
        setIdle();
        log(QLatin1Char('\n') +
            QCoreApplication::translate("translatorUI", "转换完成，翻译好的文档文件存于软件目录"));
        // A program started from a desktop menu rarely works in a folder the user knows.
        if (!m_job->savedPath().isEmpty())
            log(QCoreApplication::translate("translatorUI", "译文已保存为：%1")
                    .arg(QDir::toNativeSeparators(m_job->savedPath())));
    } else {
        log(message);
    }
}

void MainWindow::setIdle() {
    pushButton->setEnabled(true);
    pushButton->setText(idleText());
    if (!m_job->isRunning())
        resetProgress(QString());
}

void MainWindow::setBusy() {
    pushButton->setEnabled(false);
    pushButton->setText(QCoreApplication::translate("translatorUI", "转换中，请等待..."));
}

void MainWindow::resetProgress(const QString& text) {
    progressBar->setRange(0, 1);
    progressBar->setValue(0);
    progressBar->setFormat(text);
}

void MainWindow::showProgress(int done, int total, qint64 msecsLeft) {
    progressBar->setRange(0, qMax(total, 1));
    progressBar->setValue(done);
    const QString left = QTime(0, 0).addMSecs(msecsLeft).toString(
        msecsLeft >= 3600 * 1000 ? QStringLiteral("h:mm:ss") : QStringLiteral("m:ss"));
    progressBar->setFormat(
        QCoreApplication::translate("translatorUI", "已翻译 %1/%2 段，预计剩余 %3")
            .arg(done)
            .arg(total)
            .arg(left));
}

void MainWindow::log(const QString& line) {
    // As QTextEdit::append does, but never as rich text: a new paragraph at the end, and the
    // view follows the end only when it was there already.
    QScrollBar* bar = textBrowser->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    QTextCursor cursor(textBrowser->document());
    cursor.movePosition(QTextCursor::End);
    if (!textBrowser->document()->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertText(line, QTextCharFormat());
    if (atBottom)
        bar->setValue(bar->maximum());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_checking) {
        // Leave the nested event loop of the check first; the window closes after it.
        m_closeAfterCheck = true;
        m_cancelCheck = true;
        event->ignore();
        return;
    }
    if (m_job->isRunning()) {
        // Said only while the memory really keeps them (not when it is off, refused or full).
        const QString question =
            m_job->keepsTranslations()
                ? QCoreApplication::translate(
                      "translatorUI",
                      "翻译仍在进行中，译文尚未保存。\n\n"
                      "已翻译的段落已存入翻译记忆，以后翻译成同一语言时不必重新翻译。\n\n"
                      "确定要停止翻译并退出吗？")
                : QCoreApplication::translate(
                      "translatorUI", "翻译仍在进行中，译文尚未保存。\n\n确定要停止翻译并退出吗？");
        QMessageBox box(QMessageBox::Question,
                        QCoreApplication::translate("translatorUI", "小提示"), question,
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        // No keeps the window, also when the run has ended meanwhile.
        if (box.exec() != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        m_job->requestStop();
        m_job->wait();
    }
    event->accept();
}
