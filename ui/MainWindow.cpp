#include "ui/MainWindow.h"

#include "job/FailureReport.h"
#include "job/FailureText.h"
#include "job/GlossaryReader.h"
#include "job/WorkThread.h"
#include "memory/MemoryUpkeep.h"
#include "service/Languages.h"
#include "service/ServiceSettings.h"
#include "service/ServiceTier.h"
#include "service/TranslationClient.h"
#include "ui/BoxDismissal.h"
#include "ui/GlossaryChoice.h"
#include "ui/MemoryDialog.h"
#include "ui/QtTranslations.h"
#include "ui/SharedMemorySettings.h"
#include "ui/StoredCredentials.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMessageBox>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTextCursor>
#include <QTime>

#include <optional>
#include <utility>

namespace {
const char* const lastFolderKey = "ui/lastFolder";

QString idleText() {
    return QCoreApplication::translate("translatorUI", "选取文件并翻译（目前仅支持docx）");
}
} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent) {
    QtTranslations::install();
    setupUi(this);
    m_disk.setMaxThreadCount(1);
    m_targets = {radioButton_2, radioButton_3, radioButton_4, radioButton_5,
                 radioButton_6, radioButton_7, radioButton_8};
    m_designedSpacing = {gridLayout->contentsMargins(),
                         verticalLayout->contentsMargins(),
                         horizontalLayout_4->contentsMargins(),
                         horizontalLayout_5->contentsMargins(),
                         verticalLayout->spacing(),
                         verticalLayout_2->spacing()};
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize available = screen->availableGeometry().size();
        // The minimum the window has at the height it will get.
        fitSpacing(initialSize(available, QSize()).height());
        resize(initialSize(available, minimumSizeHint()));
    }

    // Nothing in the log is a link; should one ever slip in, a click must not replace the log.
    textBrowser->setOpenLinks(false);
    textBrowser->document()->setMaximumBlockCount(maxLogLines);

    m_job = new WorkThread(this);
    m_upkeep = new MemoryUpkeep(this);
    connect(m_upkeep, &MemoryUpkeep::notice, this,
            [this](const MemoryUpkeep::Notice& notice) { log(FailureText::of(notice.failure)); });
    m_upkeep->start();
    m_credentials = new StoredCredentials(this);
    connect(m_credentials, &StoredCredentials::logLine, this, &MainWindow::log);
    key_init();

    connect(pushButton, &QPushButton::clicked, this, &MainWindow::slotstart);
    connect(pushButton_3, &QPushButton::clicked, this, &MainWindow::stopRun);
    // One dialog at a time, beside the window (whose stop button stays at hand); the log gets
    // the line of what its import or export did.
    connect(memoryButton, &QPushButton::clicked, this, [this] {
        if (auto* open = findChild<MemoryDialog*>()) {
            open->raise();
            open->activateWindow();
            return;
        }
        auto* dialog = new MemoryDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->addSection(new SharedMemorySettings(dialog));
        connect(dialog, &MemoryDialog::reported, this, &MainWindow::log);
        dialog->show();
    });
    pushButton_2->setEnabled(false);
    radioButton_2->setChecked(true);
    radioButton_9->setChecked(true);
    initTier();
    initGlossary();
    connect(m_job, &WorkThread::documentSaved, this,
            [this](const QString& path) { m_lastSaved = path; });
    connect(m_job, &WorkThread::trigger, this, &MainWindow::timeStop);

    // The run may end without "ok" (a document that cannot be opened or saved, a
    // stop): the thread's end is what returns the button to idle in every case.
    connect(m_job, &QThread::finished, this, &MainWindow::runEnded);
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

void MainWindow::resizeEvent(QResizeEvent* event) {
    fitSpacing(event->size().height());
    QWidget::resizeEvent(event);
}

void MainWindow::fitSpacing(int height) {
    const bool compact = height < compactBelowHeight;
    if (compact == m_compact)
        return;
    m_compact = compact;
    // What is between the rows goes before the log's lines do.
    constexpr int gap = 4;
    const Spacing& d = m_designedSpacing;
    gridLayout->setContentsMargins(compact ? QMargins() : d.grid);
    verticalLayout->setContentsMargins(compact ? QMargins(gap, gap, gap, gap) : d.form);
    verticalLayout->setSpacing(compact ? gap : d.formSpacing);
    horizontalLayout_4->setContentsMargins(compact ? QMargins(gap, 0, gap, 0) : d.targets);
    horizontalLayout_5->setContentsMargins(compact ? QMargins(gap, 0, gap, 0) : d.modes);
    verticalLayout_2->setSpacing(compact ? 0 : d.modeSpacing);
}

QSize MainWindow::initialSize(const QSize& available, const QSize& minimum) {
    const QSize designed = designedSize();
    return designed.boundedTo(available - QSize(borderAllowance, titleBarAllowance))
        .expandedTo(minimum);
}

void MainWindow::initTier() {
    // The tier is the account's, so it is kept between starts; only the user's choice writes it.
    ServiceTier tier = ServiceTier::Paragraph;
    if (const Result read = ServiceTiers::readSetting(&tier); !read)
        log(FailureText::of(read));
    comboBox->setCurrentIndex(int(tier));
    connect(comboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [](int index) { ServiceTiers::writeSetting(ServiceTier(index)); });
}

void MainWindow::initGlossary() {
    // Beside the tier; the form's own widgets keep their places.
    m_glossaryChoice = new GlossaryChoice(this);
    horizontalLayout_8->insertWidget(horizontalLayout_8->indexOf(comboBox) + 1, m_glossaryChoice);
    // Six items at the form's gaps would make the row, and so the window, wider than designed.
    horizontalLayout_8->setSpacing(qMin(horizontalLayout_8->spacing(), bottomRowSpacing));
}

void MainWindow::storeCredentials() {
    m_credentials->store(lineEdit->text(), lineEdit_2->text());
}

CredentialCheck::Result MainWindow::baidutrans(const QString& appid, const QString& secretKey,
                                               QString* errorCode) {
    TranslationClient client(ServiceSettings::baseUrl());
    client.setCancelFlag(&m_cancelCheck);
    return CredentialCheck::run(client, appid, secretKey, errorCode);
}

QString MainWindow::refusedCredentialLine(const QString& errorCode) {
    if (errorCode == QLatin1String("52003"))
        return QCoreApplication::translate(
            "translatorUI",
            "翻译服务不认这个 APPID（错误码 52003，未授权用户）：请核对 APPID 与翻译开放平台"
            "“开发者信息”中的是否一致，并确认已开通通用文本翻译服务。");
    if (errorCode == QLatin1String("54001"))
        return QCoreApplication::translate(
            "translatorUI",
            "翻译服务不认请求的签名（错误码 54001，签名错误），即 SECRET KEY 不对：APPID 已被接受，"
            "请核对 SECRET KEY 与“开发者信息”中的密钥是否一致。");
    const QString meaning = FailureReport::meaningOf(errorCode);
    return meaning.isEmpty() ? QCoreApplication::translate("translatorUI",
                                                           "翻译服务拒绝了这组凭据（错误码 %1）。")
                                   .arg(errorCode)
                             : QCoreApplication::translate(
                                   "translatorUI", "翻译服务拒绝了这组凭据（错误码 %1：%2）。")
                                   .arg(errorCode, meaning);
}

QString MainWindow::trimmedCredential(const QString& typed) {
    const QString trimmed = typed.trimmed();
    return trimmed.isEmpty() ? typed : trimmed;
}

int MainWindow::checkedTarget() const {
    int dst = 0;
    for (int i = 0; i < int(m_targets.size()); ++i)
        dst += i * (m_targets[i]->isChecked() ? 1 : 0);
    return dst;
}

void MainWindow::slotstart() {
    // The check waits in a local event loop, so a second click can arrive meanwhile.
    if (m_checking || m_job->isRunning())
        return;
    // Said at the first click rather than at start-up, when the user looks at the log.
    if (const QString ignored = m_credentials->takeIgnoredFileLine(); !ignored.isEmpty())
        log(ignored);

    if (lineEdit->text().isEmpty() || lineEdit_2->text().isEmpty()) {
        showTip(QCoreApplication::translate("translatorUI",
                                            "请输入APPID和SECRET_KEY！\n\n获取方式点击Yes即可知道"),
                true);
        return;
    }

    // The field shows what is used and stored, so a pasted value does not look untouched.
    for (QLineEdit* field : {lineEdit, lineEdit_2}) {
        if (const QString value = trimmedCredential(field->text()); value != field->text())
            field->setText(value);
    }
    m_job->appid = lineEdit->text();
    m_job->secretkey = lineEdit_2->text();

    // A refused address sends nothing, not even the check.
    QUrl service;
    if (const Result read = ServiceSettings::readBaseUrl(&service); !read) {
        showTip(FailureText::of(read), false);
        return;
    }

    // Read at each start, so that an edit counts at the next run, and before the check: a bad
    // line stops the run before anything is sent. Off this thread, since a large glossary
    // would freeze the window.
    std::optional<QVector<GlossaryEntry>> glossary;
    Glossary built; // for the target shown now, which the run takes unless it is changed
    const QString target =
        QString::fromLatin1(DST.at(size_t(qBound(0, checkedTarget(), int(DST.size()) - 1))));
    if (!m_glossaryChoice->path().isEmpty()) {
        GlossaryReader reader;
        m_checking = true;
        const bool read = m_glossaryChoice->read(&reader, target, &built);
        m_checking = false;
        if (m_closeAfterCheck) {
            m_closeAfterCheck = false;
            close();
            return;
        }
        if (!read) {
            for (const QString& line : m_glossaryChoice->problemLines(reader))
                log(line);
            return;
        }
        glossary = reader.entries();
    }

    m_checking = true;
    m_cancelCheck = false;
    QString refusedWith;
    const CredentialCheck::Result result =
        baidutrans(lineEdit->text(), lineEdit_2->text(), &refusedWith);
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
        log(refusedCredentialLine(refusedWith));
        showTip(QCoreApplication::translate(
                    "translatorUI", "APPID和SECRET_KEY输入错误！\n\n获取方式点击Yes即可知道"),
                true);
        return;
    }

    setBusy();
    m_job->dstindex = checkedTarget();
    m_job->modelindex = radioButton_9->isChecked() ? 1 : 0;
    m_job->wholeDocument = checkBox->isChecked();
    m_job->tier = ServiceTier(comboBox->currentIndex());
    m_job->glossary = glossary;
    m_job->builtGlossary = built;
    m_job->builtGlossaryTarget = glossary ? target : QString();
    m_job->termBase = m_glossaryChoice->termBase();

    const QStringList paths = chooseDocuments();
    if (paths.isEmpty()) {
        showTip(QCoreApplication::translate("translatorUI", "请选择文件"), false);
        setIdle();
        return;
    }
    // Each refusal comes before the first paid request, and before the question about
    // replacing copies, which would offer to replace what cannot or must not be.
    for (const auto refusal :
         {&MainWindow::sameCopyOf, &MainWindow::inputAsCopyOf, &MainWindow::folderAtCopyOf}) {
        if (const QString line = refusal(paths); !line.isEmpty()) {
            log(line);
            setIdle();
            return;
        }
    }
    if (!mayReplaceCopies(paths)) {
        log(QCoreApplication::translate(
            "translatorUI", "没有翻译任何文档：没有发送任何段落，已有的译文文件保持原样。"));
        setIdle();
        return;
    }

    storeCredentials();
    m_job->fpath = paths.first();
    m_job->fpaths = paths.size() > 1 ? paths : QStringList();
    m_documentsLeft = int(paths.size());
    resetProgress(QCoreApplication::translate("translatorUI", "正在读取文档…"));
    m_stopping = false;
    m_job->start();
    pushButton_3->setEnabled(true);
}

void MainWindow::stopRun() {
    if (!m_job->isRunning() || m_stopping)
        return;
    m_stopping = true;
    pushButton_3->setEnabled(false);
    // Aborts the request in flight and the pause; the thread's end returns the window to idle.
    m_job->requestStop();
    progressBar->setFormat(QCoreApplication::translate("translatorUI", "正在停止…"));
}

void MainWindow::runEnded() {
    // A stop that came after the last document was saved stopped nothing.
    if (std::exchange(m_stopping, false) && m_documentsLeft > 0) {
        const int kept = m_job->keptTranslations();
        log(kept > 0
                ? QCoreApplication::translate(
                      "translatorUI", "已翻译的 %1 段已存入翻译记忆，下次翻译时只发送其余的段落。")
                      .arg(kept)
                : QCoreApplication::translate("translatorUI", "没有已翻译的段落存入翻译记忆。"));
    }
    m_documentsLeft = 0;
    setIdle();
}

QStringList MainWindow::chooseDocuments() {
    QSettings settings(ServiceSettings::organization, ServiceSettings::application);
#ifdef Q_OS_WIN
    const QString startFolder = QStringLiteral("c:\\");
#else
    // Without drive letters, the folder of the last document is the useful start.
    QString startFolder = settings.value(lastFolderKey).toString();
    if (startFolder.isEmpty() || !QFileInfo(startFolder).isDir())
        startFolder = QDir::homePath();
#endif
    // Several files at once for a folder of reports. Qt's own dialog, since a desktop's would
    // speak the system's language.
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, QCoreApplication::translate("translatorUI", "选择要翻译的文档"), startFolder,
        QCoreApplication::translate("translatorUI", "文件格式(*.docx)"), nullptr,
        QFileDialog::DontUseNativeDialog);
    if (!paths.isEmpty()) {
        m_disk.start([folder = QFileInfo(paths.first()).absolutePath()] {
            QSettings(ServiceSettings::organization, ServiceSettings::application)
                .setValue(lastFolderKey, folder);
        });
    }
    return paths;
}

QString MainWindow::sameCopyOf(const QStringList& paths) {
    QHash<QString, QString> byName;
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        const auto earlier = byName.constFind(name);
        if (earlier == byName.cend()) {
            byName.insert(name, path);
            continue;
        }
        return QCoreApplication::translate(
                   "translatorUI", "无法一起翻译 %1 和 %2：两个文件同名，译文都会保存为 %3。"
                                   "没有翻译任何文档；请把其中一个改名，或分两次翻译。")
            .arg(QDir::toNativeSeparators(*earlier), QDir::toNativeSeparators(path),
                 QStringLiteral("translated-") + name);
    }
    return QString();
}

QString MainWindow::copyPathOf(const QString& input) {
    // As the job names it: in the working folder, whatever folder the input is in.
    return QDir::current().absoluteFilePath(QStringLiteral("translated-") +
                                            QFileInfo(input).fileName());
}

QString MainWindow::inputAsCopyOf(const QStringList& paths) {
    QHash<QString, QString> inputs; // by the file they are, links resolved
    for (const QString& path : paths)
        inputs.insert(QFileInfo(path).canonicalFilePath(), path);
    for (const QString& path : paths) {
        const QString copy = QFileInfo(copyPathOf(path)).canonicalFilePath();
        const auto other = inputs.constFind(copy);
        if (copy.isEmpty() || other == inputs.cend())
            continue;
        return QCoreApplication::translate(
                   "translatorUI", "无法一起翻译 %1 和 %2：前者的译文会保存为后者，"
                                   "在读取后者之前就把它覆盖。没有翻译任何文档；请分两次翻译，"
                                   "或先把 %2 移到别处。")
            .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(*other));
    }
    return QString();
}

QString MainWindow::folderAtCopyOf(const QStringList& paths) {
    for (const QString& path : paths) {
        const QFileInfo copy(copyPathOf(path));
        if (!copy.isDir() || copy.isSymLink())
            continue; // a link is the job's to refuse, with its own words
        return QCoreApplication::translate("translatorUI",
                                           "无法保存 %1 的译文：%2 是一个文件夹。没有翻译任何文档；"
                                           "请把这个文件夹移走或改名后再试。")
            .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(copy.filePath()));
    }
    return QString();
}

bool MainWindow::mayReplaceCopies(const QStringList& paths) {
    QStringList existing;
    for (const QString& path : paths) {
        const QString copy = copyPathOf(path);
        if (QFileInfo::exists(copy))
            existing << QDir::toNativeSeparators(copy);
    }
    if (existing.isEmpty())
        return true;
    const QString question =
        existing.size() == 1
            ? QCoreApplication::translate(
                  "translatorUI", "译文文件已存在：\n\n%1\n\n翻译完成后将覆盖它。要覆盖吗？")
                  .arg(existing.first())
            : QCoreApplication::translate(
                  "translatorUI",
                  "以下 %1 个译文文件已存在：\n\n%2\n\n翻译完成后将覆盖它们。要覆盖吗？")
                  .arg(existing.size())
                  .arg(existing.join(QLatin1Char('\n')));
    QMessageBox box(QMessageBox::Question, QCoreApplication::translate("translatorUI", "小提示"),
                    question, QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void MainWindow::showTip(const QString& text, bool yesOpensDeveloperPage) {
    QMessageBox box(QMessageBox::Information, QCoreApplication::translate("translatorUI", "小提示"),
                    text, QMessageBox::Yes, this);
    // The text asks for a press of "Yes": the button keeps that word, not Qt's translation.
    if (yesOpensDeveloperPage)
        box.button(QMessageBox::Yes)->setText(QCoreApplication::translate("translatorUI", "Yes"));
    BoxDismissal dismissal;
    box.installEventFilter(&dismissal);
    if (box.exec() != QMessageBox::Yes || dismissal.dismissed() || !yesOpensDeveloperPage)
        return;
    QUrl page;
    if (const Result read = ServiceSettings::readDeveloperPageUrl(&page); read)
        QDesktopServices::openUrl(page);
    else
        showTip(FailureText::of(read), false);
}

void MainWindow::timeStop(const QString& message) {
    if (message == QLatin1String("ok")) {
        // Each document of a run has its "ok"; the button stays busy until the last one's.
        if (--m_documentsLeft <= 0)
            setIdle();
        log(QLatin1Char('\n') +
            QCoreApplication::translate("translatorUI", "转换完成，翻译好的文档文件存于软件目录"));
        // A program started from a desktop menu rarely works in a folder the user knows.
        if (!m_lastSaved.isEmpty())
            log(QCoreApplication::translate("translatorUI", "译文已保存为：%1")
                    .arg(QDir::toNativeSeparators(m_lastSaved)));
        m_lastSaved.clear();
    } else {
        log(message);
    }
}

void MainWindow::setChoicesEnabled(bool enabled) {
    groupBox->setEnabled(enabled);
    groupBox_2->setEnabled(enabled); // the mode and the whole-document check box
    label_3->setEnabled(enabled);
    comboBox->setEnabled(enabled);
    m_glossaryChoice->setEnabled(enabled);
}

void MainWindow::setIdle() {
    setChoicesEnabled(true);
    pushButton_3->setEnabled(false);
    pushButton->setEnabled(true);
    pushButton->setText(idleText());
    if (!m_job->isRunning())
        resetProgress(QString());
}

void MainWindow::setBusy() {
    setChoicesEnabled(false);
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
        // Of several documents, those done are saved and the rest will not start.
        QString question =
            m_documentsLeft > 1
                ? QCoreApplication::translate(
                      "translatorUI",
                      "翻译仍在进行中，当前文档的译文尚未保存，其余文档也不会再翻译。")
            : m_job->fpaths.size() > 1
                ? QCoreApplication::translate("translatorUI",
                                              "翻译仍在进行中，当前文档的译文尚未保存。")
                : QCoreApplication::translate("translatorUI", "翻译仍在进行中，译文尚未保存。");
        if (m_job->keepsTranslations())
            question += QStringLiteral("\n\n") +
                        QCoreApplication::translate(
                            "translatorUI",
                            "已翻译的段落已存入翻译记忆，以后翻译成同一语言时不必重新翻译。");
        question += QStringLiteral("\n\n") +
                    QCoreApplication::translate("translatorUI", "确定要停止翻译并退出吗？");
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
