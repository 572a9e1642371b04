// bench_tmx: the translation memory's TMX exchange at 100,000 entries. A memory of 100,000
// English texts (60-200 characters, some with markup characters) translated into Chinese is
// exported to a TMX file, imported into a fresh memory and compared entry by entry, then the
// same file imported again into the memory it came from (every unit already there), and an
// import stopped a moment after it began: time and units a second of each, the file's size,
// and how soon the stop took effect. Target: the round trip gives the same entries, imports at
// least 20,000 units a second, a stop within a second with nothing stored.

#include "job/TmxReport.h"
#include "memory/TmxExchange.h"
#include "memory/TranslationMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

const QString service = QStringLiteral("https://fanyi-api.baidu.com:443");

QString englishText(QRandomGenerator& random, int i) {
    static const char* const words[] = {
        "report",     "quarter", "revenue", "growth", "market", "customer", "&",        "<service>",
        "\"quoted\"", "the",     "of",      "and",    "in",     "results",  "tab\there"};
    QString text = QStringLiteral("%1.").arg(i);
    const int length = 60 + int(random.bounded(141));
    while (text.size() < length)
        text += QLatin1Char(' ') + QLatin1String(words[random.bounded(15)]);
    return text;
}

double rate(int units, qint64 msecs) {
    return msecs > 0 ? units * 1000.0 / double(msecs) : 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    std::printf("bench_tmx: %d entries, English to Chinese, in a temporary folder\n", count);

    QVector<TranslationMemory::Entry> entries;
    QRandomGenerator random(39);
    for (int i = 0; i < count; ++i) {
        const QString text = englishText(random, i);
        entries.append({{service, QStringLiteral("zh"), text},
                        QStringLiteral("译文 %1：").arg(i) + text,
                        QStringLiteral("en")});
    }
    {
        TranslationMemory memory(dir.filePath(QStringLiteral("source")));
        if (!memory.open() || memory.storeAll(entries) != count) {
            std::printf("cannot fill the memory\n");
            return 1;
        }
    }

    const QString file = dir.filePath(QStringLiteral("export.tmx"));
    TranslationMemory source(dir.filePath(QStringLiteral("source")));
    QElapsedTimer timer;
    timer.start();
    const TmxExchange::Exported exported =
        TmxExchange::exportFile(source, service, QStringLiteral("zh"), {}, file);
    const qint64 exportMsecs = timer.elapsed();
    if (!exported.ok) {
        std::printf("export failed: %s\n", qPrintable(TmxReport::reason(exported.why)));
        return 1;
    }
    std::printf("  export: %d units in %lld ms (%.0f units/s), file %.1f MiB\n", exported.written,
                exportMsecs, rate(exported.written, exportMsecs),
                double(QFileInfo(file).size()) / (1024 * 1024));

    TranslationMemory fresh(dir.filePath(QStringLiteral("fresh")));
    timer.restart();
    const TmxExchange::Imported imported = TmxExchange::importFile(fresh, service, file, false);
    const qint64 importMsecs = timer.elapsed();
    if (!imported.ok) {
        std::printf("import failed: %s\n", qPrintable(TmxReport::reason(imported.why)));
        return 1;
    }
    // Entry by entry: every text with its translation and source language.
    int same = 0;
    fresh.forEach(service, QStringLiteral("zh"), [&](const TranslationMemory::Entry& e) {
        const int i = e.key.text.section(QLatin1Char('.'), 0, 0).toInt();
        if (i >= 0 && i < count && entries[i].key.text == e.key.text &&
            entries[i].translation == e.translation && e.language == QLatin1String("en"))
            ++same;
        return true;
    });
    const bool roundTrip = imported.added == count && same == count;
    std::printf("  import into a fresh memory: %d units in %lld ms (%.0f units/s, target at least "
                "20,000: %s); %d of %d entries the same after the round trip (%s)\n",
                imported.added, importMsecs, rate(imported.added, importMsecs),
                rate(imported.added, importMsecs) >= 20000 ? "met" : "MISSED", same, count,
                roundTrip ? "met" : "MISSED");

    timer.restart();
    const TmxExchange::Imported again = TmxExchange::importFile(source, service, file, false);
    const qint64 againMsecs = timer.elapsed();
    std::printf("  import into the memory it came from: %d already there, %d added, in %lld ms "
                "(%.0f units/s)\n",
                again.same, again.added, againMsecs, rate(again.same, againMsecs));

    // A stop a moment after the import began, from another thread, as the dialog's button.
    TranslationMemory stopped(dir.filePath(QStringLiteral("stopped")));
    std::atomic_bool stop{false};
    QElapsedTimer sinceStop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sinceStop.start();
        stop = true;
    });
    const TmxExchange::Imported halted =
        TmxExchange::importFile(stopped, service, file, false, {}, &stop);
    const qint64 stopMsecs = sinceStop.isValid() ? sinceStop.elapsed() : -1;
    stopper.join();
    int left = 0;
    stopped.forEach(service, QStringLiteral("zh"), [&](const TranslationMemory::Entry&) {
        ++left;
        return true;
    });
    std::printf("  import stopped after 300 ms: ended %lld ms after the stop, %d entries stored "
                "(target within 1,000 ms, none: %s)\n",
                stopMsecs, left,
                halted.cancelled && stopMsecs >= 0 && stopMsecs < 1000 && left == 0 ? "met"
                                                                                    : "MISSED");
    return roundTrip ? 0 : 1;
}
