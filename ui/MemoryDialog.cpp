/*
 * Shows entry counts per language pair and runs counting, import and export as jobs on one worker
 * thread at a time. Each public action copies what it needs from the widgets, then hands start() a
 * job; the job opens its own TranslationMemory on the worker and returns a closure, which is
 * queued back to the dialog's thread to update the widgets. m_worker doubles as the busy flag: it
 * is set in start() and cleared just before that closure runs, so the closure may start the next
 * job. The worker shares only m_stop with the dialog, and the dialog waits for the thread before
 * it closes or is destroyed.
 */
#include "ui/MemoryDialog.h"

#include "job/FailureText.h"
#include "job/TmxReport.h"
#include "memory/LanguageTags.h"
#include "memory/TmxExchange.h"
#include "memory/TranslationMemory.h"
#include "service/Languages.h"
#include "service/ServiceSettings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>

namespace {

// The targets' names as the window gives them, by service code.
QString languageName(const QString& code) {
    // Indexed in step with DST, so the order must match and there must be a name for each entry of
    // DST; a code added there needs its name at the same position here. The macro only marks the
    // texts for translation, and the lookup below has to use the same context.
    static const char* const names[] = {
        QT_TRANSLATE_NOOP("translatorUI", "中文"),    QT_TRANSLATE_NOOP("translatorUI", "英文"),
        QT_TRANSLATE_NOOP("translatorUI", "日文"),    QT_TRANSLATE_NOOP("translatorUI", "文言文"),
        QT_TRANSLATE_NOOP("translatorUI", "俄语"),    QT_TRANSLATE_NOOP("translatorUI", "韩语"),
        QT_TRANSLATE_NOOP("translatorUI", "繁体中文")};
    for (size_t i = 0; i < DST.size(); ++i)
        if (code == QLatin1String(DST[i]))
            return QCoreApplication::translate("translatorUI", names[i]);
    // Codes outside DST fall through to here: an empty one is shown as unknown, one with a
    // language tag as that tag, and anything else as the raw code, so a row never has a blank
    // name.
    if (code.isEmpty())
        return QCoreApplication::translate("MemoryDialog", "不明");
    const QString tag = LanguageTags::tagOf(code);
    return tag.isEmpty() ? code : tag;
}

} // namespace

MemoryDialog::MemoryDialog(QWidget* parent)
    : QDialog(parent)
    , m_folder(TranslationMemory::defaultFolder()) {
    setWindowTitle(tr("翻译记忆"));
    // Counts and exchanges are tied to the service address. If the base URL cannot be read,
    // m_serviceProblem stays non-empty for the dialog's life, which keeps import and export
    // disabled and makes refresh() return at once.
    QUrl base;
    if (const Result read = ServiceSettings::readBaseUrl(&base); read)
        m_service = ServiceSettings::memoryAddress(base);
    else
        m_serviceProblem = FailureText::of(read);

    auto* layout = new QVBoxLayout(this);
    m_summary = new QLabel(this);
    m_summary->setWordWrap(true);
    layout->addWidget(m_summary);

    m_table = new QTableWidget(0, 3, this);
    m_table->setHorizontalHeaderLabels({tr("目标语言"), tr("源语言"), tr("条目数")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &MemoryDialog::updateButtons);

    auto* buttons = new QHBoxLayout;
    m_import = new QPushButton(tr("导入 TMX…"), this);
    m_export = new QPushButton(tr("导出 TMX…"), this);
    m_export->setToolTip(tr("导出所选的一对语言；源语言不明的条目不能导出。"));
    m_replace = new QCheckBox(tr("导入时替换记忆中不同的译文"), this);
    buttons->addWidget(m_import);
    buttons->addWidget(m_export);
    buttons->addWidget(m_replace);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(m_import, &QPushButton::clicked, this, &MemoryDialog::chooseImport);
    connect(m_export, &QPushButton::clicked, this, &MemoryDialog::chooseExport);

    auto* work = new QHBoxLayout;
    m_progress = new QProgressBar(this);
    // The bar counts in thousandths, the scale reportProgress() computes; change both together.
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);
    m_stopButton = new QPushButton(tr("停止"), this);
    m_stopButton->setEnabled(false);
    work->addWidget(m_progress, 1);
    work->addWidget(m_stopButton);
    layout->addLayout(work);
    // Only raises the flag. The buttons change when the job has returned and its closure has run
    // on this thread.
    connect(m_stopButton, &QPushButton::clicked, this, [this] { m_stop = true; });
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_status);

    m_sections = new QVBoxLayout;
    layout->addLayout(m_sections);

    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(close, &QDialogButtonBox::rejected, this, &MemoryDialog::reject);
    layout->addWidget(close);

    if (!m_serviceProblem.isEmpty())
        m_summary->setText(m_serviceProblem);
    // Off, runs neither read nor store; the file can still be filled and read here.
    bool enabled = true;
    // The notice appears only if the setting was read and is off; a failed read shows none. Index
    // 1 puts it between the summary and the table.
    if (ServiceSettings::readMemoryEnabled(&enabled) && !enabled) {
        auto* off = new QLabel(
            tr("翻译记忆已关闭（设置 memory/enabled）：翻译时既不取用也不存入，导入的译文在重新"
               "开启后才会用到。"),
            this);
        off->setWordWrap(true);
        layout->insertWidget(1, off);
    }
    updateButtons();
    resize(560, 420);
}

// The running job uses m_stop and this, so it has to end before the members go. The thread is also
// a child of the dialog, and destroying a QThread that is still running aborts the program.
MemoryDialog::~MemoryDialog() {
    if (m_worker) {
        m_stop = true;
        m_worker->wait();
    }
}

void MemoryDialog::addSection(QWidget* section) {
    m_sections->addWidget(section);
}

// The first count waits for the first show rather than the constructor, so that a folder given to
// setMemoryFolder() in between is the one counted.
void MemoryDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        refresh();
    }
}

void MemoryDialog::reject() {
    // The work under way ends first: a stopped import stores nothing, a stopped export
    // leaves no file.
    if (m_worker) {
        m_stop = true;
        // Waiting ends the thread but does not clear m_worker: the closure is still queued and
        // runs after the dialog has closed, so busy() stays true until the event loop delivers it.
        m_worker->wait();
    }
    QDialog::reject();
}

void MemoryDialog::updateButtons() {
    const bool idle = !m_worker && m_serviceProblem.isEmpty();
    m_import->setEnabled(idle);
    m_replace->setEnabled(idle);
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    // The source code is stored empty for a pair whose source has no language tag, so such a row
    // can be selected but not exported.
    const bool known =
        !selected.isEmpty() && !selected.first()->data(Qt::UserRole + 1).toString().isEmpty();
    m_export->setEnabled(idle && known);
    m_stopButton->setEnabled(m_worker != nullptr);
}

void MemoryDialog::reportProgress(qint64 done, qint64 total) {
    // For example, 3 of 8 gives 3000 / 8 = 375. The bound keeps a done beyond total at 1000, and a
    // total of zero, not known yet, shows 0 instead of dividing by it.
    const int value = total > 0 ? int(qBound<qint64>(0, done * 1000 / total, 1000)) : 0;
    QMetaObject::invokeMethod(
        this, [this, value] { m_progress->setValue(value); }, Qt::QueuedConnection);
}

// Call on the dialog's thread. A call while a job is under way is dropped, not queued, and leaves
// the status text alone.
void MemoryDialog::start(const Work& work, const QString& status) {
    if (m_worker)
        return;
    // Has to be reset before the thread starts, or a stop left from the previous job would end
    // this one at once.
    m_stop = false;
    m_progress->setValue(0);
    m_status->setText(status);
    m_worker = QThread::create([this, work] {
        // Runs on the worker. The job gets m_stop by reference, so a stop raised later on the
        // dialog's thread is seen here.
        std::function<void()> then = work(m_stop);
        // Discarded with the dialog should it be gone by then.
        QMetaObject::invokeMethod(
            this,
            [this, then = std::move(then)] {
                // This call can arrive while the thread is still returning from its function, so
                // it is waited for before the delete. m_worker becomes null before then() runs;
                // otherwise the refresh() after an import would be dropped as busy.
                m_worker->wait();
                delete std::exchange(m_worker, nullptr);
                if (then)
                    then();
                // Comes after then(), so that if it started another job the buttons show that one
                // as running.
                updateButtons();
            },
            Qt::QueuedConnection);
    });
    m_worker->setParent(this);
    updateButtons();
    m_worker->start();
}

void MemoryDialog::refresh() {
    if (!m_serviceProblem.isEmpty())
        return;
    // Copied here so that the worker never reads the dialog's strings while this thread might
    // change them.
    const QString folder = m_folder;
    const QString service = m_service;
    start(
        [this, folder, service](const std::atomic_bool&) -> std::function<void()> {
            TranslationMemory memory(folder);
            QVector<Pair> pairs;
            QString problem;
            if (memory.open()) {
                for (const TranslationMemory::PairCount& p : memory.pairs(service))
                    pairs.append({p.target, p.language, p.entries});
            } else {
                problem = TmxReport::reason(memory.takeNotices());
            }
            // Runs on the dialog's thread, where widgets may be touched. The problem is set after
            // showPairs(), which writes its own summary; in the other order a failed open would
            // read as zero entries.
            return [this, pairs, problem] {
                showPairs(pairs);
                if (!problem.isEmpty())
                    m_summary->setText(problem);
                m_status->clear();
            };
        },
        tr("正在清点翻译记忆…"));
}

void MemoryDialog::showPairs(const QVector<Pair>& pairs) {
    m_table->setRowCount(0);
    int total = 0;
    for (const Pair& p : pairs) {
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        auto* target = new QTableWidgetItem(languageName(p.target));
        target->setData(Qt::UserRole, p.target);
        // Both codes sit on the first column's item only, the one selectedItems().first() gives
        // for a selected row. The visible names are translated and cannot be turned back into
        // codes.
        target->setData(Qt::UserRole + 1,
                        LanguageTags::tagOf(p.source).isEmpty() ? QString() : p.source);
        m_table->setItem(row, 0, target);
        m_table->setItem(row, 1, new QTableWidgetItem(languageName(p.source)));
        auto* count = new QTableWidgetItem(QLocale().toString(p.entries));
        count->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_table->setItem(row, 2, count);
        total += p.entries;
    }
    m_summary->setText(tr("本机的翻译记忆中有 %1 条译文（翻译服务地址 %2）。")
                           .arg(QLocale().toString(total), m_service));
    // Rebuilding the table drops the selection, so the export button has to be worked out again.
    updateButtons();
}

void MemoryDialog::chooseImport() {
    const QString path = QFileDialog::getOpenFileName(this, tr("导入 TMX"), QDir::homePath(),
                                                      tr("TMX 文件 (*.tmx);;所有文件 (*)"));
    if (!path.isEmpty())
        importFile(path);
}

void MemoryDialog::chooseExport() {
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return;
    const QString target = selected.first()->data(Qt::UserRole).toString();
    const QString source = selected.first()->data(Qt::UserRole + 1).toString();
    // The suggested name puts the source first: a pair tagged en and zh gives
    // translation-memory-en-zh.tmx.
    const QString name = QStringLiteral("translation-memory-%1-%2.tmx")
                             .arg(LanguageTags::tagOf(source), LanguageTags::tagOf(target));
    const QString path = QFileDialog::getSaveFileName(
        this, tr("导出 TMX"), QDir::home().filePath(name), tr("TMX 文件 (*.tmx)"));
    if (!path.isEmpty())
        exportFile(path);
}

void MemoryDialog::importFile(const QString& path) {
    const QString folder = m_folder;
    const QString service = m_service;
    // Read before the job starts, because the worker must not touch widgets; the choice holds for
    // the whole import.
    const bool replace = m_replace->isChecked();
    start(
        [this, folder, service, path, replace](const std::atomic_bool& stop) {
            TranslationMemory memory(folder);
            // Progress is called on the worker and passes through reportProgress(), which queues
            // the update for the bar.
            const TmxExchange::Imported imported = TmxExchange::importFile(
                memory, service, path, replace,
                [this](qint64 done, qint64 total) { reportProgress(done, total); }, &stop);
            const QString line = TmxReport::line(imported, path);
            return std::function<void()>([this, line] {
                m_status->setText(line);
                // Emitted for failures and stopped imports as well, and also if the dialog has
                // been closed but still exists.
                Q_EMIT reported(line);
                if (isVisible()) // closed meanwhile: nothing to show the counts in
                    refresh();
            });
        },
        tr("正在导入 %1…").arg(QDir::toNativeSeparators(path)));
}

void MemoryDialog::exportFile(const QString& path) {
    // Checked again here because callers can come without passing chooseExport(). With no row
    // selected nothing starts and reported() is not emitted.
    const QList<QTableWidgetItem*> selected = m_table->selectedItems();
    if (selected.isEmpty())
        return;
    const QString target = selected.first()->data(Qt::UserRole).toString();
    const QString source = selected.first()->data(Qt::UserRole + 1).toString();
    const QString folder = m_folder;
    const QString service = m_service;
    start(
        [this, folder, service, path, target, source](const std::atomic_bool& stop) {
            TranslationMemory memory(folder);
            const TmxExchange::Exported exported = TmxExchange::exportFile(
                memory, service, target, source, path,
                [this](qint64 done, qint64 total) { reportProgress(done, total); }, &stop);
            const QString line = TmxReport::line(exported, path);
            // Unlike an import, an export is not followed by a recount.
            return std::function<void()>([this, line] {
                m_status->setText(line);
                Q_EMIT reported(line);
            });
        },
        tr("正在导出到 %1…").arg(QDir::toNativeSeparators(path)));
}
