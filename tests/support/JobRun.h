#pragma once

#include "job/WorkThread.h"

#include <QCoreApplication>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <algorithm>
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

// The line a run gives before its first request (what it sends, its characters, what comes
// from the memory, how long it takes), of one document or of several.
inline bool isPlanLine(const QString& message) {
    static const QRegularExpression plan(QStringLiteral("^(本次|\\d+ 个文档共)需翻译 \\d+ 段，"));
    return plan.match(message).hasMatch();
}

// messages without the plan line, for tests about other lines.
inline QStringList withoutPlanLine(QStringList messages) {
    messages.erase(std::remove_if(messages.begin(), messages.end(), isPlanLine), messages.end());
    return messages;
}
