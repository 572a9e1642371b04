// bench_memory: what the translation memory costs a run, at 1,000,000 entries. Opening reads
// nothing into memory (measured in a fresh process: its time and how much the peak resident
// memory grows against an empty memory); a lookup replaces a request and must cost
// microseconds; a commit, made durable with synchronous=FULL, sits between two requests and
// must stay far below the 2-second pause. Last, a whole job of 1,000 paragraphs whose every
// text is in the memory, with the real pause: no request and no pause at all. Then, a year on,
// the start-up upkeep removing every entry while a run stores: in a file made by this version,
// and in one made by the version before.

#include "QuietStdout.h"
#include "Stats.h"
#include "job/TmxReport.h"
#include "job/WorkThread.h"
#include "memory/MemorySchema.h"
#include "memory/TranslationMemory.h"
#include "service/Sender.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/ServiceSandbox.h"
#include "support/SystemProbe.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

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

// Paragraph index of 60-200 characters, English, Chinese or both; the same text every time.
QString paragraphText(int index) {
    std::mt19937 rng(quint32(index) * 2654435761u + 1);
    QString text = QStringLiteral("%1. ").arg(index);
    const int sentences = std::uniform_int_distribution<int>(1, 3)(rng);
    for (int i = 0; i < sentences; ++i)
        text += QString::fromUtf8(kSentences[std::uniform_int_distribution<int>(0, 5)(rng)]);
    return text.trimmed(); // as the job sends it
}

const QString target = QStringLiteral("en");

// In a process of its own: opens the memory in folder, looks one text up, and prints the
// opening time in ms and the peak resident memory in KiB.
int openOnly(const QString& folder) {
    const Clock::time_point began = Clock::now();
    TranslationMemory memory(folder);
    if (!memory.open())
        return 1;
    const double openMs = msSince(began);
    memory.find({QStringLiteral("x"), target, paragraphText(12345)});
    std::printf("%.3f %ld\n", openMs, SystemProbe::peakResidentKib());
    return 0;
}

struct Opening {
    double ms = -1;
    long peakKib = -1;
};

Opening openInChild(const QString& folder) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--open-only"), folder});
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return {};
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 2)
        return {};
    return {fields[0].toDouble(), fields[1].toLong()};
}

// A job of paragraphs that are all in the memory already, with the product's pause.
bool benchJobFromMemory(std::FILE* out, ServiceSandbox& sandbox, const QString& input,
                        int paragraphs) {
    WorkThread job;
    job.appid = QStringLiteral("20261218000031");
    job.secretkey = QStringLiteral("memory-secret");
    job.dstindex = 1;
    job.modelindex = 1;
    job.fpath = input;
    job.setPause(Sender::defaultPause);
    QString last;
    const auto c = QObject::connect(
        &job, &WorkThread::trigger, &job, [&last](const QString& m) { last = m; },
        Qt::DirectConnection);
    sandbox.service.clearRequests();
    const Clock::time_point began = Clock::now();
    job.start();
    // A text missing from the memory would cost 2 s: give up long before 1,000 of them.
    if (!job.wait(60000)) {
        job.requestStop();
        job.wait();
        std::fprintf(out, "  the job took over a minute: %d requests\n",
                     int(sandbox.service.requests().size()));
        return false;
    }
    const double took = msSince(began);
    QObject::disconnect(c);
    if (last != QLatin1String("ok"))
        return false;
    std::fprintf(out,
                 "  job of %d paragraphs, all in the memory, real pause: %.1f ms, %d requests "
                 "(target under 1000 ms, none: %s)\n",
                 paragraphs, took, int(sandbox.service.requests().size()),
                 took < 1000 && sandbox.service.requests().isEmpty() ? "met" : "MISSED");
    return true;
}

// entries texts filed under service, in transactions of 10,000 as an import would make them.
bool fill(std::FILE* out, const QString& folder, const QString& service, int entries) {
    TranslationMemory memory(folder);
    if (!memory.open())
        return false;
    const Clock::time_point began = Clock::now();
    QVector<TranslationMemory::Entry> batch;
    for (int i = 0; i < entries; ++i) {
        const QString text = paragraphText(i);
        batch.append({{service, target, text}, QStringLiteral("[en] ") + text});
        if (batch.size() == 10000) {
            if (memory.storeAll(batch) != batch.size()) {
                std::fprintf(out, "filling failed: %s\n",
                             qPrintable(TmxReport::reason(memory.takeNotices())));
                return false;
            }
            batch.clear();
        }
    }
    std::fprintf(out, "  filling: %.1f s, file %.1f MiB\n", msSince(began) / 1000,
                 double(QFileInfo(memory.filePath()).size()) / (1 << 20));
    return true;
}

// The files of the memory in folder, its log included.
double filesMiB(const QString& folder) {
    const QString file = QDir(folder).filePath(TranslationMemory::fileName());
    return double(QFileInfo(file).size() + QFileInfo(file + QStringLiteral("-wal")).size()) /
           (1 << 20);
}

// The start-up upkeep on a memory whose every entry is a year old, while a run stores one text
// every 20 ms from a connection of its own: how long the upkeep takes, how long each store
// waits, and the file before and after.
bool benchUpkeep(std::FILE* out, const QString& folder, const QString& service) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "age");
        db.setDatabaseName(QDir(folder).filePath(TranslationMemory::fileName()));
        const qint64 longAgo = QDateTime::currentSecsSinceEpoch() - 366 * 24 * 3600;
        QSqlQuery q(db);
        if (!db.open() ||
            !q.exec(QStringLiteral("UPDATE %1 SET %2 = %3")
                        .arg(MemorySchema::table, MemorySchema::Column::used,
                             QString::number(longAgo))) ||
            !q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"))) {
            std::fprintf(out, "cannot age the entries\n");
            return false;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("age"));
    const double before = filesMiB(folder);

    std::atomic_bool upkeepDone{false};
    QVector<double> storeMs;
    int lost = 0;
    std::unique_ptr<QThread> run(QThread::create([&] {
        TranslationMemory memory(folder);
        if (!memory.open())
            return;
        for (int i = 0; !upkeepDone; ++i) {
            const QString text = QStringLiteral("stored during the upkeep %1").arg(i);
            const Clock::time_point at = Clock::now();
            if (!memory.store({service, target, text}, QStringLiteral("[en] ") + text))
                ++lost;
            storeMs << msSince(at);
            QThread::msleep(20);
        }
    }));
    run->start();

    TranslationMemory memory(folder);
    if (!memory.open())
        return false;
    const Clock::time_point began = Clock::now();
    const int removed = memory.removeUnused(TranslationMemory::unusedLifetime);
    const double pruneMs = msSince(began);
    const Clock::time_point reclaimBegan = Clock::now();
    const bool reclaimed = memory.reclaimSpace();
    const double reclaimMs = msSince(reclaimBegan);
    upkeepDone = true;
    run->wait();
    memory.close();
    const double after = filesMiB(folder);
    std::fprintf(out,
                 "  upkeep: %d entries removed in %.1f s, space given back in %.1f s (%s); "
                 "files %.1f MiB before, %.1f MiB after\n",
                 removed, pruneMs / 1000, reclaimMs / 1000, reclaimed ? "ok" : "FAILED", before,
                 after);
    std::fprintf(out,
                 "  stores meanwhile, one each 20 ms: %d, median %.2f ms, 99th percentile %.2f ms, "
                 "max %.2f ms, %d lost (target: none waits over 100 ms: %s)\n",
                 int(storeMs.size()), Stats::median(storeMs), Stats::percentile(storeMs, 0.99),
                 Stats::maximum(storeMs), lost,
                 Stats::maximum(storeMs) <= 100 && lost == 0 ? "met" : "MISSED");
    return removed > 0 && reclaimed;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--open-only")
        return openOnly(QString::fromLocal8Bit(argv[2]));
    QuietStdout quiet;
    std::FILE* out = quiet.report();

    constexpr int kEntries = 1000000;
    constexpr int kParagraphs = 1000;
    const QString appid = QStringLiteral("20261218000031");
    const QString secret = QStringLiteral("memory-secret");
    ServiceSandbox sandbox(appid, secret); // the memory in a private data folder
    QTemporaryDir emptyDir;
    if (!sandbox.setUp() || !emptyDir.isValid()) {
        std::fprintf(out, "cannot set up the sandbox\n");
        return 1;
    }
    const QString service = ServiceSettings::memoryAddress(sandbox.service.baseUrl());
    const QString folder = TranslationMemory::defaultFolder();
    std::fprintf(out, "bench_memory: a memory of %d entries in a temporary data folder\n",
                 kEntries);

    // Filled in transactions of 10,000, as an import would: the entries a long use leaves.
    if (!fill(out, folder, service, kEntries))
        return 1;
    {
        TranslationMemory empty(emptyDir.path());
        if (!empty.open())
            return 1;
    }

    // Opening, each in a fresh process.
    QVector<double> openMs, emptyOpenMs;
    long peakFull = 0, peakEmpty = 0;
    for (int pass = 0; pass < 5; ++pass) {
        const Opening full = openInChild(folder);
        const Opening none = openInChild(emptyDir.path());
        if (full.ms < 0 || none.ms < 0) {
            std::fprintf(out, "the opening child failed\n");
            return 1;
        }
        openMs << full.ms;
        emptyOpenMs << none.ms;
        peakFull = std::max(peakFull, full.peakKib);
        peakEmpty = std::max(peakEmpty, none.peakKib);
    }
    std::fprintf(out,
                 "  open (fresh process, one lookup): median %.2f ms, max %.2f ms; empty memory "
                 "median %.2f ms (target under 100 ms: %s)\n",
                 Stats::median(openMs), Stats::maximum(openMs), Stats::median(emptyOpenMs),
                 Stats::maximum(openMs) < 100 ? "met" : "MISSED");
    std::fprintf(out,
                 "  peak resident memory: %.1f MiB with %d entries, %.1f MiB empty: grows by "
                 "%.1f MiB (target under 20 MiB: %s)\n",
                 peakFull / 1024.0, kEntries, peakEmpty / 1024.0, (peakFull - peakEmpty) / 1024.0,
                 peakFull - peakEmpty < 20 * 1024 ? "met" : "MISSED");

    // Lookups spread over the whole file, hits and misses.
    TranslationMemory memory(folder);
    if (!memory.open())
        return 1;
    std::mt19937 rng(20261219);
    QVector<double> hitUs, missUs;
    for (int i = 0; i < 10000; ++i) {
        const QString text =
            paragraphText(std::uniform_int_distribution<int>(0, kEntries - 1)(rng));
        Clock::time_point at = Clock::now();
        const bool hit = memory.find({service, target, text}).has_value();
        hitUs << msSince(at) * 1000;
        const QString missing = text + QStringLiteral(" (changed)");
        at = Clock::now();
        const bool miss = !memory.find({service, target, missing}).has_value();
        missUs << msSince(at) * 1000;
        if (!hit || !miss) {
            std::fprintf(out, "a lookup went wrong\n");
            return 1;
        }
    }
    std::fprintf(out,
                 "  lookup, 10,000 random: hit median %.1f us (99th percentile %.1f), miss median "
                 "%.1f us (target under 50 us: %s)\n",
                 Stats::median(hitUs), Stats::percentile(hitUs, 0.99), Stats::median(missUs),
                 Stats::median(hitUs) < 50 && Stats::median(missUs) < 50 ? "met" : "MISSED");

    // Commits, one text at a time as a run makes them, each durable.
    QVector<double> commitMs;
    for (int i = 0; i < 1000; ++i) {
        const QString text = QStringLiteral("new ") + paragraphText(kEntries + i);
        const Clock::time_point at = Clock::now();
        if (!memory.store({service, target, text}, QStringLiteral("[en] ") + text)) {
            std::fprintf(out, "a commit failed\n");
            return 1;
        }
        commitMs << msSince(at);
    }
    std::fprintf(out,
                 "  commit (WAL, synchronous=FULL), 1,000: median %.3f ms, 99th percentile %.3f "
                 "ms, max %.3f ms (target under 2 ms: %s)\n",
                 Stats::median(commitMs), Stats::percentile(commitMs, 0.99),
                 Stats::maximum(commitMs), Stats::median(commitMs) < 2 ? "met" : "MISSED");
    memory.close();

    // The first 1,000 texts of the memory as one document.
    QString body;
    for (int i = 0; i < kParagraphs; ++i)
        body += DocxBuilder::paragraph(paragraphText(i));
    const QString input = sandbox.workDir.filePath(QStringLiteral("remembered.docx"));
    if (!DocxBuilder::write(input, body))
        return 1;
    std::fflush(out);
    if (!benchJobFromMemory(out, sandbox, input, kParagraphs)) {
        std::fprintf(out, "the job did not run as expected\n");
        return 1;
    }

    std::fprintf(out, "a year later, every entry unused since, a memory made by this version:\n");
    if (!benchUpkeep(out, folder, service))
        return 1;
    // The same in a file of the version before, whose pages could not be given back in steps.
    QTemporaryDir before;
    const QString beforeFile = QDir(before.path()).filePath(TranslationMemory::fileName());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "before");
        db.setDatabaseName(beforeFile);
        QSqlQuery q(db);
        // A page written with no auto-vacuum makes a file that keeps that setting.
        if (!db.open() || !q.exec(QStringLiteral("CREATE TABLE t (a)")) ||
            !q.exec(QStringLiteral("DROP TABLE t")))
            return 1;
    }
    QSqlDatabase::removeDatabase(QStringLiteral("before"));
    QFile::setPermissions(beforeFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    std::fprintf(out, "the same, a memory made by the version before (no auto-vacuum):\n");
    if (!fill(out, before.path(), service, kEntries) || !benchUpkeep(out, before.path(), service))
        return 1;
    return 0;
}
