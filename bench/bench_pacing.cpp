// bench_pacing: a 30-paragraph job against the local stand-in with the product's real
// 2-second pause after every request. The run should take 30 pauses plus what the requests
// themselves took, and hardly more: overhead here would be multiplied on long documents.

#include "QuietStdout.h"
#include "Stats.h"
#include "job/WorkThread.h"
#include "service/Sender.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/ServiceSandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kParagraphs = 30;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QuietStdout quiet;
    std::FILE* out = quiet.report();

    const QString appid = QStringLiteral("20261218000030");
    const QString secret = QStringLiteral("pacing-secret");
    ServiceSandbox sandbox(appid, secret);
    if (!sandbox.setUp()) {
        std::fprintf(out, "cannot set up the stand-in\n");
        return 1;
    }
    QTemporaryDir& work = sandbox.workDir;
    StandInService& service = sandbox.service;

    QString body;
    for (int i = 1; i <= kParagraphs; ++i)
        body += DocxBuilder::paragraph(
            QStringLiteral("Paragraph %1 of the pacing run. 第%1段用于测量请求间隔。").arg(i));
    const QString input = work.filePath(QStringLiteral("pacing.docx"));
    if (!DocxBuilder::write(input, body)) {
        std::fprintf(out, "cannot write the document\n");
        return 1;
    }

    WorkThread job; // no setPause(): the product's pause
    job.appid = appid;
    job.secretkey = secret;
    job.dstindex = 1;
    job.modelindex = 1;
    job.fpath = input;

    // Recorded on the job's thread, read after wait().
    std::vector<Clock::time_point> textDone;
    QStringList messages;
    QObject::connect(
        &job, &WorkThread::progress, &job,
        [&](int done, int, qint64) {
            if (done > 0)
                textDone.push_back(Clock::now());
        },
        Qt::DirectConnection);
    QObject::connect(
        &job, &WorkThread::trigger, &job, [&](const QString& m) { messages << m; },
        Qt::DirectConnection);

    std::fprintf(out, "bench_pacing: %d paragraphs, real %lld ms pause (takes about a minute)\n",
                 kParagraphs, qint64(Sender::defaultPause.count()));
    std::fflush(out);
    const Clock::time_point started = Clock::now();
    job.start();
    job.wait();
    const Clock::time_point ended = Clock::now();

    const QVector<StandInService::Record> requests = service.requests();
    if (messages.value(messages.size() - 1) != QLatin1String("ok") ||
        requests.size() != kParagraphs || int(textDone.size()) != kParagraphs) {
        std::fprintf(out,
                     "the run did not complete: %d requests, %d progress reports, last "
                     "message \"%s\"\n",
                     int(requests.size()), int(textDone.size()),
                     qPrintable(messages.value(messages.size() - 1)));
        return 1;
    }

    // A request's own time runs from its arrival at the stand-in to the job's progress report
    // after the reply. What comes before the arrival (signing, connecting) is counted against
    // the pause, so the deviation below is an upper bound.
    QVector<double> requestMs;
    QVector<double> pauseMs; // end of one request to the arrival of the next
    double requestTotal = 0;
    for (int i = 0; i < kParagraphs; ++i) {
        requestMs << msBetween(requests[i].received, textDone[size_t(i)]);
        requestTotal += requestMs.last();
        if (i + 1 < kParagraphs)
            pauseMs << msBetween(textDone[size_t(i)], requests[i + 1].received);
    }
    const double total = msBetween(started, ended);
    const double pauses = double(kParagraphs * Sender::defaultPause.count());
    const double expected = pauses + requestTotal;
    const double deviation = (total - expected) / expected * 100;

    std::fprintf(out, "  total run time              %10.1f ms\n", total);
    std::fprintf(out,
                 "  requests' own time          %10.1f ms  (median %.2f, max %.2f per request)\n",
                 requestTotal, Stats::median(requestMs), Stats::maximum(requestMs));
    std::fprintf(out, "  expected: %d pauses + requests %8.1f ms\n", kParagraphs, expected);
    std::fprintf(out, "  deviation                   %+10.3f %%  (target within 1 %%: %s)\n",
                 deviation, qAbs(deviation) <= 1 ? "met" : "MISSED");
    std::fprintf(out, "  pause, request end to next arrival: median %.2f ms, max %.2f ms\n",
                 Stats::median(pauseMs), Stats::maximum(pauseMs));
    std::fprintf(out,
                 "  start to first arrival %.2f ms; last reply to end of run %.2f ms "
                 "(last pause and save)\n",
                 msBetween(started, requests[0].received), msBetween(textDone.back(), ended));
    return 0;
}
