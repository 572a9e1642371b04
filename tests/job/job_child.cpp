// Runs one translation job in a process of its own, so that a test can kill it in the middle
// of a run, keep it busy while another process uses the same translation memory, or give it a
// file system of its own that fills up.
// Arguments: input mode target pause-in-ms appid secret-key [fill-after]. With fill-after N,
// the file system of the data folder is filled up once N texts have come back. The service
// address and the folders come from the environment (XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME), the working folder is the current one. Prints the job's messages to
// standard error.

#include "job/WorkThread.h"
#include "memory/TranslationMemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <chrono>
#include <cstdio>

namespace {

void fillDisk(const QString& folder) {
    QFile filler(QDir(folder).filePath(QStringLiteral("filler")));
    if (!filler.open(QIODevice::WriteOnly))
        return;
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7 && args.size() != 8) {
        std::fprintf(stderr,
                     "usage: job_child input mode target pause-ms appid secret-key [fill-after]\n");
        return 2;
    }
    WorkThread job;
    job.fpath = args[1];
    job.modelindex = args[2].toInt();
    job.dstindex = args[3].toInt();
    job.setPause(std::chrono::milliseconds(args[4].toInt()));
    job.appid = args[5];
    job.secretkey = args[6];
    const int fillAfter = args.size() == 8 ? args[7].toInt() : 0;
    QObject::connect(
        &job, &WorkThread::trigger, &job,
        [](const QString& message) {
            std::fprintf(stderr, "%s\n", message.toUtf8().constData());
            std::fflush(stderr);
        },
        Qt::DirectConnection);
    QObject::connect(
        &job, &WorkThread::progress, &job,
        [fillAfter](int done, int, qint64) {
            if (fillAfter > 0 && done == fillAfter)
                fillDisk(TranslationMemory::defaultFolder());
        },
        Qt::DirectConnection);
    // The application's thread keeps its event loop running: the credential store answers there.
    QObject::connect(&job, &QThread::finished, &app, &QCoreApplication::quit);
    job.start();
    app.exec();
    job.wait();
    return 0;
}
