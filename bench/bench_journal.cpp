// bench_journal: what the journal of translations costs a run. Appending (with its data sync)
// happens between two requests and must stay far below the 2-second pause; a lookup replaces
// a request and must cost microseconds; opening a journal of 100,000 entries (a run of more
// than two days) must take well under a second; keying reads the whole document once. Last, a
// whole job whose every paragraph comes from the journal, with the real pause: it must take
// no pause at all.

#include "QuietStdout.h"
#include "Stats.h"
#include "job/TranslationJournal.h"
#include "job/WorkThread.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/ServiceSandbox.h"
#include "support/SystemProbe.h"

#include "service/ListTranslator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <random>

using SystemProbe::readFile;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

const char* const kSentences[] = {
    "The quarterly results exceeded the forecast by a comfortable margin. ",
    "Please review the attached figures before Thursday's meeting. ",
    "Energy costs remain the largest risk to the operating budget. ",
    "本季度营业收入较去年同期增长百分之十二。",
    "请在周四会议之前审阅附件中的数据。",
    "为缩短交货周期，我们新认证了第二家供应商。",
};

// A paragraph of 60-200 characters, English, Chinese or both, unique by its number.
QString paragraphText(int index, std::mt19937& rng) {
    QString text = QStringLiteral("%1. ").arg(index);
    const int sentences = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int i = 0; i < sentences; ++i)
        text += QString::fromUtf8(kSentences[std::uniform_int_distribution<int>(0, 5)(rng)]);
    return text;
}

QString translationOf(const QString& text) {
    return QStringLiteral("[en] ") + text;
}

bool writeDocument(const QString& path, qint64 bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    std::mt19937 rng(7);
    QByteArray block(1 << 20, '\0');
    for (qint64 written = 0; written < bytes; written += block.size()) {
        for (char& c : block)
            c = char(rng());
        if (f.write(block) != block.size())
            return false;
    }
    return true;
}

// Runs a job to its end; the number of requests it sent, -1 when it did not end with "ok".
int runJob(WorkThread& job, StandInService& service) {
    QString last;
    const auto c = QObject::connect(
        &job, &WorkThread::trigger, &job, [&last](const QString& m) { last = m; },
        Qt::DirectConnection);
    service.clearRequests();
    job.start();
    job.wait();
    QObject::disconnect(c);
    return last == QLatin1String("ok") ? service.requests().size() : -1;
}

// A job of paragraphs whose translations all come from the journal of an earlier run that
// failed on its last paragraph (so the journal was kept); run with the product's pause.
bool benchResumedJob(std::FILE* out) {
    constexpr int kParagraphs = 1000;
    const QString appid = QStringLiteral("20261218000031");
    const QString secret = QStringLiteral("journal-secret");
    ServiceSandbox sandbox(appid, secret); // a private cache, too
    if (!sandbox.setUp())
        return false;
    std::mt19937 rng(5);
    QString body;
    for (int i = 0; i < kParagraphs; ++i)
        body += DocxBuilder::paragraph(paragraphText(i, rng));
    const QString input = sandbox.workDir.filePath(QStringLiteral("resumed.docx"));
    if (!DocxBuilder::write(input, body))
        return false;

    WorkThread job;
    job.appid = appid;
    job.secretkey = secret;
    job.dstindex = 1;
    job.modelindex = 1;
    job.fpath = input;
    job.setPause(std::chrono::milliseconds(0));
    QVector<StandInService::Fault> faults(kParagraphs - 1, StandInService::Fault::None);
    faults << StandInService::Fault::AccessLimit;
    sandbox.service.queueFaults(faults);
    if (runJob(job, sandbox.service) != kParagraphs)
        return false;

    // Now all but the failed one come from the journal; that one is sent and paused after.
    job.setPause(ListTranslator::defaultPause);
    const Clock::time_point began = Clock::now();
    const int sent = runJob(job, sandbox.service);
    const double total = msSince(began);
    if (sent != 1)
        return false;
    const double pause = double(ListTranslator::defaultPause.count());
    std::fprintf(out,
                 "  resumed job, %d paragraphs, %d from the journal, real pause: %.1f ms, of "
                 "which %.0f ms is the one pause; the rest, document and journal work included, "
                 "%.1f ms (%.1f us per paragraph)\n",
                 kParagraphs, kParagraphs - 1, total, pause, total - pause,
                 (total - pause) * 1000 / kParagraphs);
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QuietStdout quiet;
    std::FILE* out = quiet.report();
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(out, "cannot make a temporary folder\n");
        return 1;
    }
    const QString folder = dir.filePath(QStringLiteral("journals"));
    const QString document = dir.filePath(QStringLiteral("document.docx"));
    std::mt19937 rng(20261218);

    // Appending, one entry at a time as a run does, each made durable.
    constexpr int kAppends = 1000;
    if (!writeDocument(document, 1 << 20)) {
        std::fprintf(out, "cannot write the document\n");
        return 1;
    }
    QVector<double> appendMs;
    {
        TranslationJournal journal(folder);
        journal.open(readFile(document), QStringLiteral("en"), dir.path());
        for (int i = 0; i < kAppends; ++i) {
            const QString text = paragraphText(i, rng);
            const Clock::time_point began = Clock::now();
            if (!journal.append(text, translationOf(text))) {
                std::fprintf(out, "append failed: %s\n", qPrintable(journal.problem()));
                return 1;
            }
            appendMs << msSince(began);
        }
    }
    std::fprintf(out, "bench_journal: journals in a temporary folder\n");
    std::fprintf(out,
                 "  append + fdatasync, %d entries: median %.3f ms, 99th percentile %.3f ms, "
                 "max %.3f ms\n",
                 kAppends, Stats::median(appendMs), Stats::percentile(appendMs, 0.99),
                 Stats::maximum(appendMs));
    std::fprintf(out, "    share of the 2,000 ms pause at the median: %.4f %%\n",
                 Stats::median(appendMs) / 2000 * 100);

    // A journal of 100,000 entries: the one written above, completed in bulk.
    constexpr int kEntries = 100000;
    QString journalPath;
    {
        TranslationJournal journal(folder);
        journal.open(readFile(document), QStringLiteral("en"), dir.path());
        journalPath = journal.filePath();
    }
    {
        QFile f(journalPath);
        if (!f.open(QIODevice::Append)) {
            std::fprintf(out, "cannot extend the journal\n");
            return 1;
        }
        for (int i = kAppends; i < kEntries; ++i) {
            const QString text = paragraphText(i, rng);
            f.write(
                TranslationJournal::encodeEntry(text, QStringLiteral("en"), translationOf(text)));
        }
    }
    QVector<double> loadMs;
    QStringList probes;
    std::mt19937 replay(20261218);
    for (int i = 0; i < kEntries; ++i) {
        const QString text = paragraphText(i, replay);
        if (i % 100 == 0)
            probes << text;
    }
    QVector<double> hitNs, missNs;
    for (int pass = 0; pass < 5; ++pass) {
        TranslationJournal journal(folder);
        const Clock::time_point began = Clock::now();
        const TranslationJournal::Found found =
            journal.open(readFile(document), QStringLiteral("en"), dir.path());
        loadMs << msSince(began);
        if (found != TranslationJournal::Found::Entries || journal.earlierEntries() != kEntries) {
            std::fprintf(out, "the journal did not load whole: %d entries\n",
                         journal.earlierEntries());
            return 1;
        }
        if (pass > 0)
            continue;
        for (const QString& probe : probes) {
            const Clock::time_point at = Clock::now();
            const bool hit = journal.find(probe) != nullptr;
            hitNs << msSince(at) * 1e6;
            if (!hit) {
                std::fprintf(out, "an entry was not found\n");
                return 1;
            }
            const QString missing = probe + QStringLiteral(" (changed)");
            const Clock::time_point at2 = Clock::now();
            const bool miss = journal.find(missing) == nullptr;
            missNs << msSince(at2) * 1e6;
            if (!miss)
                return 1;
        }
    }
    std::fprintf(out,
                 "  open %d entries (%.1f MiB): median %.1f ms, max %.1f ms "
                 "(target under 500 ms: %s)\n",
                 kEntries, double(QFileInfo(journalPath).size()) / (1 << 20), Stats::median(loadMs),
                 Stats::maximum(loadMs), Stats::maximum(loadMs) < 500 ? "met" : "MISSED");
    std::fprintf(out,
                 "  lookup in %d entries: hit median %.0f ns (max %.0f), miss median %.0f ns "
                 "(max %.0f)\n",
                 kEntries, Stats::median(hitNs), Stats::maximum(hitNs), Stats::median(missNs),
                 Stats::maximum(missNs));

    // Keying digests the package the run holds, once, at the start of a run.
    for (const int mib : {10, 50}) {
        const QString big = dir.filePath(QStringLiteral("big-%1.docx").arg(mib));
        if (!writeDocument(big, qint64(mib) << 20))
            return 1;
        QVector<double> keyMs;
        const QByteArray package = readFile(big);
        for (int pass = 0; pass < 3; ++pass) {
            TranslationJournal journal(folder);
            const Clock::time_point began = Clock::now();
            journal.open(package, QStringLiteral("en"), dir.path());
            keyMs << msSince(began);
            journal.discard();
        }
        std::fprintf(out,
                     "  open a new journal for a %d MiB document (digest included): "
                     "median %.1f ms\n",
                     mib, Stats::median(keyMs));
    }
    std::fflush(out);
    if (!benchResumedJob(out)) {
        std::fprintf(out, "the resumed job did not run as expected\n");
        return 1;
    }
    return 0;
}
