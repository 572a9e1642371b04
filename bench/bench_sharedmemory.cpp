// The team's shared memory on a real PostgreSQL server (started here, as the tests start it):
// a document's lookups, one query for its 1,500 texts, against a server holding 1,000,000
// entries, beside psql's own time for the same statement; then ten clients storing at once,
// beside one client alone.

#include "Stats.h"
#include "job/FailureText.h"
#include "memory/SharedMemoryServer.h"
#include "support/PostgresServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>
#include <vector>

namespace {

// The service, the target and the text together make an entry's key. The fill in main hashes these
// same two strings on the server, so both sides must agree byte for byte or no lookup finds
// anything.
const QString service = QStringLiteral("https://fanyi-api.baidu.com:443");
const QString target = QStringLiteral("en");
constexpr int entries = 1000000;
constexpr int documentTexts = 1500;
// Split evenly over the rounds: 21 / 3 gives 7 passes a round for each side. Keep it a multiple of
// rounds, or the integer division drops passes that the report still counts.
constexpr int passes = 21;
constexpr int rounds = 3;
constexpr int clients = 10;
constexpr int storesPerClient = 1000;

// The same sentence is spelled out in the fill's SQL format() call. Change both together, since
// one differing character gives another key and turns every expected hit into a miss.
QString benchText(int i) {
    return QStringLiteral("Paragraph %1 of the shared memory bench, as long as a sentence of a "
                          "real report that a team translates.")
        .arg(i);
}

// With 1,500 texts the step between hits is 1000000 / 750 = 1333, so the numbers run from 1 to 1 +
// 749 * 1333 = 998418, inside the 1 to 1,000,000 that the fill creates.
QStringList document() {
    QStringList texts;
    // Half of them on the server, spread over the table; half not.
    for (int i = 0; i < documentTexts / 2; ++i)
        texts << benchText(1 + i * (entries / (documentTexts / 2)));
    // The wording differs from benchText, so these keys cannot match a filled entry whatever the
    // number.
    for (int i = 0; i < documentTexts / 2; ++i)
        texts << QStringLiteral("A paragraph the server has never seen, number %1.").arg(i);
    return texts;
}

// The statement the lookup runs, with its one value written in as psql would be given it.
QString literalLookup(const QStringList& texts) {
    // The keys are hashed here, before psql runs, so psql's time holds no hashing. Hex digits and
    // commas need no quoting inside the SQL literal.
    QStringList keys;
    for (const QString& t : texts)
        keys << QString::fromLatin1(SharedMemoryServer::keyOf(service, target, t).toHex());
    // WITH ORDINALITY numbers the keys from 1, so each returned row tells which text it answers; a
    // text without an entry gives no row.
    return QStringLiteral("SELECT k.i, m.translation FROM unnest(string_to_array('%1', ',')) "
                          "WITH ORDINALITY AS k(hex, i) JOIN translation_memory AS m ON "
                          "m.key = decode(k.hex, 'hex');")
        .arg(keys.join(QLatin1Char(',')));
}

// storeMs has one time per attempted store, failed ones included. A client that could not connect
// adds no times but counts all its stores as failed.
struct StoreRun {
    double wallMs = 0;
    QVector<double> storeMs;
    int failed = 0;
};

// Runs n clients, each on its own thread with its own connection. The round's name starts every
// text, which keeps one run's entries apart from another's and lets main count them by prefix.
StoreRun storeAtOnce(const SharedMemoryAddress& address, const QString& password, int n,
                     const QString& round) {
    // Sized before any thread starts, so each thread writes only to its own slot without a lock
    // and nothing is reallocated under it.
    std::vector<QVector<double>> times(static_cast<size_t>(n));
    std::vector<int> failures(static_cast<size_t>(n), 0);
    std::vector<std::thread> threads;
    QElapsedTimer wall;
    wall.start();
    for (int c = 0; c < n; ++c) {
        // c is captured by value because the loop goes on changing it. The references stay valid
        // because the threads are joined before this function returns.
        threads.emplace_back([&, c] {
            SharedMemoryServer server;
            if (!server.open(address, password)) {
                failures[size_t(c)] = storesPerClient;
                return;
            }
            // Odd numbers are shared, even ones are the client's own: at i = 1 all ten clients
            // store "ten shared text 1", while at i = 0 client 3 stores "ten client 3 text 0".
            for (int i = 0; i < storesPerClient; ++i) {
                // Half the texts every client stores, half its own.
                const QString text =
                    i % 2 ? QStringLiteral("%1 shared text %2").arg(round).arg(i)
                          : QStringLiteral("%1 client %2 text %3").arg(round).arg(c).arg(i);
                QElapsedTimer t;
                t.start();
                if (!server.store({service, target, text, QStringLiteral("[en] ") + text}))
                    ++failures[size_t(c)];
                times[size_t(c)].append(t.nsecsElapsed() / 1e6);
            }
        });
    }
    // The slots are read only after every thread has ended. The wall time therefore includes
    // connecting and lasts until the slowest client is done.
    for (std::thread& t : threads)
        t.join();
    StoreRun run;
    run.wallMs = wall.nsecsElapsed() / 1e6;
    for (int c = 0; c < n; ++c) {
        run.storeMs += times[size_t(c)];
        run.failed += failures[size_t(c)];
    }
    return run;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    PostgresServer server;
    server.setDurable(true);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "bench_sharedmemory: %s\n", qPrintable(error));
        return 1;
    }
    const QString password = QStringLiteral("bench-pw");
    if (!server.addUser(QStringLiteral("team"), password) ||
        !server.addDatabase(QStringLiteral("bench"), QStringLiteral("team"))) {
        std::fprintf(stderr, "bench_sharedmemory: no user or database\n");
        return 1;
    }
    const auto address =
        SharedMemoryAddress::parse(server.address(QStringLiteral("team"), QStringLiteral("bench")));
    {
        SharedMemoryServer maker; // makes the tables
        if (const Result opened = maker.open(*address, password); !opened) {
            std::fprintf(stderr, "bench_sharedmemory: %s\n", qPrintable(FailureText::of(opened)));
            return 1;
        }
    }
    // Times the INSERT and the ANALYZE, which gives the planner fresh statistics after the bulk
    // load. The table must already exist, hence the maker above.
    QElapsedTimer fill;
    fill.start();
    // The keys as the program computes them: SHA-256 of service, target and text, NUL between.
    if (!server.exec(
            QStringLiteral(
                "INSERT INTO translation_memory (key, service, target, source, translation) "
                "SELECT sha256(convert_to('%1', 'UTF8') || '\\x00'::bytea || "
                "convert_to('%2', 'UTF8') || '\\x00'::bytea || convert_to(t, 'UTF8')), "
                "'%1', '%2', t, '[en] ' || t FROM (SELECT format('Paragraph %s of the shared "
                "memory bench, as long as a sentence of a real report that a team translates.', "
                "i) AS t FROM generate_series(1, %3) AS i) AS texts;"
                "ANALYZE translation_memory")
                .arg(service, target)
                .arg(entries),
            QStringLiteral("bench"), &error)) {
        std::fprintf(stderr, "bench_sharedmemory: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("filled %d entries in %.1f s; server fsync=%s, synchronous_commit=%s\n\n", entries,
                fill.elapsed() / 1000.0,
                qPrintable(server.value(QStringLiteral("SHOW fsync")).toString()),
                qPrintable(server.value(QStringLiteral("SHOW synchronous_commit")).toString()));

    const QStringList texts = document();
    // Opened once, outside the timed passes, so connecting is not counted as lookup time.
    SharedMemoryServer client;
    if (const Result opened = client.open(*address, password); !opened) {
        std::fprintf(stderr, "bench_sharedmemory: %s\n", qPrintable(FailureText::of(opened)));
        return 1;
    }
    // Three rounds, each of ours then psql's, so that a noisy moment weighs on both sides.
    QTemporaryDir dir;
    QFile script(dir.filePath(QStringLiteral("lookup.sql")));
    script.open(QIODevice::WriteOnly);
    script.write("\\timing on\n");
    const QByteArray statement = literalLookup(texts).toUtf8() + '\n';
    // Each round runs the whole script, so it holds one round's 7 statements.
    for (int p = 0; p < passes / rounds; ++p)
        script.write(statement);
    // Closing flushes the buffered text before psql reads the file.
    script.close();
    // psql takes the password from this variable instead of prompting for it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), password);
    static const QRegularExpression timing(QStringLiteral("Time: ([0-9.]+) ms"));
    QVector<double> ours;
    QVector<double> hashing;
    QVector<double> theirs;
    int found = 0;
    for (int r = 0; r < rounds; ++r) {
        for (int p = 0; p < passes / rounds; ++p) {
            QElapsedTimer t;
            t.start();
            const auto hits = client.lookup(service, target, texts);
            ours << t.nsecsElapsed() / 1e6;
            // A failed lookup shows as -1 in the report; otherwise the last pass's count stays,
            // 750 when every filled text is found.
            found = hits ? int(hits->size()) : -1;
            // Hashes the same texts again on their own, to show how much of the lookup's time that
            // part takes.
            t.restart();
            for (const QString& text : texts)
                SharedMemoryServer::keyOf(service, target, text);
            hashing << t.nsecsElapsed() / 1e6;
        }
        // psql's own time for the same statement: \timing, from sending it to the last row.
        QProcess psql;
        psql.setProcessEnvironment(env);
        // -X skips the user's psqlrc, and -o discards the rows, leaving the timing lines on
        // standard output to be parsed.
        psql.start(QStringLiteral("psql"),
                   {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"),
                    QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                    QString::number(server.port()), QStringLiteral("-U"), QStringLiteral("team"),
                    QStringLiteral("-d"), QStringLiteral("bench"), QStringLiteral("-o"),
                    QStringLiteral("/dev/null"), QStringLiteral("-f"), script.fileName()});
        psql.waitForFinished(300000);
        auto it = timing.globalMatch(QString::fromUtf8(psql.readAllStandardOutput()));
        while (it.hasNext())
            theirs << it.next().captured(1).toDouble();
    }

    std::printf("a document's lookups: %d texts (%d on the server) in one query, server of %d "
                "entries, %d passes\n",
                documentTexts, found, entries, passes);
    std::printf("  %-34s median %7.2f ms  p90 %7.2f ms\n", "SharedMemoryServer::lookup",
                Stats::median(ours), Stats::percentile(ours, 0.9));
    std::printf("  %-34s median %7.2f ms\n", "  of which hashing the texts",
                Stats::median(hashing));
    std::printf("  %-34s median %7.2f ms  p90 %7.2f ms\n", "psql \\timing, same statement",
                Stats::median(theirs), Stats::percentile(theirs, 0.9));
    // Above 1 the program's lookup is slower than psql; its side includes the hashing.
    std::printf("  ratio %.2f\n\n", Stats::median(ours) / Stats::median(theirs));

    const StoreRun alone = storeAtOnce(*address, password, 1, QStringLiteral("alone"));
    const StoreRun together = storeAtOnce(*address, password, clients, QStringLiteral("ten"));
    // The shared half is stored once, 1000 / 2 = 500, and each client's own half separately, 10 *
    // 1000 / 2 = 5000, so 5500 entries.
    const int expected = storesPerClient / 2 + clients * storesPerClient / 2;
    const int stored =
        server
            .value(QStringLiteral("SELECT count(*) FROM translation_memory WHERE source LIKE "
                                  "'ten %'"),
                   QStringLiteral("bench"))
            .toInt();
    std::printf("stores, %d each (half the texts shared by every client), one commit each\n",
                storesPerClient);
    for (const auto& [name, run, n] :
         {std::tuple{"1 client", alone, 1}, std::tuple{"10 clients at once", together, clients}}) {
        std::printf("  %-20s wall %7.0f ms  %6.0f stores/s  per store median %5.2f ms  p99 "
                    "%5.2f ms  max %6.2f ms  failed %d\n",
                    name, run.wallMs, n * storesPerClient / (run.wallMs / 1000.0),
                    Stats::median(run.storeMs), Stats::percentile(run.storeMs, 0.99),
                    Stats::maximum(run.storeMs), run.failed);
    }
    std::printf("  entries of the ten: %d, expected %d (one per text, the first store kept)\n",
                stored, expected);
    // The exit code depends on the ten clients' entries and failures, not on any timing.
    return stored == expected && together.failed == 0 ? 0 : 1;
}
