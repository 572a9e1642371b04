#pragma once

#include "job/WorkThread.h"

#include <QCoreApplication>
#include <QObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringList>

#include <algorithm>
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
