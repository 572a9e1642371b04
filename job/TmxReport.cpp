#include "job/TmxReport.h"

#include "job/FailureText.h"
#include "memory/LanguageTags.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

} // namespace

namespace TmxReport {

QString reason(const QVector<Failure>& why) {
    QStringList said;
    for (const Failure& failure : why)
        said << FailureText::of(failure);
    return said.join(QLatin1Char(' '));
}

QString line(const TmxExchange::Exported& done, const QString& path) {
    if (!done.ok)
        return done.cancelled
                   ? QCoreApplication::translate("TmxExchange", "导出已停止，没有写入文件。")
                   : QCoreApplication::translate("TmxExchange", "无法导出 TMX 文件 %1：%2")
                         .arg(native(path), reason(done.why));
    QString line =
        QCoreApplication::translate(
            "TmxExchange", "已将 %1 条翻译记忆（%2 → %3）导出到 %4；源语言不明而未导出的 %5 条")
            .arg(done.written)
            .arg(LanguageTags::tagOf(done.source), LanguageTags::tagOf(done.target), native(path))
            .arg(done.unknown);
    if (done.otherSource > 0)
        line += QCoreApplication::translate("TmxExchange", "，其他源语言的 %1 条")
                    .arg(done.otherSource);
    if (done.notXml > 0)
        line += QCoreApplication::translate("TmxExchange", "，含有 XML 不允许的字符的 %1 条")
                    .arg(done.notXml);
    return line + QCoreApplication::translate("TmxExchange", "。");
}

QString line(const TmxExchange::Imported& done, const QString& path) {
    if (!done.ok)
        return done.cancelled
                   ? QCoreApplication::translate("TmxExchange", "导入已停止，翻译记忆保持原样。")
                   : QCoreApplication::translate("TmxExchange",
                                                 "无法导入 TMX 文件 %1（翻译记忆保持原样）：%2")
                         .arg(native(path), reason(done.why));
    QString line = QCoreApplication::translate("TmxExchange", "已从 %1 导入 %2 条新译文")
                       .arg(native(path))
                       .arg(done.added);
    if (done.replaced > 0)
        line += QCoreApplication::translate("TmxExchange", "，替换 %1 条").arg(done.replaced);
    line += QCoreApplication::translate("TmxExchange",
                                        "；%1 条与记忆中的译文不同，保持原样；%2 条已在记忆中；%3 "
                                        "个单元没有可用的语言，已跳过。")
                .arg(done.conflicts)
                .arg(done.same)
                .arg(done.skipped);
    return line;
}

} // namespace TmxReport
