// bench_glossary: what a glossary of 5,000 terms adds to the time before the first request on
// the 6,000-paragraph book (SampleDocument), against the same run without one, in alternating
// passes against the local stand-in, the translation memory on and empty (a first run). Also
// each part of that cost on its own (reading the file, building the terms for the target,
// applying them to every paragraph's text as sent), and reading a glossary of 100,000 terms
// with a 5 ms timer on the window's thread ticking meanwhile.
// Arguments: the number of passes of each side (41 unless told).

#include "QuietStdout.h"
#include "SampleDocument.h"
#include "Stats.h"
#include "docx/TranslationUnits.h"
#include "docx/WordDocument.h"
#include "job/Glossary.h"
#include "job/GlossaryReader.h"
#include "job/WorkThread.h"
#include "service/SentText.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/ServiceSandbox.h"
#include "ui/GlossaryChoice.h"

#include <QApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Terms the sample's sentences hold, English and Chinese, as a user's product glossary would.
const char* const kFound[][2] = {
    {"quarterly results", "季度业绩"},
    {"forecast", "预测"},
    {"warehouse", "仓库"},
    {"prototype", "样机"},
    {"R&D team", "研发团队"},
    {"Customer satisfaction", "客户满意度"},
    {"contract renewal", "合同续签"},
    {"board", "董事会"},
    {"Energy costs", "能源成本"},
    {"operating budget", "运营预算"},
    {"supplier", "供应商"},
    {"lead times", "交货周期"},
    {"Shanghai", "上海"},
    {"Berlin", "柏林"},
    {"safety procedures", "安全规程"},
    {"Revenue per employee", "人均营业收入"},
    {"audit", "审计"},
    {"internal controls", "内部控制"},
    {"sensor", "传感器"},
    {"Inventory turnover", "库存周转率"},
    {"营业收入", "operating revenue"},
    {"仓库", "warehouse"},
    {"发货量", "shipping volume"},
    {"研发团队", "R&D team"},
    {"样机", "prototype"},
    {"客户满意度", "customer satisfaction"},
    {"董事会", "the board"},
    {"能源成本", "energy costs"},
    {"运营预算", "operating budget"},
    {"供应商", "supplier"},
    {"交货周期", "lead time"},
    {"上海", "Shanghai"},
    {"柏林", "Berlin"},
    {"安全规程", "safety procedures"},
    {"审计", "audit"},
    {"内部控制", "internal controls"},
    {"传感器", "sensor"},
    {"库存周转率", "inventory turnover"},
    {"新平台", "the new platform"},
    {"市场推广费用", "marketing spend"},
};

// A CSV of count terms: those above, then made-up words and Han compounds the book lacks.
QByteArray glossaryFile(int count) {
    QRandomGenerator random(20270104);
    QByteArray csv = "术语,译法\n";
    int written = 0;
    for (const auto& term : kFound) {
        if (written++ == count)
            break;
        csv += QByteArray(term[0]) + ',' + term[1] + '\n';
    }
    for (; written < count; ++written) {
        QString word;
        if (written % 3 == 0) {
            const int length = 2 + int(random.bounded(3));
            for (int i = 0; i < length; ++i)
                word += QChar(char16_t(0x5000 + random.bounded(0x3000)));
            word += QString::number(written); // no two alike
        } else {
            const int length = 5 + int(random.bounded(8));
            for (int i = 0; i < length; ++i)
                word += QChar(char16_t((i == 0 && written % 2 ? u'A' : u'a') + random.bounded(26)));
            word += QString::number(written); // no two alike
        }
        csv += word.toUtf8() + ',' + "译" + QByteArray::number(written) + '\n';
    }
    return csv;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QuietStdout quiet;
    std::FILE* out = quiet.report();
    const int passes = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 41;

    const QString appid = QStringLiteral("20270104000040");
    const QString secret = QStringLiteral("glossary-bench");
    ServiceSandbox sandbox(appid, secret);
    if (!sandbox.setUp()) {
        std::fprintf(out, "cannot set up the stand-in\n");
        return 1;
    }
    StandInService& service = sandbox.service;
    const QString book = sandbox.workDir.filePath(QStringLiteral("book.docx"));
    const QString terms5k = sandbox.workDir.filePath(QStringLiteral("5000.csv"));
    const QString terms100k = sandbox.workDir.filePath(QStringLiteral("100000.csv"));
    if (!DocxBuilder::write(book, SampleDocument::bodyXml(6000)) ||
        !writeFile(terms5k, glossaryFile(5000)) || !writeFile(terms100k, glossaryFile(100000))) {
        std::fprintf(out, "cannot write the inputs\n");
        return 1;
    }

    // The whole path: the window reads the file (before the credential check), the job builds
    // the target's terms and walks the book, the first request arrives at the stand-in.
    QVector<double> without, with, withJob;
    for (int pass = 0; pass < 2 * passes; ++pass) {
        const bool glossary = pass % 2 == 1;
        if (!sandbox.forgetMemory())
            return 1;
        service.reset();
        WorkThread job;
        job.appid = appid;
        job.secretkey = secret;
        job.dstindex = 1;
        job.fpath = book;
        job.setPause(std::chrono::milliseconds(0));
        const Clock::time_point start = Clock::now();
        if (glossary) {
            // As the window does, on its reading thread before the credential check.
            GlossaryReader reader;
            if (!reader.readFile(terms5k))
                return 1;
            job.glossary = reader.entries();
            job.builtGlossary = Glossary::forTarget(reader.entries(), QStringLiteral("en"));
            job.builtGlossaryTarget = QStringLiteral("en");
        }
        const Clock::time_point jobStart = Clock::now();
        job.start();
        if (!QTest::qWaitFor([&] { return !service.requests().isEmpty() || job.isFinished(); },
                             60000))
            return 1;
        const auto sent = service.requests();
        job.requestStop();
        job.wait();
        if (sent.isEmpty())
            return 1;
        (glossary ? with : without) << msBetween(start, sent.first().received);
        if (glossary)
            withJob << msBetween(jobStart, sent.first().received);
    }

    // The parts, each on its own.
    QVector<double> reading, building, applying;
    int replacements = 0;
    QStringList texts;
    {
        WordDocument document;
        if (!document.open(book))
            return 1;
        for (const TranslationUnits::Unit p : TranslationUnits(document, false))
            if (const QString text = SentText::of(p.text()); !text.isEmpty())
                texts << text;
    }
    for (int pass = 0; pass < passes; ++pass) {
        Clock::time_point t = Clock::now();
        GlossaryReader reader;
        if (!reader.readFile(terms5k))
            return 1;
        reading << msBetween(t, Clock::now());
        t = Clock::now();
        const Glossary glossary = Glossary::forTarget(reader.entries(), QStringLiteral("en"));
        building << msBetween(t, Clock::now());
        t = Clock::now();
        replacements = 0;
        for (const QString& text : qAsConst(texts))
            replacements += glossary.apply(text).replacements;
        applying << msBetween(t, Clock::now());
    }

    const double base = Stats::median(without);
    // Each pass with a glossary against the pass without just before it: the machine's drift
    // cancels out.
    QVector<double> paired;
    for (int i = 0; i < withJob.size(); ++i)
        paired << withJob[i] - without[i];
    const double job = Stats::median(paired);
    const double whole = Stats::median(with) - base;
    std::fprintf(out,
                 "6,000-paragraph book (%d paragraphs with text, %lld characters), 5,000 terms, "
                 "%d passes each, %u threads\n",
                 int(texts.size()),
                 qint64(std::accumulate(texts.cbegin(), texts.cend(), qint64(0),
                                        [](qint64 n, const QString& t) { return n + t.size(); })),
                 passes, std::thread::hardware_concurrency());
    std::fprintf(out, "  job started to first request, no glossary     %8.1f ms (median)\n", base);
    std::fprintf(
        out, "  job started to first request, 5,000 terms     %8.1f ms  added %5.1f ms  %5.2f %%\n",
        Stats::median(withJob), job, 100 * job / base);
    std::fprintf(
        out, "  the same with the file read first (window)    %8.1f ms  added %5.1f ms  %5.2f %%\n",
        Stats::median(with), whole, 100 * whole / base);
    // The fastest pass of each side: what the work costs when nothing else on the machine
    // gets in its way.
    const double fastest = *std::min_element(without.cbegin(), without.cend());
    const double fastestWith = *std::min_element(withJob.cbegin(), withJob.cend());
    std::fprintf(out, "  fastest pass: without %.1f ms, with %.1f ms    added %5.1f ms  %5.2f %%\n",
                 fastest, fastestWith, fastestWith - fastest,
                 100 * (fastestWith - fastest) / fastest);
    std::fprintf(out, "the parts, each alone (medians)\n");
    std::fprintf(out, "  reading the file (window, before the check)   %8.2f ms\n",
                 Stats::median(reading));
    std::fprintf(out, "  its terms for the target built (window)       %8.2f ms\n",
                 Stats::median(building));
    std::fprintf(out,
                 "  applied to every text (the walk does it)      %8.2f ms  (%d replacements)\n",
                 Stats::median(applying), replacements);

    // 100,000 terms: read by the window on a thread of its own, its event loop ticking.
    QVector<double> bigReading, bigBuilding, gaps;
    for (int pass = 0; pass < qMin(passes, 5); ++pass) {
        GlossaryChoice choice;
        choice.setPath(terms100k);
        std::vector<Clock::time_point> ticks{Clock::now()};
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ticks.push_back(Clock::now()); });
        timer.start();
        GlossaryReader reader;
        const Clock::time_point t = Clock::now();
        Glossary built;
        if (!choice.read(&reader, QStringLiteral("en"), &built) || built.size() != 100000)
            return 1;
        const Clock::time_point end = Clock::now();
        timer.stop();
        ticks.push_back(end);
        bigReading << msBetween(t, end);
        for (size_t i = 1; i < ticks.size(); ++i)
            gaps << msBetween(ticks[i - 1], ticks[i]);
        const Clock::time_point b = Clock::now();
        const Glossary glossary = Glossary::forTarget(reader.entries(), QStringLiteral("en"));
        bigBuilding << msBetween(b, Clock::now());
        if (glossary.size() != 100000)
            return 1;
    }
    std::fprintf(out, "100,000 terms (%lld KiB)\n", QFile(terms100k).size() / 1024);
    std::fprintf(out, "  read and built, off the window's thread       %8.1f ms (median)\n",
                 Stats::median(bigReading));
    std::fprintf(out, "  the window's longest gap meanwhile            %8.1f ms\n",
                 Stats::maximum(gaps));
    std::fprintf(out, "  built again (target changed), job's thread   %8.1f ms (median)\n",
                 Stats::median(bigBuilding));
    return 0;
}
