// bench_tiers: the three documents of a user's day (a 20-page report, a 100-page manual, a
// 300-page book) at each tier against the local stand-in, which refuses what the tier
// refuses (its characters a query, and more than its rate's queries in any one-second window
// by arrival), answering at once and after 100 ms. Measures the time from the first request to
// the saved copy against the least the tier allows ((queries - 1) / rate and the last
// answer's delay), the refusals, the line before sending against the user's wait (the start to
// the saved copy), the process's most threads, and checks the copy against the one the
// paragraph path saves. Then three documents in one standard-tier run: no refusal, no warning.
// Arguments: the tiers to run (standard advanced premium), all when none.

#include "QuietStdout.h"
#include "job/WorkThread.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/JobRun.h"
#include "support/ServiceSandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <chrono>

namespace {

using namespace std::chrono_literals;

struct Document {
    const char* name;
    int paragraphs;
    int chars;
};

// Words of several lengths ending in a sentence mark, numbered so no two paragraphs repeat.
QString paragraphText(int index, int chars) {
    QString text = QStringLiteral("Paragraph %1. ").arg(index);
    static const QStringList words = {QStringLiteral("translation"), QStringLiteral("of"),
                                      QStringLiteral("the"),         QStringLiteral("document"),
                                      QStringLiteral("reads"),       QStringLiteral("well")};
    int w = index;
    while (text.size() < chars - 12)
        text += words[w++ % words.size()] + QLatin1Char(' ');
    text = text.left(chars - 1).trimmed();
    while (text.size() < chars - 1)
        text += QLatin1Char('x');
    return text + QLatin1Char('.');
}

// Threads of this process that are not the stand-in's or the main thread: those Qt started
// (the job's, the network managers', ...), which name themselves.
int jobThreads() {
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && !QString::fromLocal8Bit(comm.readAll().trimmed())
                                                   .startsWith(QStringLiteral("bench_tiers")))
            ++count;
    }
    return count;
}

struct Measured {
    QStringList messages;
    std::chrono::steady_clock::time_point started, saved;
    int mostThreads = 0; // the job's own (jobThreads)
};

// One run to its end, timed to the saved copy, the threads watched meanwhile.
Measured measure(WorkThread& job) {
    Measured m;
    QObject receiver;
    QObject::connect(
        &job, &WorkThread::documentSaved, &receiver,
        [&m](const QString&) { m.saved = std::chrono::steady_clock::now(); }, Qt::DirectConnection);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout,
                     [&m] { m.mostThreads = qMax(m.mostThreads, jobThreads()); });
    watch.start(20);
    m.started = std::chrono::steady_clock::now();
    m.messages = runToEnd(job, std::chrono::minutes(60));
    return m;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QuietStdout quiet;
    std::FILE* out = quiet.report();

    QVector<ServiceTier> tiers;
    for (const QString& arg : app.arguments().mid(1)) {
        ServiceTier tier;
        if (!ServiceTiers::fromSettingsValue(arg, &tier) || tier == ServiceTier::Paragraph) {
            std::fprintf(out, "unknown tier %s\n", qPrintable(arg));
            return 1;
        }
        tiers << tier;
    }
    if (tiers.isEmpty())
        tiers = {ServiceTier::Standard, ServiceTier::Advanced, ServiceTier::Premium};

    const QString appid = QStringLiteral("20261218000031");
    const QString secret = QStringLiteral("tiers-secret");
    ServiceSandbox sandbox(appid, secret);
    if (!sandbox.setUp()) {
        std::fprintf(out, "cannot set up the stand-in\n");
        return 1;
    }
    StandInService& service = sandbox.service;
    QSettings(ServiceSettings::organization, ServiceSettings::application)
        .setValue(QStringLiteral("memory/enabled"), QStringLiteral("false"));

    const Document documents[] = {{"report (150 x 250)", 150, 250},
                                  {"manual (1,500 x 120)", 1500, 120},
                                  {"book (6,000 x 300)", 6000, 300}};
    std::fprintf(out, "| tier | document | delay | queries | first to saved | least | ratio | "
                      "54003 | told / wait | job's threads | copy |\n");
    std::fprintf(out, "|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Document& d : documents) {
        QString body;
        for (int i = 0; i < d.paragraphs; ++i)
            body += DocxBuilder::paragraph(paragraphText(i, d.chars));
        const QString input = sandbox.workDir.filePath(QStringLiteral("doc.docx"));
        if (!DocxBuilder::write(input, body))
            return 1;

        WorkThread job;
        job.appid = appid;
        job.secretkey = secret;
        job.dstindex = 0;
        job.modelindex = 1;
        job.fpath = input;
        job.setPause(0ms);
        service.reset();
        service.setFault(StandInService::Fault::None);
        if (runToEnd(job, 30min).last() != QLatin1String("ok"))
            return 1;
        const QStringList reference = DocxBuilder::paragraphTexts(job.savedPath());
        QStringList sentTexts;
        for (int i = 0; i < d.paragraphs; ++i)
            sentTexts << paragraphText(i, d.chars);

        for (const ServiceTier tier : qAsConst(tiers)) {
            const int rate = ServiceTiers::queriesPerSecond(tier);
            // The standard tier's book alone takes half an hour: run it on request only.
            if (tier == ServiceTier::Standard && d.paragraphs > 150 && tiers.size() > 1)
                continue;
            for (const int delay : {0, 100}) {
                service.reset();
                service.setLimits(ServiceTiers::charsPerQuery(tier), rate);
                service.setDelay(delay);
                service.setFault(delay > 0 ? StandInService::Fault::Delay
                                           : StandInService::Fault::None);
                job.tier = tier;
                const Measured m = measure(job);
                if (m.messages.last() != QLatin1String("ok"))
                    return 1;
                const auto sent = service.requests();
                const double span =
                    std::chrono::duration<double>(m.saved - sent.first().received).count();
                const double wait = std::chrono::duration<double>(m.saved - m.started).count();
                const double least = double(sent.size() - 1) / rate + delay / 1000.0;
                const bool same = DocxBuilder::paragraphTexts(job.savedPath()) == reference;
                std::fprintf(out,
                             "| %s | %s | %d ms | %d | %.2f s | %.2f s | %.3f | %d | %.2f s / "
                             "%.2f s | %d | %s |\n",
                             qPrintable(ServiceTiers::settingsValue(tier)), d.name, delay,
                             int(sent.size()), span, least, least > 0 ? span / least : 1.0,
                             service.rateRefusals(),
                             ServiceTiers::estimatedMsecs(tier, sentTexts) / 1000.0, wait,
                             m.mostThreads, same ? "same" : "DIFFERS");
                std::fflush(out);
            }
        }
    }

    // Three documents in one run at the standard tier: the pace goes on from one to the next.
    if (tiers.contains(ServiceTier::Standard)) {
        QStringList inputs;
        for (int n = 0; n < 3; ++n) {
            QString body;
            for (int i = 0; i < 12; ++i)
                body += DocxBuilder::paragraph(paragraphText(n * 100 + i, 250));
            inputs << sandbox.workDir.filePath(QStringLiteral("part-%1.docx").arg(n));
            if (!DocxBuilder::write(inputs.last(), body))
                return 1;
        }
        WorkThread job;
        job.appid = appid;
        job.secretkey = secret;
        job.fpath = inputs.first();
        job.fpaths = inputs;
        job.tier = ServiceTier::Standard;
        service.reset();
        service.setLimits(1000, 1);
        const Measured m = measure(job);
        const int warnings = int(m.messages.filter(QStringLiteral("54003")).size());
        std::fprintf(out,
                     "\nthree documents, standard tier: %d queries, %d saved, %d refused (54003), "
                     "%d warning line(s), %.2f s to the last copy\n",
                     int(service.requests().size()), int(m.messages.count(QStringLiteral("ok"))),
                     service.rateRefusals(), warnings,
                     std::chrono::duration<double>(m.saved - m.started).count());
    }
    return 0;
}
