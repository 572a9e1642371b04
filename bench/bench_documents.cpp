// bench_documents: times the document layer on generated reports of 1,000, 10,000 and
// 100,000 paragraphs (open, read every paragraph, batch, write a stub translation back in
// either mode, save) against python-docx doing the same work in the same run. Every pass
// runs in a child process of its own, so the peak memory it reports is its own.
//
//   bench_documents [paragraphs...]                          all passes, then the table
//   bench_documents --run <in.docx> <bilingual|single> <out.docx>   one pass of this tool
//   bench_documents --generate <paragraphs> <out.docx>   the input alone, for profiling by hand

#include "DocxBuilder.h"
#include "SampleDocument.h"
#include "Stats.h"
#include "docx/WordDocument.h"
#include "job/ParagraphBatcher.h"
#include "job/WorkThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

const QStringList kStages = {"open", "read", "batch", "write", "save", "total"};
const QString kTool = QStringLiteral("this tool");
const QString kPython = QStringLiteral("python-docx");

// What a translation looks like coming back from the service, without the service.
QString stubTranslation(const QString& text) {
    return QStringLiteral("[en] ") + text;
}

qint64 peakResidentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line; !(line = status.readLine()).isEmpty();)
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// One measured pass; prints one line of key=value pairs, times in milliseconds.
int runPass(const QString& input, const QString& mode, const QString& output) {
    const bool bilingual = mode == QLatin1String("bilingual");
    QElapsedTimer total;
    QElapsedTimer stage;
    QMap<QString, double> ms;
    const auto lap = [&](const char* name) {
        ms[QLatin1String(name)] = double(stage.nsecsElapsed()) / 1e6;
        stage.restart();
    };
    total.start();
    stage.start();

    WordDocument document;
    QString error;
    if (!document.open(input, &error)) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(error));
        return 1;
    }
    lap("open");

    const QVector<Paragraph> paragraphs = document.bodyParagraphs();
    QStringList texts;
    texts.reserve(paragraphs.size());
    for (const Paragraph& p : paragraphs)
        texts << p.text();
    lap("read");

    QVector<ParagraphBatcher::Batch> batches;
    ParagraphBatcher batcher(WorkThread::max_len);
    for (int i = 0; i < texts.size(); ++i) {
        const QString cleaned = ParagraphBatcher::cleanText(texts[i]);
        if (cleaned.isEmpty())
            continue;
        if (auto full = batcher.add(i, cleaned))
            batches << std::move(*full);
    }
    if (ParagraphBatcher::Batch rest = batcher.takeRest(); !rest.texts.isEmpty())
        batches << std::move(rest);
    lap("batch");

    for (const ParagraphBatcher::Batch& batch : qAsConst(batches)) {
        for (int k = 0; k < batch.paragraphs.size(); ++k) {
            Paragraph p = paragraphs[batch.paragraphs[k]];
            if (bilingual)
                p.appendTranslation(stubTranslation(batch.texts[k]));
            else
                p.replaceText(stubTranslation(batch.texts[k]));
        }
    }
    lap("write");

    if (!document.save(output, &error)) {
        std::fprintf(stderr, "save failed: %s\n", qPrintable(error));
        return 1;
    }
    lap("save");
    ms[QStringLiteral("total")] = double(total.nsecsElapsed()) / 1e6;

    std::printf("paragraphs=%d batches=%d", int(paragraphs.size()), int(batches.size()));
    for (const QString& name : kStages)
        std::printf(" %s=%.3f", qPrintable(name), ms.value(name));
    std::printf(" peak_kb=%lld\n", peakResidentKb());
    return 0;
}

using Figures = QMap<QString, double>;

// Runs one pass in a child process and reads its line of figures; empty on failure.
Figures runChild(const QString& program, const QStringList& arguments, const QString& folder,
                 QString* problem) {
    QProcess child;
    child.setWorkingDirectory(folder);
    child.start(program, arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        *problem = QStringLiteral("%1 failed: %2")
                       .arg(program, QString::fromLocal8Bit(child.readAllStandardError()));
        return {};
    }
    Figures figures;
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    for (const QByteArray& pair : lines.last().split(' ')) {
        const int eq = pair.indexOf('=');
        if (eq > 0)
            figures[QString::fromLatin1(pair.left(eq))] = pair.mid(eq + 1).toDouble();
    }
    if (!figures.contains(QStringLiteral("total")))
        *problem = QStringLiteral("%1 printed no figures").arg(program);
    return figures;
}

// The medians of several passes of one implementation, size and mode.
struct Series {
    QMap<QString, QVector<double>> samples;
    void add(const Figures& figures) {
        for (auto it = figures.cbegin(); it != figures.cend(); ++it)
            samples[it.key()] << it.value();
    }
    double median(const QString& key) const { return Stats::median(samples.value(key)); }
    bool isEmpty() const { return samples.isEmpty(); }
};

// Debian's python3-docx belongs to Debian's interpreter, which another python3 earlier on
// PATH (pyenv, a virtual environment) would hide; BENCH_PYTHON overrides.
QString pythonInterpreter() {
    if (const QString chosen = qEnvironmentVariable("BENCH_PYTHON"); !chosen.isEmpty())
        return chosen;
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
               ? QStringLiteral("/usr/bin/python3")
               : QStringLiteral("python3");
}

bool pythonDocxAvailable(const QString& python, const QString& folder) {
    QProcess probe;
    // Run where no folder named "docx" can pass for the package.
    probe.setWorkingDirectory(folder);
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("from docx import Document")});
    return probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

int repetitionsFor(int paragraphs) {
    return paragraphs <= 1000 ? 5 : paragraphs <= 10000 ? 3 : 1;
}

int runAll(const QList<int>& sizes) {
    QTextStream out(stdout);
    const QLocale numbers(QLocale::English);
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    const QString python = pythonInterpreter();
    const bool withPython = pythonDocxAvailable(python, work.path());
    if (!withPython)
        out << "python-docx is not installed for " << python
            << " (bash scripts/install-deps.sh --test); measuring this tool alone.\n";
    const QString self = QCoreApplication::applicationFilePath();
    const QString script = QStringLiteral(PYTHON_DOCX_REFERENCE);
    const QStringList modes = {QStringLiteral("bilingual"), QStringLiteral("single")};

    // Keyed by size, then mode, then implementation.
    QMap<int, QMap<QString, QMap<QString, Series>>> results;
    for (const int size : sizes) {
        const QString input = work.filePath(QStringLiteral("report-%1.docx").arg(size));
        if (!DocxBuilder::write(input, SampleDocument::bodyXml(size))) {
            out << "cannot write " << input << "\n";
            return 1;
        }
        out << "generated " << numbers.toString(size)
            << " paragraphs: " << numbers.toString(QFileInfo(input).size() / 1024)
            << " KiB package, "
            << numbers.toString(
                   DocxBuilder::readEntry(input, QStringLiteral("word/document.xml")).size() / 1024)
            << " KiB main part; " << repetitionsFor(size) << " pass(es) each\n";
        out.flush();
        const QString output = work.filePath(QStringLiteral("translated.docx"));
        for (int rep = 0; rep < repetitionsFor(size); ++rep) {
            for (const QString& mode : modes) {
                // Side by side, so both see the same load on the machine.
                QString problem;
                results[size][mode][kTool].add(runChild(
                    self, {QStringLiteral("--run"), input, mode, output}, work.path(), &problem));
                QFile::remove(output);
                if (withPython)
                    results[size][mode][kPython].add(
                        runChild(python, {script, input, mode, output}, work.path(), &problem));
                QFile::remove(output);
                if (!problem.isEmpty()) {
                    out << problem << "\n";
                    return 1;
                }
            }
        }
    }

    out << "\nmedian milliseconds per stage, peak resident memory of the process\n";
    out << QStringLiteral("%1 %2 %3").arg("paragraphs", -11).arg("mode", -10).arg("", -12);
    for (const QString& stage : kStages)
        out << QStringLiteral("%1").arg(stage, 9);
    out << QStringLiteral("%1\n").arg("peak MiB", 10);
    for (auto bySize = results.cbegin(); bySize != results.cend(); ++bySize) {
        for (const QString& mode : modes) {
            for (const QString& impl : {kTool, kPython}) {
                const Series& s = bySize.value()[mode][impl];
                if (s.isEmpty())
                    continue;
                out << QStringLiteral("%1 %2 %3")
                           .arg(numbers.toString(bySize.key()), -11)
                           .arg(mode, -10)
                           .arg(impl, -12);
                for (const QString& stage : kStages)
                    out << QStringLiteral("%1").arg(s.median(stage), 9, 'f', 1);
                out << QStringLiteral("%1\n").arg(s.median(QStringLiteral("peak_kb")) / 1024, 10,
                                                  'f', 1);
            }
        }
    }
    if (!withPython)
        return 0;

    out << "\nratios (target at 10,000 paragraphs: python-docx time / ours >= 20, "
           "our peak memory / python-docx's <= 0.33)\n";
    out << QStringLiteral("%1 %2 %3 %4 %5\n")
               .arg("paragraphs", -11)
               .arg("mode", -10)
               .arg("time ratio", 12)
               .arg("memory ratio", 14)
               .arg("", 8);
    bool allMet = true;
    for (auto bySize = results.cbegin(); bySize != results.cend(); ++bySize) {
        for (const QString& mode : modes) {
            const Series& tool = bySize.value()[mode][kTool];
            const Series& reference = bySize.value()[mode][kPython];
            const QString total = QStringLiteral("total");
            const QString peak = QStringLiteral("peak_kb");
            const double timeRatio = reference.median(total) / tool.median(total);
            const double memoryRatio = tool.median(peak) / reference.median(peak);
            QString verdict;
            if (bySize.key() == 10000) {
                const bool met = timeRatio >= 20 && memoryRatio <= 1.0 / 3;
                allMet = allMet && met;
                verdict = met ? QStringLiteral("met") : QStringLiteral("MISSED");
            }
            if (tool.median(QStringLiteral("batches")) !=
                    reference.median(QStringLiteral("batches")) ||
                tool.median(QStringLiteral("paragraphs")) !=
                    reference.median(QStringLiteral("paragraphs")))
                verdict += QStringLiteral(" (paragraph or batch counts differ!)");
            out << QStringLiteral("%1 %2 %3 %4   %5\n")
                       .arg(numbers.toString(bySize.key()), -11)
                       .arg(mode, -10)
                       .arg(QStringLiteral("%1x").arg(timeRatio, 0, 'f', 1), 12)
                       .arg(memoryRatio, 14, 'f', 2)
                       .arg(verdict);
        }
    }
    if (results.contains(10000))
        out << "target at 10,000 paragraphs: " << (allMet ? "met" : "MISSED") << "\n";
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 5 && qstrcmp(argv[1], "--run") == 0)
        return runPass(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                       QString::fromLocal8Bit(argv[4]));

    if (argc == 4 && qstrcmp(argv[1], "--generate") == 0)
        return DocxBuilder::write(QString::fromLocal8Bit(argv[3]),
                                  SampleDocument::bodyXml(QByteArray(argv[2]).toInt()))
                   ? 0
                   : 1;

    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (int i = 1; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        if (!ok || size <= 0) {
            std::fprintf(stderr, "usage: %s [paragraphs...]\n", argv[0]);
            return 2;
        }
        sizes << size;
    }
    if (sizes.isEmpty())
        sizes = {1000, 10000, 100000};
    return runAll(sizes);
}
