#include "job/FailureReport.h"

#include <QCoreApplication>

namespace {
QString tr_(const char* text) {
    return QCoreApplication::translate("WorkThread", text);
}
} // namespace

QString FailureReport::meaningOf(const QString& errorCode) {
    static const QMap<QString, const char*> meanings = {
        {QStringLiteral("52001"), "请求超时，请重试"},
        {QStringLiteral("52002"), "翻译服务系统错误，请重试"},
        {QStringLiteral("52003"), "未授权用户，请检查 APPID 是否正确或服务是否已开通"},
        {QStringLiteral("54000"), "缺少必填参数"},
        {QStringLiteral("54001"), "签名错误，请检查 SECRET KEY"},
        {QStringLiteral("54003"), "访问频率受限"},
        {QStringLiteral("54004"), "账户余额不足，请在控制台充值"},
        {QStringLiteral("54005"), "长文本请求过于频繁"},
        {QStringLiteral("58000"), "客户端 IP 不在允许范围内"},
        {QStringLiteral("58001"), "不支持该目标语言"},
        {QStringLiteral("58002"), "翻译服务已关闭，请在控制台开通"},
        {QStringLiteral("90107"), "认证未通过或尚未生效"},
    };
    const auto it = meanings.constFind(errorCode);
    return it == meanings.constEnd() ? QString() : tr_(it.value());
}

void FailureReport::add(const TranslationOutcome& outcome) {
    QString reason;
    switch (outcome.status) {
    case TranslationOutcome::Status::Translated:
        return;
    case TranslationOutcome::Status::ServiceError: {
        const QString meaning = meaningOf(outcome.errorCode);
        reason = tr_("错误码 %1").arg(outcome.errorCode);
        if (!meaning.isEmpty())
            reason += tr_("（%1）").arg(meaning);
        else if (!outcome.detail.isEmpty())
            reason += tr_("（%1）").arg(outcome.detail);
        break;
    }
    case TranslationOutcome::Status::NoTranslation:
        reason = tr_("服务的回复中没有译文");
        break;
    case TranslationOutcome::Status::NetworkError:
        reason = tr_("网络错误或服务无响应");
        break;
    case TranslationOutcome::Status::Cancelled:
        reason = tr_("已取消");
        break;
    }
    ++m_failures;
    ++m_byReason[reason];
}

QStringList FailureReport::lines() const {
    if (m_failures == 0)
        return {};
    QStringList out;
    out << tr_("注意：有 %1 段翻译失败，译文处写入了 \"error\"。原因：").arg(m_failures);
    for (auto it = m_byReason.cbegin(); it != m_byReason.cend(); ++it)
        out << tr_("  %1：%2 段").arg(it.key()).arg(it.value());
    if (m_successesKept)
        out << QCoreApplication::translate(
                   "WorkThread",
                   "再次翻译同一文档时，只会重新发送这 %1 段，其余段落沿用本次的译文。")
                   .arg(m_failures);
    return out;
}
