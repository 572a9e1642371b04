#pragma once

#include "job/WorkThread.h"

#include <QCoreApplication>
#include <QObject>
#include <QSignalSpy>
#include <QStringList>

#include <chrono>

// Runs job (its fields already written) to its end, as the window would, and gives the lines
// it emitted in order, "<timed out>" last when it did not end within timeout.
inline QStringList runToEnd(WorkThread& job,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    QStringList messages;
    QObject receiver; // of this thread: the lines arrive queued, as they do in the window
    QObject::connect(&job, &WorkThread::trigger, &receiver,
                     [&messages](const QString& m) { messages << m; });
    QSignalSpy finished(&job, &QThread::finished);
    job.start();
    if (!finished.wait(int(timeout.count())))
        messages << QStringLiteral("<timed out>");
    QCoreApplication::processEvents(); // deliver the queued lines
    return messages;
}
