#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

// The job's log lines by kind, so that a test looks at the lines it is about, in their order,
// and a line of another kind added to the job breaks none of it.
namespace JobLines {

enum class Kind {
    Progress, // "-----正在翻译第N段-----", one per full batch
    Failure,  // the report of the texts that failed, before "ok"
    Plan,     // the line before sending: paragraphs, characters, from the memory, time
    Memory,   // what the translation memory gave, or why it could not
    Ok,       // "ok": the copy is saved
    Other,
};

inline Kind kindOf(const QString& line) {
    static const QRegularExpression progress(QStringLiteral("^-----正在翻译第\\d+段-----$"));
    static const QRegularExpression failure(QStringLiteral(
        "^(注意：有 \\d+ 段翻译失败|  .+：\\d+ 段$|再次将同一文档翻译成同一语言时)"));
    if (line == QLatin1String("ok"))
        return Kind::Ok;
    if (progress.match(line).hasMatch())
        return Kind::Progress;
    if (failure.match(line).hasMatch())
        return Kind::Failure;
    static const QRegularExpression plan(QStringLiteral("^(本次|\\d+ 个文档共)需翻译 \\d+ 段，"));
    if (plan.match(line).hasMatch())
        return Kind::Plan;
    if (line.contains(QStringLiteral("翻译记忆")))
        return Kind::Memory;
    return Kind::Other;
}

// The lines of one kind, in the order they came.
inline QStringList of(Kind kind, const QStringList& lines) {
    QStringList picked;
    for (const QString& line : lines)
        if (kindOf(line) == kind)
            picked << line;
    return picked;
}

inline QStringList progress(const QStringList& lines) {
    return of(Kind::Progress, lines);
}

inline QStringList failures(const QStringList& lines) {
    return of(Kind::Failure, lines);
}

inline QStringList plan(const QStringList& lines) {
    return of(Kind::Plan, lines);
}

inline QStringList memory(const QStringList& lines) {
    return of(Kind::Memory, lines);
}

// The line a run ends with: "ok", or the one that says why no copy was saved.
inline QString ending(const QStringList& lines) {
    return lines.isEmpty() ? QString() : lines.last();
}

// What a run says of its result: the report of the texts that failed, if any, and the line
// it ends with. {"ok"} for a run that saved its copy with every text translated.
inline QStringList outcome(const QStringList& lines) {
    return failures(lines) << ending(lines);
}

} // namespace JobLines
