#pragma once

#include "job/WorkThread.h"

#include <QCoreApplication>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <chrono>

// Waits, handling this thread's events, until thread has ended; false after timeout.
// QSignalSpy::wait() on QThread::finished would miss a thread that ends before the wait
// begins, and then wait out its whole time-out.
inline bool waitForEnd(const QThread& thread, std::chrono::milliseconds timeout) {
    return QTest::qWaitFor([&thread] { return thread.isFinished(); }, int(timeout.count()));
}

// Runs job (its fields already written) to its end, as the window would, and gives the lines
// it emitted in order, "<timed out>" last when it did not end within timeout.
inline QStringList runToEnd(WorkThread& job,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    QStringList messages;
    QObject receiver; // of this thread: the lines arrive queued, as they do in the window
    QObject::connect(&job, &WorkThread::trigger, &receiver,
                     [&messages](const QString& m) { messages << m; });
    job.start();
    if (!waitForEnd(job, timeout))
        messages << QStringLiteral("<timed out>");
    QCoreApplication::processEvents(); // deliver the queued lines
    return messages;
}
