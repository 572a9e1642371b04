// bench_longrun: the main window, offscreen, running a 100,000-paragraph job against the local
// stand-in (in a process of its own, so that only the window's process is measured) with a
// short pause. Reports the process's memory (resident set, and heap in use as malloc counts
// it) before the first request and at 10 %, 50 % and 100 % of the requests, and what the
// heap gained per request. Next to it, what the same document gains when the same translations
// are written into it with no job and no window: the part of the growth that is the copy's own
// content, which the save needs and so must be held to the end.

#include "QuietStdout.h"
#include "SampleDocument.h"
#include "docx/Paragraph.h"
#include "docx/WordDocument.h"
#include "job/WorkThread.h"
#include "service/SentText.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/FailureSentence.h"
#include "support/ModalDriver.h"
#include "support/ServiceSandbox.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

constexpr int kDefaultParagraphs = 100000;
constexpr std::chrono::milliseconds kPause{1};

struct Memory {
    double rssMiB = 0;
    double heapMiB = 0; // allocated by malloc and not freed, in every arena
};

Memory memoryNow() {
    Memory m;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                m.rssMiB = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    const struct mallinfo2 info = mallinfo2();
    m.heapMiB = double(info.uordblks + info.hblkhd) / (1024 * 1024);
    return m;
}

// The offscreen platform warns on every window it shows; that says nothing about the run.
void dropPlatformChatter(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!text.contains(QLatin1String("propagateSizeHints")))
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

// The heap the document gains when every paragraph with text gets its translation, as the
// job writes it in the bilingual mode; the number of paragraphs translated in *texts.
double documentGrowthMiB(const QString& input, int* texts) {
    WordDocument document;
    QString error;
    if (!succeeded(document.open(input), &error))
        return -1;
    malloc_trim(0);
    const double before = memoryNow().heapMiB;
    *texts = 0;
    for (Paragraph p : document.paragraphs()) {
        const QString text = SentText::of(p.text());
        if (text.isEmpty())
            continue;
        p.appendTranslation(QStringLiteral("[en] ") + text);
        ++*texts;
    }
    return memoryNow().heapMiB - before;
}

// The stand-in as a process of its own, stopped as it expects (SIGTERM) when this ends.
class StandInProcess {
public:
    ~StandInProcess() {
        m_process.terminate();
        m_process.waitForFinished(10000);
    }

    // False when it does not answer on a free port within a few seconds.
    bool start(const QString& appid, const QString& secret) {
        m_url = StandInService::closedAddress();
        m_process.setStandardOutputFile(QProcess::nullDevice()); // one line per request
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(STANDIN_EXECUTABLE),
                        {QStringLiteral("--appid"), appid, QStringLiteral("--key"), secret,
                         QStringLiteral("--port"), QString::number(m_url.port())});
        if (!m_process.waitForStarted(10000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            QTcpSocket probe;
            probe.connectToHost(m_url.host(), quint16(m_url.port()));
            if (probe.waitForConnected(200))
                return true;
            QTest::qWait(50);
        }
        return false;
    }
    QUrl url() const { return m_url; }

private:
    QProcess m_process;
    QUrl m_url;
};

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(dropPlatformChatter);
    QApplication app(argc, argv);
    QuietStdout quiet;
    std::FILE* out = quiet.report();
    const int paragraphs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : kDefaultParagraphs;

    const QString appid = QStringLiteral("20261219100000");
    const QString secret = QStringLiteral("longrun-secret");
    ServiceSandbox sandbox(appid, secret);
    if (!sandbox.setUp()) {
        std::fprintf(out, "cannot set up the sandbox\n");
        return 1;
    }
    StandInProcess standIn;
    if (!standIn.start(appid, secret)) {
        std::fprintf(out, "cannot start the stand-in\n");
        return 1;
    }
    ServiceSandbox::useService(standIn.url());

    const QString input = sandbox.workDir.filePath(QStringLiteral("long.docx"));
    if (!DocxBuilder::write(input, SampleDocument::bodyXml(paragraphs))) {
        std::fprintf(out, "cannot write the document\n");
        return 1;
    }
    std::fprintf(out,
                 "bench_longrun: %d paragraphs, pause %lld ms, the window offscreen, the "
                 "stand-in in a process of its own\n",
                 paragraphs, qint64(kPause.count()));
    std::fflush(out);

    MainWindow window;
    window.job()->setPause(kPause);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(out, "the window was not shown\n");
        return 1;
    }
    window.lineEdit->setText(appid);
    window.lineEdit_2->setText(secret);

    // Taken on the job's thread as the progress is reported: at the start (nothing sent yet),
    // then at each tenth of the texts.
    const std::vector<int> percents = {0, 10, 50, 100};
    std::vector<Memory> samples(percents.size());
    std::vector<double> secondsAt(percents.size());
    std::atomic_size_t next{0};
    QElapsedTimer clock;
    QObject::connect(
        window.job(), &WorkThread::progress, window.job(),
        [&](int done, int total, qint64) {
            const size_t i = next;
            if (i < percents.size() && total > 0 &&
                qint64(done) * 100 >= qint64(total) * percents[i]) {
                samples[i] = memoryNow();
                secondsAt[i] = clock.elapsed() / 1000.0;
                next = i + 1;
            }
        },
        Qt::DirectConnection);
    QEventLoop loop;
    QObject::connect(window.job(), &QThread::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(std::chrono::minutes(30), &loop, &QEventLoop::quit);
    clock.start();
    QTimer::singleShot(0, &window, [&] {
        ModalDriver::answerFileDialog(input);
        QTest::mouseClick(window.pushButton, Qt::LeftButton);
    });
    loop.exec();
    QCoreApplication::processEvents(); // the window shows the last lines
    const Memory end = memoryNow();

    // After the run, so that what it leaves in the allocator is not counted against the run.
    int texts = 0;
    const double documentMiB = documentGrowthMiB(input, &texts);

    if (next != percents.size() || !QFileInfo::exists(window.job()->savedPath())) {
        std::fprintf(out, "the run did not complete (%d samples), log:\n%s\n", int(next),
                     qPrintable(window.textBrowser->toPlainText().right(2000)));
        return 1;
    }
    std::fprintf(out, "  %d texts sent, one request each; run %.1f s\n", texts,
                 clock.elapsed() / 1000.0);
    std::fprintf(out, "  %-28s %10s %10s\n", "", "RSS MiB", "heap MiB");
    for (size_t i = 0; i < percents.size(); ++i)
        std::fprintf(out, "  %3d %% of the requests (%5.1f s) %10.1f %10.1f\n", percents[i],
                     secondsAt[i], samples[i].rssMiB, samples[i].heapMiB);
    std::fprintf(out, "  after the save, run ended    %10.1f %10.1f\n", end.rssMiB, end.heapMiB);
    const double grownMiB = samples.back().heapMiB - samples.front().heapMiB;
    std::fprintf(out, "  heap grown over the requests %.1f MiB, %.3f KiB per request\n", grownMiB,
                 grownMiB * 1024 / texts);
    std::fprintf(out,
                 "  the document alone, same translations written in: %.1f MiB, %.3f KiB per "
                 "paragraph\n",
                 documentMiB, documentMiB * 1024 / texts);
    std::fprintf(out, "  grown beyond the document's own content: %.3f KiB per request\n",
                 (grownMiB - documentMiB) * 1024 / texts);
    std::fprintf(out, "  log: %d lines (it keeps at most %d)\n",
                 window.textBrowser->document()->blockCount(), MainWindow::maxLogLines);
    return 0;
}
