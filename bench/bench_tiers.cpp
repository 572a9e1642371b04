// bench_tiers: the three documents of a user's day (a 20-page report, a 100-page manual, a
// 300-page book) at each tier against the local stand-in, answering at once and after 100 ms.
// Measures the time from the first request to the last against the least the tier allows
// ((queries - 1) / rate), and checks the copy against the one the paragraph path saves.
// Arguments: the tiers to run (standard advanced premium), all when none.

#include "QuietStdout.h"
#include "job/WorkThread.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/JobRun.h"
#include "support/ServiceSandbox.h"

#include <QCoreApplication>
#include <QSettings>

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
    std::fprintf(out,
                 "| tier | document | delay | queries | first to last | least | ratio | copy |\n");
    std::fprintf(out, "|---|---|---|---|---|---|---|---|\n");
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

        for (const ServiceTier tier : qAsConst(tiers)) {
            const int rate = ServiceTiers::queriesPerSecond(tier);
            // The standard tier's book alone takes half an hour: run it on request only.
            if (tier == ServiceTier::Standard && d.paragraphs > 150 && tiers.size() > 1)
                continue;
            for (const int delay : {0, 100}) {
                service.reset();
                service.setLimits(ServiceTiers::charsPerQuery(tier), 0);
                service.setDelay(delay);
                service.setFault(delay > 0 ? StandInService::Fault::Delay
                                           : StandInService::Fault::None);
                job.tier = tier;
                if (runToEnd(job, 60min).last() != QLatin1String("ok"))
                    return 1;
                const auto sent = service.requests();
                const double span =
                    std::chrono::duration<double>(sent.last().received - sent.first().received)
                        .count();
                const double least = double(sent.size() - 1) / rate;
                const bool same = DocxBuilder::paragraphTexts(job.savedPath()) == reference;
                std::fprintf(out, "| %s | %s | %d ms | %d | %.2f s | %.2f s | %.3f | %s |\n",
                             qPrintable(ServiceTiers::settingsValue(tier)), d.name, delay,
                             int(sent.size()), span, least, least > 0 ? span / least : 1.0,
                             same ? "same" : "DIFFERS");
                std::fflush(out);
            }
        }
    }
    return 0;
}
