// bench_media: opening and saving a document that is mostly pictures (about 50 MB of
// incompressible media) against a plain copy of the same file. Both stream the media
// bytes once; the document layer should add little on top of that. Each pass of the
// document layer runs in a child process of its own (bench_media --run in out), which
// reports its time and its peak resident memory.

#include "Stats.h"
#include "docx/WordDocument.h"
#include "support/DocxBuilder.h"
#include "support/FailureSentence.h"
#include "support/SystemProbe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include <zip.h>

using SystemProbe::peakResidentKib;

namespace {

constexpr int kImages = 10;
constexpr int kImageBytes = 5 * 1024 * 1024;
constexpr int kRepetitions = 7;

// Fills the buffer in whole 8-byte words, so size must be a multiple of 8: a shorter tail would
// keep whatever the uninitialized memory held. The 5 MiB pictures fit, at 5,242,880 / 8 = 655,360
// words.
QByteArray randomBytes(int size, std::mt19937_64& rng) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i + 8 <= size; i += 8) {
        const quint64 word = rng();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

// Every %1 takes the same number, so for image 3 the picture has id 3, the name "Picture 3" and
// the relationship "image3", the base name of word/media/image3.png. The extent is in EMU, 914,400
// to the inch, which makes each picture 6 by 4 inches.
QString drawing(int image) {
    return QStringLiteral(
               R"(<w:p><w:r><w:drawing><wp:inline><wp:extent cx="5486400" cy="3657600"/>)"
               R"(<wp:docPr id="%1" name="Picture %1"/><a:graphic><a:graphicData )"
               R"(uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>)"
               R"(<pic:nvPicPr><pic:cNvPr id="%1" name="image%1.png"/><pic:cNvPicPr/></pic:nvPicPr>)"
               R"(<pic:blipFill><a:blip r:embed="image%1"/></pic:blipFill><pic:spPr/></pic:pic>)"
               R"(</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)")
        .arg(image);
}

bool writeMediaDocument(const QString& path) {
    // The fixed seed gives the same pictures on every run, which keeps results comparable between
    // runs.
    std::mt19937_64 rng(20261218);
    QMap<QString, QByteArray> media;
    QString body;
    for (int i = 1; i <= kImages; ++i) {
        media[QStringLiteral("word/media/image%1.png").arg(i)] = randomBytes(kImageBytes, rng);
        body += DocxBuilder::paragraph(
            QStringLiteral("Figure %1: 第%1号图片展示了生产线的布局。").arg(i));
        body += drawing(i);
    }
    if (!DocxBuilder::write(path, body, media))
        return false;
    // Word stores some pictures and deflates others; so does this document.
    int code = 0;
    // With flags 0 the archive must already exist; nothing is created here, only the package just
    // written is altered.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), 0, &code);
    if (!archive)
        return false;
    bool ok = true;
    // Takes images 2, 4, 6, 8 and 10, half of the ten; the odd ones keep the method they were
    // written with.
    for (int i = 2; i <= kImages; i += 2) {
        // A name that is not found gives -1, so the index is tested before the cast to unsigned,
        // which would turn it into a huge entry number.
        const zip_int64_t index = zip_name_locate(
            archive, QStringLiteral("word/media/image%1.png").arg(i).toUtf8().constData(), 0);
        ok = ok && index >= 0 &&
             zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0) == 0;
    }
    // The new method is only noted until zip_close rewrites the file. A failed zip_close leaves
    // the handle open, so both failures end in zip_discard, which frees it and drops the changes;
    // after a successful close the handle is gone and must not be touched.
    if (!ok || zip_close(archive) != 0) {
        zip_discard(archive);
        return false;
    }
    return true;
}

// Open, write a translation into every paragraph with text, save.
bool translateAndSave(const QString& input, const QString& output, QString* error) {
    WordDocument document;
    if (!succeeded(document.open(input), error))
        return false;
    for (Paragraph p : document.bodyParagraphs())
        if (const QString text = p.text(); !text.isEmpty())
            p.appendTranslation(QStringLiteral("[en] ") + text);
    return succeeded(document.save(output), error);
}

// One pass in this process: prints "ms=<time> peak_kb=<peak>".
int runPass(const QString& input, const QString& output) {
    // The clock runs inside the child, so starting the process is not counted. It is read after
    // translateAndSave has returned, so destroying the document is.
    QElapsedTimer clock;
    clock.start();
    QString error;
    if (!translateAndSave(input, output, &error)) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(error));
        return 1;
    }
    // runChild splits this line at the space and knows each value by its prefix, so the two must
    // change together. The peak is a high-water mark and can still be read once the document is
    // gone.
    std::printf("ms=%.3f peak_kb=%lld\n", double(clock.nsecsElapsed()) / 1e6,
                qint64(peakResidentKib()));
    return 0;
}

// Runs one pass in a child process; false on failure.
bool runChild(const QString& input, const QString& output, double* ms, double* peakKb,
              QString* error) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run"), input, output});
    // The wait has no time limit, as a pass may take long on a slow disk. A child that crashed
    // counts as failed whatever its exit code.
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        *error = QString::fromLocal8Bit(child.readAllStandardError());
        return false;
    }
    // Trimming removes the line end first. "ms=812.500 peak_kb=61440" then gives 812.5 and 61440;
    // a value that is absent leaves the caller's variable as it was.
    for (const QByteArray& pair : child.readAllStandardOutput().trimmed().split(' ')) {
        if (pair.startsWith("ms="))
            *ms = pair.mid(3).toDouble();
        else if (pair.startsWith("peak_kb="))
            *peakKb = pair.mid(8).toDouble();
    }
    return true;
}

// The work runs even when *ok is already false, and a success never turns *ok back to true, so one
// flag can gather the outcome of several steps.
double millisecondsOf(const std::function<bool()>& work, bool* ok) {
    QElapsedTimer clock;
    clock.start();
    *ok = work() && *ok;
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char* argv[]) {
    // The child branches off before the application object and the picture data exist, so neither
    // adds to the memory it reports.
    if (argc == 4 && qstrcmp(argv[1], "--run") == 0)
        return runPass(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir work;
    const QString input = work.filePath(QStringLiteral("pictures.docx"));
    if (!work.isValid() || !writeMediaDocument(input)) {
        out << "cannot write the media document\n";
        return 1;
    }
    // Method 0 is "stored" in the zip format; each match adds 1, so five are expected here.
    int stored = 0;
    for (const DocxBuilder::Entry& entry : DocxBuilder::entries(input))
        stored += entry.name.startsWith(QLatin1String("word/media/")) && entry.method == 0;
    out << "bench_media: " << QFileInfo(input).size() / (1024 * 1024) << " MiB package, " << kImages
        << " pictures of " << kImageBytes / (1024 * 1024) << " MiB random bytes (" << stored
        << " stored, " << kImages - stored << " deflated), " << kRepetitions
        << " repetitions after one warm-up\n";
    out.flush();

    const QString copied = work.filePath(QStringLiteral("copied.docx"));
    const QString unsynced = work.filePath(QStringLiteral("unsynced.docx"));
    const QString saved = work.filePath(QStringLiteral("translated.docx"));
    QVector<double> copyMs, unsyncedCopyMs, documentMs, peakKb;
    bool ok = true;
    QString error;
    // Pass -1 is the warm-up: it does all the work but its figures are dropped, so 8 passes give 7
    // samples.
    for (int rep = -1; rep < kRepetitions; ++rep) {
        // Both copy calls refuse to overwrite an existing file, so the last pass's output has to
        // go first.
        for (const QString& path : {copied, unsynced, saved})
            QFile::remove(path);
        const double c = millisecondsOf([&] { return QFile::copy(input, copied); }, &ok);
        double d = 0;
        double peak = 0;
        ok = runChild(input, saved, &d, &peak, &error) && ok;
        const double u = millisecondsOf(
            [&] {
                // The error_code overload reports failure by returning false where the other would
                // throw.
                std::error_code failure;
                return std::filesystem::copy_file(input.toStdString(), unsynced.toStdString(),
                                                  failure);
            },
            &ok);
        if (!ok) {
            out << "failed: " << error << "\n";
            return 1;
        }
        if (rep >= 0) {
            copyMs << c;
            documentMs << d;
            peakKb << peak;
            unsyncedCopyMs << u;
        }
    }
    // The copy must have carried every picture over unchanged.
    const QVector<DocxBuilder::Entry> before = DocxBuilder::entries(input);
    // This is the output of the last repetition, the one no later pass removed.
    const QVector<DocxBuilder::Entry> after = DocxBuilder::entries(saved);
    // Entries are compared by position, so the counts must agree before after[i] may be read; the
    // first difference ends the loop.
    bool mediaIntact = before.size() == after.size();
    for (int i = 0; mediaIntact && i < before.size(); ++i)
        if (before[i].name.startsWith(QLatin1String("word/media/")))
            mediaIntact = before[i].rawData == after[i].rawData && before[i].crc == after[i].crc;

    // The negative width pads on the right; the longest labels have 37 characters, so 38 keeps the
    // columns aligned.
    const auto row = [&](const char* what, const QVector<double>& ms) {
        out << QStringLiteral("  %1 median %2 ms  (min %3, max %4)\n")
                   .arg(QLatin1String(what), -38)
                   .arg(Stats::median(ms), 8, 'f', 1)
                   .arg(*std::min_element(ms.begin(), ms.end()), 0, 'f', 1)
                   .arg(Stats::maximum(ms), 0, 'f', 1);
    };
    // QFile::copy syncs its copy to disk (fdatasync) as the save does; copy_file does not.
    row("QFile::copy (synced)", copyMs);
    row("std::filesystem::copy_file (unsynced)", unsyncedCopyMs);
    row("WordDocument open + write-back + save", documentMs);
    // The target is tested on the unrounded ratio: 90 ms against 60 ms is 1.5 and met, while 1.504
    // prints as 1.50x and is missed.
    const double ratio = Stats::median(documentMs) / Stats::median(copyMs);
    out << QStringLiteral("  ratio to QFile::copy   %1x  (target <= 1.5x: %2)\n")
               .arg(ratio, 0, 'f', 2)
               .arg(ratio <= 1.5 ? QStringLiteral("met") : QStringLiteral("MISSED"));
    out << QStringLiteral("  ratio to copy_file     %1x\n")
               .arg(Stats::median(documentMs) / Stats::median(unsyncedCopyMs), 0, 'f', 2);
    // In KiB, to match the peak the child reports.
    const double packageKb = double(QFileInfo(input).size()) / 1024;
    const double memoryRatio = Stats::median(peakKb) / packageKb;
    out << QStringLiteral("  peak resident memory of a pass  median %1 MiB = %2x the package  "
                          "(target <= 1.5x: %3)\n")
               .arg(Stats::median(peakKb) / 1024, 0, 'f', 1)
               .arg(memoryRatio, 0, 'f', 2)
               .arg(memoryRatio <= 1.5 ? QStringLiteral("met") : QStringLiteral("MISSED"));
    out << "  pictures in the saved copy byte-identical: " << (mediaIntact ? "yes" : "NO") << "\n";
    // Only the pictures decide the exit code; a missed target is printed but still returns 0.
    return mediaIntact ? 0 : 1;
}
