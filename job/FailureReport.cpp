/*
 * Tallies why the texts of a run failed and puts the result into words for the user. The adding
 * methods raise a total and a count per reason by the same amount, and lines() turns both into the
 * closing summary. The static functions touch no tally: they word a service error code, or the
 * notice that sending has ended, from their arguments alone.
 */
#include "job/FailureReport.h"

#include <QCoreApplication>

QString FailureReport::meaningOf(const QString& errorCode) {
    // Built on the first call and shared by later ones. It holds source texts, which
    // QT_TRANSLATE_NOOP only marks for extraction; translating at the return instead lets a
    // translator installed after that first call still take effect.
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
    // An unlisted code gives an empty string, which add() tests for before it falls back to the
    // outcome's detail.
    const auto it = meanings.constFind(errorCode);
    return it == meanings.constEnd() ? QString()
                                     : QCoreApplication::translate("FailureReport", it.value());
}

QString FailureReport::endLine(const QString& errorCode, bool successesKept) {
    // These wordings also tell the user what to do. A code missing here takes its short meaning:
    // 54001 gets the text below, 54003 gets 访问频率受限 from meaningOf().
    static const QMap<QString, const char*> advice = {
        {QStringLiteral("52003"),
         QT_TRANSLATE_NOOP("FailureReport",
                           "未授权用户：请检查 APPID 是否正确，并在控制台开通通用文本翻译服务")},
        {QStringLiteral("54001"),
         QT_TRANSLATE_NOOP("FailureReport", "签名错误：请检查密钥（SECRET KEY）是否正确")},
        {QStringLiteral("54004"),
         QT_TRANSLATE_NOOP("FailureReport", "账户余额不足：请在控制台充值")},
        {QStringLiteral("58000"),
         QT_TRANSLATE_NOOP("FailureReport", "客户端 IP 不在允许范围内：请在控制台检查 IP 设置")},
        {QStringLiteral("58001"),
         QT_TRANSLATE_NOOP("FailureReport", "不支持该目标语言：请选择其他目标语言")},
        {QStringLiteral("58002"),
         QT_TRANSLATE_NOOP("FailureReport", "翻译服务已关闭：请在控制台开通服务")},
        {QStringLiteral("90107"),
         QT_TRANSLATE_NOOP("FailureReport",
                           "认证未通过或尚未生效：请完成认证，或等认证生效后再试")},
    };
    const auto it = advice.constFind(errorCode);
    const QString what = it == advice.constEnd()
                             ? meaningOf(errorCode)
                             : QCoreApplication::translate("FailureReport", it.value());
    // One arg() call with both values fills %1 and %2 in a single pass, so a percent sign inside
    // either value is not taken for a marker.
    QString line =
        QCoreApplication::translate(
            "FailureReport", "翻译服务返回错误码 %1（%2）。之后的每个请求都会同样失败，已停止发送，"
                             "尚未翻译的段落写入了 \"error\"。")
            .arg(errorCode, what);
    // Said only when the answers so far were stored, since the later run has to find them in the
    // memory to skip them.
    if (successesKept)
        line += QCoreApplication::translate(
            "FailureReport",
            "账户恢复后再次将同一文档翻译成同一语言，只会发送这些段落，其余段落取自翻译记忆。");
    return line;
}

QString FailureReport::refusalsEndLine(bool successesKept) {
    // The code 54003 is part of the sentence because this ending has that one cause, so there is
    // nothing to fill in.
    QString line = QCoreApplication::translate(
        "FailureReport",
        "翻译服务几分钟来一直返回 54003（访问频率受限），放慢后也是如此，已停止发送，尚未翻译的"
        "段落写入了 \"error\"。请确认所选的服务版本与账户相符，并且没有其他程序同时使用这个"
        "账户，然后再试。");
    if (successesKept)
        line += QCoreApplication::translate(
            "FailureReport",
            "账户恢复后再次将同一文档翻译成同一语言，只会发送这些段落，其余段落取自翻译记忆。");
    return line;
}

void FailureReport::addMismatch() {
    ++m_failures;
    m_byReason[QCoreApplication::translate("FailureReport", "内部错误：回复与段落对不上")] += 1;
}

void FailureReport::addUnsent(int texts) {
    // A count of 0 would create a reason with no texts, which lines() would list beside real
    // failures; a negative one would lower the total.
    if (texts <= 0)
        return;
    m_failures += texts;
    m_byReason[QCoreApplication::translate("FailureReport", "账户无法翻译，未发送")] += texts;
}

void FailureReport::add(const TranslationOutcome& outcome) {
    QString reason;
    // No default case, so a compiler that checks switches over enums can point out a status added
    // later. Translated returns at once and leaves both counts untouched.
    switch (outcome.status) {
    case TranslationOutcome::Status::Translated:
        return;
    case TranslationOutcome::Status::ServiceError: {
        const QString meaning = meaningOf(outcome.errorCode);
        // The finished text is the key of the tally: equal texts add up on one line, while one
        // unlisted code with two different details takes two.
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
    // Total and reason move together, so the reasons sum to the total: two answers with 54003 and
    // addUnsent(5) give 7, listed as 2 and 5.
    ++m_failures;
    ++m_byReason[reason];
}

QStringList FailureReport::lines() const {
    QStringList out;
    if (m_failures > 0) {
        out << QCoreApplication::translate("FailureReport",
                                           "注意：有 %1 段翻译失败，译文处写入了 \"error\"。原因：")
                   .arg(m_failures);
        // QMap iterates in key order, so the reasons come sorted by their text, not by count or by
        // when they occurred.
        for (auto it = m_byReason.cbegin(); it != m_byReason.cend(); ++it)
            out << QCoreApplication::translate("FailureReport", "  %1：%2 段")
                       .arg(it.key())
                       .arg(it.value());
    }
    // Independent of the failures: a run that only needed retries yields just this line.
    if (m_retried > 0)
        out << QCoreApplication::translate("FailureReport",
                                           "有 %1 段在服务繁忙时重试后才翻译成功。")
                   .arg(m_retried);
    // The number covers unsent texts as well, since they too have no stored translation and must
    // be sent next time.
    if (m_failures > 0 && m_successesKept)
        out << QCoreApplication::translate(
                   "FailureReport",
                   "再次将同一文档翻译成同一语言时，只会重新发送这 %1 段，其余段落取自翻译记忆。")
                   .arg(m_failures);
    return out;
}
