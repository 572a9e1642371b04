// bench_responsiveness: the main window, offscreen, running a job on a 2,000-paragraph
// document against the local stand-in with a short pause, from the click on the start button
// (credential check, file dialog) to the end of the run, and from the click to the first
// request after the check. A 5 ms timer on the GUI thread
// records the gaps between its ticks: a long gap is a stall the user would see.

#include "QuietStdout.h"
#include "SampleDocument.h"
#include "Stats.h"
#include "job/WorkThread.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/ModalDriver.h"
#include "support/ServiceSandbox.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kParagraphs = 2000;
constexpr std::chrono::milliseconds kTick{5};
constexpr std::chrono::milliseconds kPause{2};
constexpr double kStallLimitMs = 50;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Ticks of a precise timer on the GUI thread; the gaps between them show how long the
// event loop was kept from running.
class TickRecorder : public QObject {
public:
    explicit TickRecorder(std::chrono::milliseconds interval) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(int(interval.count()));
        connect(&m_timer, &QTimer::timeout, this, [this] { m_ticks.push_back(Clock::now()); });
    }
    void start() {
        m_ticks = {Clock::now()};
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

    // Gaps between ticks that end within [from, to].
    QVector<double> gaps(Clock::time_point from, Clock::time_point to) const {
        QVector<double> result;
        for (size_t i = 1; i < m_ticks.size(); ++i)
            if (m_ticks[i] > from && m_ticks[i] <= to)
                result << msBetween(m_ticks[i - 1], m_ticks[i]);
        return result;
    }

private:
    QTimer m_timer;
    std::vector<Clock::time_point> m_ticks;
};

void printGaps(std::FILE* out, const char* phase, const QVector<double>& gaps) {
    std::fprintf(out,
                 "  %-34s %6d ticks, gap max %7.2f ms, 99th percentile %6.2f ms, median %5.2f ms\n",
                 phase, int(gaps.size()), Stats::maximum(gaps), Stats::percentile(gaps, 0.99),
                 Stats::median(gaps));
}

// The offscreen platform warns on every window it shows; that says nothing about the run.
void dropPlatformChatter(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!text.contains(QLatin1String("propagateSizeHints")))
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(dropPlatformChatter);
    QApplication app(argc, argv);
    QuietStdout quiet;
    std::FILE* out = quiet.report();

    const QString appid = QStringLiteral("20261218002000");
    const QString secret = QStringLiteral("responsive-secret");
    ServiceSandbox sandbox(appid, secret);
    if (!sandbox.setUp()) {
        std::fprintf(out, "cannot set up the stand-in\n");
        return 1;
    }
    QTemporaryDir& work = sandbox.workDir;
    StandInService& service = sandbox.service;
    const QString input = work.filePath(QStringLiteral("report.docx"));
    if (!DocxBuilder::write(input, SampleDocument::bodyXml(kParagraphs))) {
        std::fprintf(out, "cannot write the document\n");
        return 1;
    }
    int texts = 0;
    for (int i = 0; i < kParagraphs; ++i)
        texts += SampleDocument::isEmptyParagraph(i) ? 0 : 1;

    MainWindow window;
    window.job()->setPause(kPause);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(out, "the window was not shown\n");
        return 1;
    }
    window.lineEdit->setText(appid);
    window.lineEdit_2->setText(secret);

    // The first request after the credential check, as the stand-in receives it.
    std::atomic<Clock::rep> firstRequestAt{0};
    std::atomic_int requestsSeen{0};
    service.setRequestObserver([&](const StandInService::Record&) {
        if (++requestsSeen == 2)
            firstRequestAt = Clock::now().time_since_epoch().count();
    });
    Clock::time_point runStarted{};
    Clock::time_point runEnded{};
    QObject::connect(
        window.job(), &QThread::started, window.job(), [&] { runStarted = Clock::now(); },
        Qt::DirectConnection);
    int progressShown = 0; // progress reports that reached the window's thread
    QObject::connect(window.job(), &WorkThread::progress, &window,
                     [&](int, int, qint64) { ++progressShown; });
    QEventLoop loop;
    // Delivered on the GUI thread after the job's last queued messages.
    QObject::connect(window.job(), &QThread::finished, &loop, [&] {
        runEnded = Clock::now();
        loop.quit();
    });
    QTimer::singleShot(std::chrono::minutes(10), &loop, &QEventLoop::quit);

    std::fprintf(out,
                 "bench_responsiveness: %d paragraphs (%d with text), pause %lld ms, GUI "
                 "timer every %lld ms, platform %s\n",
                 kParagraphs, texts, qint64(kPause.count()), qint64(kTick.count()),
                 qPrintable(QGuiApplication::platformName()));
    std::fflush(out);

    TickRecorder ticks(kTick);
    ticks.start();
    const Clock::time_point clicked = Clock::now();
    QTimer::singleShot(0, &window, [&] {
        ModalDriver::answerFileDialog(input);
        QTest::mouseClick(window.pushButton, Qt::LeftButton);
    });
    loop.exec();
    ticks.stop();

    const bool completed = runEnded != Clock::time_point{} &&
                           QFileInfo::exists(window.job()->savedPath()) &&
                           service.requests().size() == texts + 1; // + the credential check
    if (!completed) {
        std::fprintf(out, "the run did not complete: %d requests, log:\n%s\n",
                     int(service.requests().size()),
                     qPrintable(window.textBrowser->toPlainText().right(2000)));
        return 1;
    }
    const Clock::time_point firstRequest{Clock::duration(firstRequestAt.load())};
    const QVector<double> before = ticks.gaps(clicked, runStarted);
    const QVector<double> toFirst = ticks.gaps(clicked, firstRequest);
    const QVector<double> during = ticks.gaps(runStarted, runEnded);
    std::fprintf(out, "  run: %.0f ms for %d requests, %d progress reports shown\n",
                 msBetween(runStarted, runEnded), texts, progressShown);
    printGaps(out, "click to job start (check, dialog)", before);
    printGaps(out, "click to first request", toFirst);
    printGaps(out, "job running", during);
    const double worstToFirst = Stats::maximum(toFirst);
    std::fprintf(out,
                 "  longest stall from the click to the first request %.2f ms (%.0f ms after the "
                 "click; target <= %.0f ms: %s)\n",
                 worstToFirst, msBetween(clicked, firstRequest), kStallLimitMs,
                 worstToFirst <= kStallLimitMs ? "met" : "MISSED");
    const double worst = Stats::maximum(during);
    std::fprintf(out, "  longest stall while the job runs %.2f ms (target <= %.0f ms: %s)\n", worst,
                 kStallLimitMs, worst <= kStallLimitMs ? "met" : "MISSED");
    return 0;
}
