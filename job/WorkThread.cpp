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

void WorkThread::requestStop() {
    m_stop = true;
}

void WorkThread::run() {
    m_stop = false;
    m_savedPath.clear();

    // Network objects belong to the thread that makes them: this one.
    TranslationClient client(ServiceSettings::baseUrl());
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
    QString error;
    if (!document.open(fpath, &error)) {
        Q_EMIT trigger(tr_("无法打开文档 %1：%2").arg(QDir::toNativeSeparators(fpath), error));
        return false;
    }

    // The copy must be writable before the first paid request, not found out after the last.
    const QString target = QDir::current().absoluteFilePath(QStringLiteral("translated-") +
                                                            QFileInfo(fpath).fileName());
    if (const QString problem = SaveTarget::problem(target, fpath); !problem.isEmpty()) {
        Q_EMIT trigger(tr_("无法保存译文 %1：%2").arg(QDir::toNativeSeparators(target), problem));
        return false;
    }

    const QVector<Paragraph> paragraphs = document.bodyParagraphs();
    QStringList texts;
    texts.reserve(paragraphs.size());
    m_total = 0;
    for (const Paragraph& p : paragraphs) {
        texts << ParagraphBatcher::cleanText(p.text());
        if (!texts.last().isEmpty())
            ++m_total;
    }
    m_done = 0;
    m_requestMsecs = 0;
    reportProgress();

    const bool bilingual = modelindex == 1;
    auto translateBatch = [&](const ParagraphBatcher::Batch& batch) {
        Diagnostics::printLine(Diagnostics::listText(batch.texts));
        const QStringList results = baidutrans(batch.texts);
        if (m_stop)
            return false;
        for (int i = 0; i < batch.paragraphs.size(); ++i) {
            Paragraph p = paragraphs[batch.paragraphs[i]];
            if (bilingual)
                p.appendTranslation(results[i]);
            else
                p.replaceText(results[i]);
        }
        return true;
    };

    ParagraphBatcher batcher(max_len);
    int xuhao = 1;
    for (int i = 0; i < paragraphs.size(); ++i) {
        if (texts[i].isEmpty())
            continue;
        if (const auto full = batcher.add(i, texts[i])) {
            Q_EMIT trigger(QStringLiteral("-----正在翻译第%1段-----").arg(xuhao));
            if (!translateBatch(*full))
                break;
            ++xuhao;
        }
    }
    const ParagraphBatcher::Batch rest = batcher.takeRest();
    if (!m_stop && !rest.texts.isEmpty())
        translateBatch(rest);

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
