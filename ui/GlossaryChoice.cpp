#include "ui/GlossaryChoice.h"

#include "job/GlossaryReader.h"
#include "service/ServiceSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QThread>
#include <QToolButton>

#include <memory>

GlossaryChoice::GlossaryChoice(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("glossaryChoice"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_choose = new QPushButton(QCoreApplication::translate("translatorUI", "术语表…"), this);
    m_choose->setObjectName(QStringLiteral("glossaryButton"));
    m_choose->setToolTip(QCoreApplication::translate(
        "translatorUI", "选择一个 CSV 或 TSV 文件：每行一个术语和它必须使用的译法"));
    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("glossaryName"));
    m_name->setMaximumWidth(maxNameWidth);
    m_clear = new QToolButton(this);
    m_clear->setObjectName(QStringLiteral("glossaryClear"));
    m_clear->setText(QCoreApplication::translate("translatorUI", "不使用术语表"));
    m_clear->setAutoRaise(true);
    layout->addWidget(m_choose);
    layout->addWidget(m_name);
    layout->addWidget(m_clear);

    connect(m_choose, &QPushButton::clicked, this, &GlossaryChoice::choose);
    connect(m_clear, &QToolButton::clicked, this, [this] { setPath(QString()); });

    const QSettings settings(ServiceSettings::organization, ServiceSettings::application);
    m_path = settings.value(QLatin1String(pathKey)).toString();
    showName();
}

void GlossaryChoice::setPath(const QString& path) {
    m_path = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    QSettings settings(ServiceSettings::organization, ServiceSettings::application);
    if (m_path.isEmpty())
        settings.remove(QLatin1String(pathKey));
    else
        settings.setValue(QLatin1String(pathKey), m_path);
    showName();
}

void GlossaryChoice::showName() {
    const QString name = QFileInfo(m_path).fileName();
    m_name->setText(m_name->fontMetrics().elidedText(name, Qt::ElideMiddle, maxNameWidth));
    m_name->setToolTip(QDir::toNativeSeparators(m_path));
    m_clear->setVisible(!m_path.isEmpty());
}

void GlossaryChoice::choose() {
    QString folder = QFileInfo(m_path).absolutePath();
    if (m_path.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    // Qt's own dialog, as for the documents: a desktop's would speak the system's language.
    const QString chosen = QFileDialog::getOpenFileName(
        this, QCoreApplication::translate("translatorUI", "选择术语表"), folder,
        QCoreApplication::translate("translatorUI", "术语表 (*.csv *.tsv *.txt);;所有文件 (*)"),
        nullptr, QFileDialog::DontUseNativeDialog);
    if (!chosen.isEmpty())
        setPath(chosen);
}

bool GlossaryChoice::read(GlossaryReader* reader) const {
    bool ok = false;
    const QString path = m_path;
    std::unique_ptr<QThread> thread(
        QThread::create([reader, path, &ok] { ok = reader->readFile(path); }));
    QEventLoop loop;
    connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    // The window's start action ignores clicks meanwhile, as during the credential check.
    if (!thread->isFinished())
        loop.exec();
    thread->wait();
    return ok;
}

QStringList GlossaryChoice::problemLines(const GlossaryReader& reader) const {
    const QString file = QDir::toNativeSeparators(m_path);
    QStringList lines;
    if (reader.lineErrorCount() == 0) {
        lines << QCoreApplication::translate(
                     "translatorUI", "无法读取术语表 %1：%2。翻译没有开始，也没有发送任何内容；"
                                     "请检查文件，或选择“不使用术语表”。")
                     .arg(file, reader.errorString());
        return lines;
    }
    lines << QCoreApplication::translate("translatorUI",
                                         "术语表 %1 中有 %2 行有误，翻译没有开始，也没有发送任何"
                                         "内容；请改正这些行后再试，或选择“不使用术语表”：")
                 .arg(file)
                 .arg(reader.lineErrorCount());
    for (const GlossaryReader::LineError& error : reader.lineErrors())
        lines << QCoreApplication::translate("translatorUI", "  第 %1 行：%2")
                     .arg(error.line)
                     .arg(error.message);
    if (reader.lineErrorCount() > reader.lineErrors().size())
        lines << QCoreApplication::translate("translatorUI", "  另有 %1 行有误，未逐一列出。")
                     .arg(reader.lineErrorCount() - reader.lineErrors().size());
    return lines;
}
