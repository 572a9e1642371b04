// Runs one translation job in a process of its own, so that a test can kill it in the middle
// of a run or keep it busy while another process translates the same document.
// Arguments: input mode target pause-in-ms appid secret-key. The service address and the cache
// folder come from the environment (XDG_CONFIG_HOME, XDG_CACHE_HOME), the working folder is the
// current one. Prints the job's messages to standard error.

#include "job/WorkThread.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: journal_child input mode target pause-ms appid secret-key\n");
        return 2;
    }
    WorkThread job;
    job.fpath = args[1];
    job.modelindex = args[2].toInt();
    job.dstindex = args[3].toInt();
    job.setPause(std::chrono::milliseconds(args[4].toInt()));
    job.appid = args[5];
    job.secretkey = args[6];
    QObject::connect(
        &job, &WorkThread::trigger, &job,
        [](const QString& message) {
            std::fprintf(stderr, "%s\n", message.toUtf8().constData());
            std::fflush(stderr);
        },
        Qt::DirectConnection);
    job.start();
    job.wait();
    return 0;
}
