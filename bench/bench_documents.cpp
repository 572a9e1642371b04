// bench_documents: times the job's document path on generated reports of 1,000, 10,000 and
// 100,000 paragraphs, and on reports of 10,000 written by python-docx and by LibreOffice
// (open, check the target, count the paragraphs with text, read every paragraph again and
// batch, write a stub translation back in either mode, save) against python-docx doing the
// same work in the same run. Every pass runs in a child
// process of its own, so the peak memory it reports is its own, and its whole wall time
// (start-up included) is what the ratios compare.
//
//   bench_documents [paragraphs...]                          all passes, then the tables
//   bench_documents --run <in.docx> <bilingual|single> <out.docx>   one pass of this tool
//   bench_documents --generate <paragraphs> <out.docx>   the input alone, for profiling by hand
//   bench_documents --writeback   each write-back of one paragraph of 2,000 to 110,000 runs
//                                 formatted each otherwise (their words kept in the
//                                 translation or not), fields, or links and bookmarks:
//                                 time grows with the runs, not with their square

#include "SampleDocument.h"
#include "Stats.h"
#include "docx/SaveTarget.h"
#include "docx/WordDocument.h"
#include "job/ParagraphBatcher.h"
#include "job/WorkThread.h"
#include "service/SentText.h"
#include "support/DocxBuilder.h"
#include "support/FailureSentence.h"
#include "support/SystemProbe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <optional>
#include <utility>

using SystemProbe::peakResidentKib;

namespace {

const QStringList kStages = {"open", "check", "count", "read", "batch", "write", "save", "total"};
const QString kTool = QStringLiteral("this tool");
const QString kPython = QStringLiteral("python-docx");

// What a translation looks like coming back from the service, without the service.
QString stubTranslation(const QString& text) {
    return QStringLiteral("[en] ") + text;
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
    if (!succeeded(document.open(input), &error)) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(error));
        return 1;
    }
    lap("open");
    const long peakOpen = peakResidentKib();

    // As the job does before the first request: the copy can be written, and how many
    // paragraphs there are to send (none too long), found by a walk that holds nothing.
    if (!succeeded(SaveTarget::check(output, input), &error)) {
        std::fprintf(stderr, "target refused: %s\n", qPrintable(error));
        return 1;
    }
    lap("check");
    int withText = 0;
    for (const Paragraph p : document.paragraphs()) {
        if (p.textBytes() > WorkThread::maxParagraphBytes) {
            std::fprintf(stderr, "a paragraph is too long\n");
            return 1;
        }
        withText += SentText::of(p.text()).isEmpty() ? 0 : 1;
    }
    lap("count");

    // Batch by batch, as the job walks a document: nothing is held per paragraph but the
    // batch being filled. The three stages interleave, so each is summed over the walk.
    using Clock = std::chrono::steady_clock;
    Clock::duration reading{}, batching{}, writing{};
    int paragraphs = 0;
    int batches = 0;
    const auto writeBack = [&](const ParagraphBatcher::Batch& batch,
                               const QVector<Paragraph>& handles) {
        const Clock::time_point start = Clock::now();
        for (int k = 0; k < handles.size(); ++k) {
            Paragraph p = handles[k];
            if (bilingual)
                p.appendTranslation(stubTranslation(batch.texts[k]));
            else
                p.replaceText(stubTranslation(batch.texts[k]));
        }
        ++batches;
        writing += Clock::now() - start;
    };
    ParagraphBatcher batcher(WorkThread::max_len);
    QVector<Paragraph> open; // the paragraphs of the batch the batcher holds
    for (const Paragraph p : document.paragraphs()) {
        const Clock::time_point start = Clock::now();
        const QString text = p.text();
        const Clock::time_point read = Clock::now();
        const QString cleaned = SentText::of(text);
        const int index = paragraphs++;
        std::optional<ParagraphBatcher::Batch> full;
        QVector<Paragraph> handles;
        if (!cleaned.isEmpty()) {
            full = batcher.add(index, cleaned);
            if (full)
                handles = std::exchange(open, {p});
            else
                open.append(p);
        }
        reading += read - start;
        batching += Clock::now() - read;
        if (full)
            writeBack(*full, handles);
    }
    if (ParagraphBatcher::Batch rest = batcher.takeRest(); !rest.texts.isEmpty())
        writeBack(rest, open);
    const auto milliseconds = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    ms[QStringLiteral("read")] = milliseconds(reading);
    ms[QStringLiteral("batch")] = milliseconds(batching);
    ms[QStringLiteral("write")] = milliseconds(writing);
    const long peakWalk = peakResidentKib();
    stage.restart();

    if (!succeeded(document.save(output), &error)) {
        std::fprintf(stderr, "save failed: %s\n", qPrintable(error));
        return 1;
    }
    lap("save");
    ms[QStringLiteral("total")] = double(total.nsecsElapsed()) / 1e6;

    std::printf("paragraphs=%d with_text=%d batches=%d", paragraphs, withText, batches);
    for (const QString& name : kStages)
        std::printf(" %s=%.3f", qPrintable(name), ms.value(name));
    // The peak so far after opening and after the walk, then over the whole pass.
    std::printf(" peak_open_kb=%ld peak_walk_kb=%ld peak_kb=%ld\n", peakOpen, peakWalk,
                peakResidentKib());
    return 0;
}

using Figures = QMap<QString, double>;

// Runs one pass in a child process and reads its line of figures; empty on failure. Adds
// the wall time of the whole process ("process", start-up and exit included) and the size
// of the package it saved ("out_kb").
Figures runChild(const QString& program, const QStringList& arguments, const QString& folder,
                 const QString& output, QString* problem) {
    QProcess child;
    child.setWorkingDirectory(folder);
    QElapsedTimer clock;
    clock.start();
    child.start(program, arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        *problem = QStringLiteral("%1 failed: %2")
                       .arg(program, QString::fromLocal8Bit(child.readAllStandardError()));
        return {};
    }
    const double processMs = double(clock.nsecsElapsed()) / 1e6;
    Figures figures;
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    for (const QByteArray& pair : lines.last().split(' ')) {
        const int eq = pair.indexOf('=');
        if (eq > 0)
            figures[QString::fromLatin1(pair.left(eq))] = pair.mid(eq + 1).toDouble();
    }
    if (!figures.contains(QStringLiteral("total")))
        *problem = QStringLiteral("%1 printed no figures").arg(program);
    figures[QStringLiteral("process")] = processMs;
    figures[QStringLiteral("out_kb")] = double(QFileInfo(output).size()) / 1024;
    return figures;
}

// The medians of several passes of one implementation, input and mode.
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

bool succeeds(const QString& program, const QStringList& arguments, const QString& folder,
              int timeoutMs = 600000) {
    QProcess process;
    // Run where no folder named "docx" can pass for the package.
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    return process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

int repetitionsFor(int paragraphs) {
    return paragraphs <= 10000 ? 5 : 1;
}

// One input document and where it came from.
struct Input {
    QString writer; // "generated", "python-docx" or "LibreOffice"
    int paragraphs = 0;
    QString path;
    QString label() const {
        return QStringLiteral("%1 %2").arg(writer).arg(
            QLocale(QLocale::English).toString(paragraphs));
    }
};

// The report of python_docx_report.py saved again by LibreOffice, which writes its own
// package: other part names, settings, styles and run structure.
bool writeWithLibreOffice(const QString& source, const QString& target, const QString& folder) {
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        return false;
    const QString outDir = folder + QStringLiteral("/libreoffice");
    const QString profile = QUrl::fromLocalFile(folder + QStringLiteral("/lo-profile")).toString();
    if (!succeeds(soffice,
                  {QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
                   QStringLiteral("--convert-to"), QStringLiteral("docx:MS Word 2007 XML"),
                   QStringLiteral("--outdir"), outDir, source},
                  folder))
        return false;
    QFile::remove(target);
    return QFile::rename(outDir + QLatin1Char('/') + QFileInfo(source).fileName(), target);
}

int runAll(const QList<int>& sizes) {
    QTextStream out(stdout);
    const QLocale numbers(QLocale::English);
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    const QString python = pythonInterpreter();
    const bool withPython =
        succeeds(python, {QStringLiteral("-c"), QStringLiteral("import docx")}, work.path(), 60000);
    if (!withPython)
        out << "python-docx is not installed for " << python
            << " (bash scripts/install-deps.sh --test); measuring this tool alone.\n";
    const QString self = QCoreApplication::applicationFilePath();
    const QString script = QStringLiteral(PYTHON_DOCX_REFERENCE);
    const QString reportScript = QStringLiteral(PYTHON_DOCX_REPORT);
    const QStringList modes = {QStringLiteral("bilingual"), QStringLiteral("single")};

    QVector<Input> inputs;
    for (const int size : sizes) {
        const Input input{QStringLiteral("generated"), size,
                          work.filePath(QStringLiteral("report-%1.docx").arg(size))};
        if (!DocxBuilder::write(input.path, SampleDocument::bodyXml(size))) {
            out << "cannot write " << input.path << "\n";
            return 1;
        }
        inputs << input;
    }
    // Documents written by other programs, at the size the targets are set for.
    if (withPython && sizes.contains(10000)) {
        const Input written{QStringLiteral("python-docx"), 10000,
                            work.filePath(QStringLiteral("python-docx-10000.docx"))};
        if (!succeeds(python, {reportScript, QStringLiteral("10000"), written.path}, work.path())) {
            out << "python_docx_report.py failed\n";
            return 1;
        }
        inputs << written;
        const Input rewritten{QStringLiteral("LibreOffice"), 10000,
                              work.filePath(QStringLiteral("libreoffice-10000.docx"))};
        if (writeWithLibreOffice(written.path, rewritten.path, work.path()))
            inputs << rewritten;
        else
            out << "LibreOffice (soffice) is not installed or failed: no LibreOffice document "
                   "(scripts/bench.sh installs libreoffice-writer-nogui).\n";
    }
    for (const Input& input : qAsConst(inputs))
        out << input.label()
            << " paragraphs: " << numbers.toString(QFileInfo(input.path).size() / 1024)
            << " KiB package, "
            << numbers.toString(
                   DocxBuilder::readEntry(input.path, QStringLiteral("word/document.xml")).size() /
                   1024)
            << " KiB main part; " << repetitionsFor(input.paragraphs) << " pass(es) each\n";
    out.flush();

    // Keyed by input label, then mode, then implementation.
    QMap<QString, QMap<QString, QMap<QString, Series>>> results;
    const QString output = work.filePath(QStringLiteral("translated.docx"));
    for (const Input& input : qAsConst(inputs)) {
        for (int rep = 0; rep < repetitionsFor(input.paragraphs); ++rep) {
            for (const QString& mode : modes) {
                // Alternating, so both see the same load on the machine.
                QString problem;
                QFile::remove(output);
                results[input.label()][mode][kTool].add(
                    runChild(self, {QStringLiteral("--run"), input.path, mode, output}, work.path(),
                             output, &problem));
                QFile::remove(output);
                if (withPython)
                    results[input.label()][mode][kPython].add(runChild(
                        python, {script, input.path, mode, output}, work.path(), output, &problem));
                QFile::remove(output);
                if (!problem.isEmpty()) {
                    out << problem << "\n";
                    return 1;
                }
            }
        }
    }

    out << "\nmedian milliseconds per stage inside the process, of the whole process, peak "
           "resident memory, size of the saved package\n";
    out << QStringLiteral("%1 %2 %3").arg("input", -18).arg("mode", -10).arg("", -12);
    for (const QString& stage : kStages)
        out << QStringLiteral("%1").arg(stage, 8);
    out << QStringLiteral("%1%2%3\n").arg("process", 9).arg("peak MiB", 10).arg("out KiB", 9);
    for (const Input& input : qAsConst(inputs)) {
        for (const QString& mode : modes) {
            for (const QString& impl : {kTool, kPython}) {
                const Series& s = results[input.label()][mode][impl];
                if (s.isEmpty())
                    continue;
                out << QStringLiteral("%1 %2 %3")
                           .arg(input.label(), -18)
                           .arg(mode, -10)
                           .arg(impl, -12);
                for (const QString& stage : kStages)
                    out << QStringLiteral("%1").arg(s.median(stage), 8, 'f', 1);
                out << QStringLiteral("%1%2%3\n")
                           .arg(s.median(QStringLiteral("process")), 9, 'f', 1)
                           .arg(s.median(QStringLiteral("peak_kb")) / 1024, 10, 'f', 1)
                           .arg(s.median(QStringLiteral("out_kb")), 9, 'f', 0);
            }
        }
    }
    if (!withPython)
        return 0;

    out << "\nratios to python-docx (targets at 10,000 paragraphs: whole-process time ratio >= 3, "
           "peak memory <= 0.50, saved size <= 1.25)\n";
    out << QStringLiteral("%1 %2 %3 %4 %5 %6   %7\n")
               .arg("input", -18)
               .arg("mode", -10)
               .arg("process", 9)
               .arg("in-process", 11)
               .arg("memory", 8)
               .arg("size", 6)
               .arg("verdict");
    bool allMet = true;
    bool anyTarget = false;
    for (const Input& input : qAsConst(inputs)) {
        for (const QString& mode : modes) {
            const Series& tool = results[input.label()][mode][kTool];
            const Series& reference = results[input.label()][mode][kPython];
            const auto ratio = [&](const char* key) {
                return reference.median(QLatin1String(key)) / tool.median(QLatin1String(key));
            };
            const double processRatio = ratio("process");
            const double memoryRatio = 1 / ratio("peak_kb");
            const double sizeRatio = 1 / ratio("out_kb");
            QString verdict;
            if (input.paragraphs == 10000) {
                QStringList missed;
                if (processRatio < 3)
                    missed << QStringLiteral("time");
                if (memoryRatio > 0.50)
                    missed << QStringLiteral("memory");
                if (sizeRatio > 1.25)
                    missed << QStringLiteral("size");
                anyTarget = true;
                allMet = allMet && missed.isEmpty();
                verdict = missed.isEmpty() ? QStringLiteral("met")
                                           : QStringLiteral("MISSED: ") + missed.join(", ");
            }
            if (tool.median(QStringLiteral("batches")) !=
                    reference.median(QStringLiteral("batches")) ||
                tool.median(QStringLiteral("with_text")) !=
                    reference.median(QStringLiteral("with_text")) ||
                tool.median(QStringLiteral("paragraphs")) !=
                    reference.median(QStringLiteral("paragraphs")))
                verdict += QStringLiteral(" (paragraph or batch counts differ!)");
            out << QStringLiteral("%1 %2 %3 %4 %5 %6   %7\n")
                       .arg(input.label(), -18)
                       .arg(mode, -10)
                       .arg(QStringLiteral("%1x").arg(processRatio, 0, 'f', 1), 9)
                       .arg(QStringLiteral("%1x").arg(ratio("total"), 0, 'f', 1), 11)
                       .arg(memoryRatio, 8, 'f', 2)
                       .arg(sizeRatio, 6, 'f', 2)
                       .arg(verdict);
        }
    }
    if (anyTarget)
        out << "targets at 10,000 paragraphs: " << (allMet ? "met" : "MISSED") << "\n";

    out << "\ngrowth of this tool on the generated reports (median ms per 1,000 paragraphs)\n";
    for (const QString& mode : modes) {
        out << QStringLiteral("%1").arg(mode, -10);
        for (const Input& input : qAsConst(inputs)) {
            if (input.writer != QLatin1String("generated"))
                continue;
            const Series& tool = results[input.label()][mode][kTool];
            out << QStringLiteral("  %1: %2 in process, %3 whole")
                       .arg(numbers.toString(input.paragraphs))
                       .arg(tool.median(QStringLiteral("total")) * 1000 / input.paragraphs, 0, 'f',
                            1)
                       .arg(tool.median(QStringLiteral("process")) * 1000 / input.paragraphs, 0,
                            'f', 1);
        }
        out << "\n";
    }
    return 0;
}

// One paragraph of n runs each formatted otherwise, of n fields between words, or of n links
// each followed by a bookmarked word.
QString crowdedParagraph(int n, int kind) {
    QString p = QStringLiteral("<w:p>");
    for (int i = 0; i < n; ++i) {
        if (kind == 0)
            p += QStringLiteral(R"(<w:r><w:rPr><w:color w:val="%1"/></w:rPr>)"
                                R"(<w:t xml:space="preserve">word%2 </w:t></w:r>)")
                     .arg(i, 6, 16, QLatin1Char('0'))
                     .arg(i);
        else if (kind == 1)
            p +=
                QStringLiteral(
                    R"(<w:r><w:t xml:space="preserve">page </w:t></w:r><w:r><w:fldChar w:fldCharType="begin"/></w:r>)"
                    R"(<w:r><w:instrText> PAGE </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>)"
                    R"(<w:r><w:t>%1</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)")
                    .arg(i % 10);
        else
            p +=
                QStringLiteral(
                    R"(<w:r><w:t xml:space="preserve">see </w:t></w:r><w:hyperlink w:anchor="a%1"><w:r><w:t>link%1</w:t></w:r>)"
                    R"(</w:hyperlink><w:bookmarkStart w:id="%1" w:name="b%1"/><w:r><w:t xml:space="preserve"> x</w:t></w:r>)"
                    R"(<w:bookmarkEnd w:id="%1"/>)")
                    .arg(i);
    }
    return p + QStringLiteral("</w:p>");
}

// Each write-back of one crowded paragraph, half its text translated, in both modes.
int runWriteBacks() {
    // The last: runs formatted each otherwise whose words the translation no longer holds, as
    // in a real translation into another script: every one of them sought in vain.
    const char* const kinds[] = {"formatted runs", "fields", "links and bookmarks",
                                 "runs translated away"};
    std::printf("== write-back of one paragraph, ms\n%-22s %8s %10s %10s\n", "paragraph", "runs",
                "single", "bilingual");
    for (int kind = 0; kind < 4; ++kind)
        for (const int n : {2000, 4000, 8000, 24000, 110000}) {
            double ms[2] = {0, 0};
            for (const bool bilingual : {false, true}) {
                WordDocument document;
                QString error;
                if (!succeeded(document.openData(DocxBuilder::build(crowdedParagraph(n, kind % 3))),
                               &error)) {
                    std::fprintf(stderr, "open failed: %s\n", qPrintable(error));
                    return 1;
                }
                Paragraph p = document.bodyParagraphs().first();
                const QString text = p.text();
                const QString translation = kind == 3 ? QString::fromUtf8("译文 ").repeated(n)
                                                      : stubTranslation(text.left(text.size() / 2));
                QElapsedTimer clock;
                clock.start();
                if (bilingual)
                    p.appendTranslation(translation);
                else
                    p.replaceText(translation);
                ms[bilingual ? 1 : 0] = double(clock.nsecsElapsed()) / 1e6;
            }
            std::printf("%-22s %8d %10.1f %10.1f\n", kinds[kind], n, ms[0], ms[1]);
        }
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 2 && qstrcmp(argv[1], "--writeback") == 0)
        return runWriteBacks();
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
