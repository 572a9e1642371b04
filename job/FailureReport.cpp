#include "job/FailureReport.h"

#include <QCoreApplication>

QString FailureReport::meaningOf(const QString& errorCode) {
    static const QMap<QString, const char*> meanings = {
        {QStringLiteral("52001"), QT_TRANSLATE_NOOP("FailureReport", "请求超时，请重试")},
        {QStringLiteral("52002"), QT_TRANSLATE_NOOP("FailureReport", "翻译服务系统错误，请重试")},
        {QStringLiteral("52003"),
         QT_TRANSLATE_NOOP("FailureReport", "未授权用户，请检查 APPID 是否正确或服务是否已开通")},
        {QStringLiteral("54000"), QT_TRANSLATE_NOOP("FailureReport", "缺少必填参数")},
        {QStringLiteral("54001"),
         QT_TRANSLATE_NOOP("FailureReport", "签名错误，请检查 SECRET KEY")},
        {QStringLiteral("54003"), QT_TRANSLATE_NOOP("FailureReport", "访问频率受限")},
        {QStringLiteral("54004"),
         QT_TRANSLATE_NOOP("FailureReport", "账户余额不足，请在控制台充值")},
        {QStringLiteral("54005"), QT_TRANSLATE_NOOP("FailureReport", "长文本请求过于频繁")},
        {QStringLiteral("58000"), QT_TRANSLATE_NOOP("FailureReport", "客户端 IP 不在允许范围内")},
        {QStringLiteral("58001"), QT_TRANSLATE_NOOP("FailureReport", "不支持该目标语言")},
        {QStringLiteral("58002"),
         QT_TRANSLATE_NOOP("FailureReport", "翻译服务已关闭，请在控制台开通")},
        {QStringLiteral("90107"), QT_TRANSLATE_NOOP("FailureReport", "认证未通过或尚未生效")},
    };
    const auto it = meanings.constFind(errorCode);
    return it == meanings.constEnd() ? QString()
                                     : QCoreApplication::translate("FailureReport", it.value());
}

void FailureReport::add(const TranslationOutcome& outcome) {
    QString reason;
    switch (outcome.status) {
    case TranslationOutcome::Status::Translated:
        return;
    case TranslationOutcome::Status::ServiceError: {
        const QString meaning = meaningOf(outcome.errorCode);
        reason = QCoreApplication::translate("FailureReport", "错误码 %1").arg(outcome.errorCode);
        if (!meaning.isEmpty())
            reason += QCoreApplication::translate("FailureReport", "（%1）").arg(meaning);
        else if (!outcome.detail.isEmpty())
            reason += QCoreApplication::translate("FailureReport", "（%1）").arg(outcome.detail);
        break;
    }
    case TranslationOutcome::Status::NoTranslation:
        reason = QCoreApplication::translate("FailureReport", "服务的回复中没有译文");
        break;
    case TranslationOutcome::Status::NetworkError:
        reason = QCoreApplication::translate("FailureReport", "网络错误或服务无响应");
        break;
    case TranslationOutcome::Status::Cancelled:
        reason = QCoreApplication::translate("FailureReport", "已取消");
        break;
    }
    ++m_failures;
    ++m_byReason[reason];
}

QStringList FailureReport::lines() const {
    if (m_failures == 0)
        return {};
    QStringList out;
    out << QCoreApplication::translate("FailureReport",
                                       "注意：有 %1 段翻译失败，译文处写入了 \"error\"。原因：")
               .arg(m_failures);
    for (auto it = m_byReason.cbegin(); it != m_byReason.cend(); ++it)
        out << QCoreApplication::translate("FailureReport", "  %1：%2 段")
                   .arg(it.key())
                   .arg(it.value());
    if (m_successesKept)
        out << QCoreApplication::translate(
                   "FailureReport",
                   "再次将同一文档翻译成同一语言时，只会重新发送这 %1 段，其余段落取自翻译记忆。")
                   .arg(m_failures);
    return out;
}
