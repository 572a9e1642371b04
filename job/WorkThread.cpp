#include "job/WorkThread.h"

#include "docx/SaveTarget.h"
#include "docx/WordDocument.h"
#include "job/FailureReport.h"
#include "job/ParagraphBatcher.h"
#include "service/Diagnostics.h"
#include "service/Languages.h"
#include "service/ListTranslator.h"
#include "service/ServiceSettings.h"
#include "service/TranslationClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <new>
#include <utility>

namespace {
QString tr_(const char* text) {
    return QCoreApplication::translate("WorkThread", text);
}

} // namespace

WorkThread::WorkThread(QObject* parent)
    : QThread(parent)
    , m_pause(ListTranslator::defaultPause) {}

WorkThread::~WorkThread() {
    requestStop();
    wait();
}

void WorkThread::start(Priority priority) {
    // Clearing the flag while a run is still going would undo a stop it has not seen yet.
    if (isRunning())
        return;
    m_stop = false;
    QThread::start(priority);
}

void WorkThread::requestStop() {
    m_stop = true;
}

void WorkThread::run() {
    m_savedPath.clear();

    const ServiceSettings::Checked<QUrl> service = ServiceSettings::readBaseUrl();
    if (!service.usable()) {
        Q_EMIT trigger(service.problem);
        return;
    }
    if (const QString notice = ServiceSettings::unencryptedNotice(service.value); !notice.isEmpty())
        Q_EMIT trigger(notice);
    const ServiceSettings::Checked<std::chrono::milliseconds> timeout =
        ServiceSettings::readRequestTimeout();
    if (!timeout.usable())
        Q_EMIT trigger(timeout.problem);

    // Network objects belong to the thread that makes them: this one.
    TranslationClient client(service.value);
    client.setTimeout(timeout.value);
    client.setCancelFlag(&m_stop);
    FailureReport failures;
    m_client = &client;
    m_failures = &failures;

    const bool saved = translate_docx();

    m_client = nullptr;
    m_failures = nullptr;
    if (!saved)
        return;
    for (const QString& line : failures.lines())
        Q_EMIT trigger(line);
    Q_EMIT trigger(QStringLiteral("ok"));
}

bool WorkThread::translate_docx() {
    WordDocument document;
    document.setCancelFlag(&m_stop);
    QString error;
    bool opened = false;
    try {
        opened = document.open(fpath, &error);
    } catch (const std::bad_alloc&) {
        // The document's limits keep this from happening; a machine short of memory may not.
        error = tr_("内存不足");
    }
    if (!opened) {
        Q_EMIT trigger(
            m_stop ? tr_("翻译已停止，没有保存译文。")
                   : tr_("无法打开文档 %1：%2").arg(QDir::toNativeSeparators(fpath), error));
        return false;
    }

    // The copy must be writable before the first paid request, not found out after the last.
    const QString target = QDir::current().absoluteFilePath(QStringLiteral("translated-") +
                                                            QFileInfo(fpath).fileName());
    if (QString problem; !SaveTarget::check(target, fpath, &problem)) {
        Q_EMIT trigger(tr_("无法保存译文 %1：%2").arg(QDir::toNativeSeparators(target), problem));
        return false;
    }

    // The paragraphs are walked twice, first to count those with text, and their texts
    // are read again when batched: nothing is held per paragraph outside a batch.
    const WordDocument::ParagraphRange paragraphs = document.paragraphs();
    m_total = 0;
    int number = 0;
    for (const Paragraph p : paragraphs) {
        if (m_stop)
            break;
        ++number;
        if (p.textBytes() > maxParagraphBytes) {
            Q_EMIT trigger(tr_("无法打开文档 %1：第 %2 段文字过长（超过 %3 MiB）")
                               .arg(QDir::toNativeSeparators(fpath))
                               .arg(number)
                               .arg(maxParagraphBytes / (1024 * 1024)));
            return false;
        }
        if (!ParagraphBatcher::cleanText(p.text()).isEmpty())
            ++m_total;
    }
    m_done = 0;
    m_requestMsecs = 0;
    if (!m_stop)
        reportProgress();

    const bool bilingual = modelindex == 1;
    // handles[i] is the paragraph of batch.texts[i].
    auto translateBatch = [&](const ParagraphBatcher::Batch& batch,
                              const QVector<Paragraph>& handles) {
        Diagnostics::printLine(Diagnostics::listText(batch.texts));
        const QStringList results = baidutrans(batch.texts);
        if (m_stop)
            return false;
        for (int i = 0; i < handles.size(); ++i) {
            Paragraph p = handles[i];
            if (bilingual)
                p.appendTranslation(results[i]);
            else
                p.replaceText(results[i]);
        }
        return true;
    };

    ParagraphBatcher batcher(max_len);
    QVector<Paragraph> open; // the paragraphs of the batch the batcher holds
    int xuhao = 1;
    int index = 0;
    for (const Paragraph p : paragraphs) {
        if (m_stop)
            break;
        const QString text = ParagraphBatcher::cleanText(p.text());
        const int i = index++;
        if (text.isEmpty())
            continue;
        if (const auto full = batcher.add(i, text)) {
            const QVector<Paragraph> handles = std::exchange(open, {p});
            Q_EMIT trigger(QStringLiteral("-----正在翻译第%1段-----").arg(xuhao));
            if (!translateBatch(*full, handles))
                break;
            ++xuhao;
        } else {
            open.append(p);
        }
    }
    const ParagraphBatcher::Batch rest = batcher.takeRest();
    if (!m_stop && !rest.texts.isEmpty())
        translateBatch(rest, open);

    const QString stopped = tr_("翻译已停止，没有保存译文。");
    if (m_stop) {
        Q_EMIT trigger(stopped);
        return false;
    }
    // A stop during the save discards the copy being written.
    if (!document.save(target, &error, &m_stop)) {
        Q_EMIT trigger(
            m_stop ? stopped
                   : tr_("无法保存译文 %1：%2").arg(QDir::toNativeSeparators(target), error));
        return false;
    }
    m_savedPath = target;
    return true;
}

QStringList WorkThread::baidutrans(const QStringList& texts) {
    ListTranslator translator(*m_client, appid, secretkey,
                              QString::fromLatin1(DST.at(size_t(qBound(0, dstindex, 6)))));
    translator.setPause(m_pause);
    translator.setCancelFlag(&m_stop);
    translator.setTextDone([this](const TranslationOutcome& outcome, qint64 requestMsecs) {
        m_failures->add(outcome);
        ++m_done;
        m_requestMsecs += requestMsecs;
        reportProgress();
    });
    return translator.translate(texts);
}

void WorkThread::reportProgress() {
    const qint64 perText = qint64(m_pause.count()) + (m_done > 0 ? m_requestMsecs / m_done : 0);
    Q_EMIT progress(m_done, m_total, qint64(m_total - m_done) * perText);
}
