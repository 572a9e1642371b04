#include "ui/GlossaryChoice.h"

#include "job/Glossary.h"
#include "job/GlossaryReader.h"
#include "service/ServiceSettings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QThread>
#include <QToolButton>
#include <QWidgetAction>

#include <memory>

namespace {

// A name that gives way when the row is narrow: shortened with "…" in the middle, where a file
// name's distinguishing part often is, never wider than it needs. What follows it (the term
// base's mark) is never shortened.
class NameLabel : public QLabel {
public:
    using QLabel::QLabel;

    void setName(const QString& name, const QString& suffix) {
        m_name = name;
        m_suffix = suffix;
        setAccessibleName(name + suffix);
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        const int width =
            qMin(fontMetrics().horizontalAdvance(m_name + m_suffix), GlossaryChoice::maxNameWidth);
        return {width, QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                       QPalette::WindowText));
        const int room = contentsRect().width() - fontMetrics().horizontalAdvance(m_suffix);
        painter.drawText(contentsRect(), Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(m_name, Qt::ElideMiddle, qMax(room, 0)) +
                             m_suffix);
    }

private:
    QString m_name;
    QString m_suffix;
};

} // namespace

GlossaryChoice::GlossaryChoice(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("glossaryChoice"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_choose = new QToolButton(this);
    m_choose->setObjectName(QStringLiteral("glossaryButton"));
    m_choose->setText(QCoreApplication::translate("translatorUI", "术语表…"));
    m_choose->setToolTip(QCoreApplication::translate(
        "translatorUI", "选择一个 CSV 或 TSV 文件：每行一个术语和它必须使用的译法"));
    m_choose->setPopupMode(QToolButton::MenuButtonPopup);
    m_choose->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* menu = new QMenu(m_choose);
    QAction* choose = menu->addAction(QCoreApplication::translate("translatorUI", "选择术语表…"));
    m_clear = menu->addAction(QCoreApplication::translate("translatorUI", "不使用术语表"));
    m_clear->setObjectName(QStringLiteral("glossaryClear"));
    menu->addSeparator();
    // A check box, not a checked menu entry, so that ticking it leaves the menu open.
    m_termBase = new QCheckBox(
        QCoreApplication::translate("translatorUI", "同时使用翻译服务控制台中的“我的术语库”"),
        menu);
    m_termBase->setObjectName(QStringLiteral("termBaseBox"));
    m_termBase->setToolTip(QCoreApplication::translate(
        "translatorUI", "在翻译服务的控制台中设置的术语库：需要完成认证，设置后约 10 "
                        "分钟生效，只是大致按它翻译"));
    m_termBase->setContentsMargins(8, 2, 8, 2);
    auto* termBaseAction = new QWidgetAction(menu);
    termBaseAction->setDefaultWidget(m_termBase);
    menu->addAction(termBaseAction);
    m_choose->setMenu(menu);

    auto* name = new NameLabel(this);
    m_name = name;
    m_name->setObjectName(QStringLiteral("glossaryName"));
    layout->addWidget(m_choose);
    layout->addWidget(m_name, 1);

    connect(m_choose, &QToolButton::clicked, this, &GlossaryChoice::choose);
    connect(choose, &QAction::triggered, this, &GlossaryChoice::choose);
    connect(m_clear, &QAction::triggered, this, [this] { setPath(QString()); });

    const QSettings settings(ServiceSettings::organization, ServiceSettings::application);
    m_path = settings.value(QLatin1String(pathKey)).toString();
    // The term base is the account's, so the choice is kept like the tier.
    m_termBase->setChecked(settings.value(QLatin1String(termBaseKey), false).toBool());
    connect(m_termBase, &QCheckBox::toggled, this, [this](bool on) {
        QSettings(ServiceSettings::organization, ServiceSettings::application)
            .setValue(QLatin1String(termBaseKey), on);
        showChoice();
    });
    showChoice();
}

bool GlossaryChoice::termBase() const {
    return m_termBase->isChecked();
}

void GlossaryChoice::setPath(const QString& path) {
    m_path = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    QSettings settings(ServiceSettings::organization, ServiceSettings::application);
    if (m_path.isEmpty())
        settings.remove(QLatin1String(pathKey));
    else
        settings.setValue(QLatin1String(pathKey), m_path);
    showChoice();
}

void GlossaryChoice::showChoice() {
    const QString name = QFileInfo(m_path).fileName();
    // The term base is ticked in a menu: said here too, so that it is never on unseen.
    QString suffix;
    if (termBase())
        suffix = name.isEmpty() ? QCoreApplication::translate("translatorUI", "我的术语库")
                                : QCoreApplication::translate("translatorUI", "＋我的术语库");
    static_cast<NameLabel*>(m_name)->setName(name, suffix);
    QStringList tip;
    if (!m_path.isEmpty())
        tip << QDir::toNativeSeparators(m_path);
    if (termBase())
        tip << m_termBase->text();
    m_name->setToolTip(tip.join(QLatin1Char('\n')));
    m_clear->setEnabled(!m_path.isEmpty());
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

bool GlossaryChoice::read(GlossaryReader* reader, const QString& target, Glossary* built) const {
    bool ok = false;
    const QString path = m_path;
    std::unique_ptr<QThread> thread(QThread::create([reader, path, target, built, &ok] {
        ok = reader->readFile(path);
        if (ok)
            *built = Glossary::forTarget(reader->entries(), target);
    }));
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
