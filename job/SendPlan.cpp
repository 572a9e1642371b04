#include "job/SendPlan.h"

#include <QCoreApplication>

void SendPlan::addSent(const QString& textAsSent) {
    m_sent << textAsSent;
    m_characters += ServiceTiers::characters(textAsSent);
}

void SendPlan::add(const SendPlan& other) {
    m_sent << other.m_sent;
    m_characters += other.m_characters;
    m_fromMemory += other.m_fromMemory;
    m_glossaryTerms = qMax(m_glossaryTerms, other.m_glossaryTerms);
    m_replacements += other.m_replacements;
}

QString SendPlan::duration(qint64 msecs) {
    // Rounds up, so 1 ms counts as 1 second and only zero gives 0.
    const qint64 seconds = (msecs + 999) / 1000;
    if (seconds >= 3600) {
        // Minutes are rounded up before the split, so they carry into the hour: 7199 seconds
        // become 120 minutes, shown as 2 hours 0 minutes.
        const qint64 minutes = (seconds + 59) / 60;
        return QCoreApplication::translate("WorkThread", "%1 小时 %2 分")
            .arg(minutes / 60)
            .arg(minutes % 60);
    }
    if (seconds >= 60)
        return QCoreApplication::translate("WorkThread", "%1 分 %2 秒")
            .arg(seconds / 60)
            .arg(seconds % 60);
    return QCoreApplication::translate("WorkThread", "%1 秒").arg(seconds);
}

QString SendPlan::line(ServiceTier tier, int documents) const {
    QString line = withoutGlossary(tier, documents);
    if (m_glossaryTerms >= 0)
        line += QCoreApplication::translate(
                    "WorkThread", "术语表中有 %1 个术语用于所选的目标语言，替换了 %2 处。")
                    .arg(m_glossaryTerms)
                    .arg(m_replacements);
    return line;
}

QString SendPlan::withoutGlossary(ServiceTier tier, int documents) const {
    const QString time = duration(ServiceTiers::estimatedMsecs(tier, m_sent));
    if (documents > 1)
        return QCoreApplication::translate("WorkThread",
                                           "%1 个文档共需翻译 %2 段，共 %3 "
                                           "个字符；翻译记忆中已有 %4 段的译文，直接取用。"
                                           "按所选服务版本预计用时约 %5。")
            .arg(documents)
            .arg(paragraphs())
            .arg(m_characters)
            .arg(m_fromMemory)
            .arg(time);
    return QCoreApplication::translate("WorkThread",
                                       "本次需翻译 %1 段，共 %2 个字符；翻译记忆中已有 %3 "
                                       "段的译文，直接取用。按所选服务版本预计用时约 %4。")
        .arg(paragraphs())
        .arg(m_characters)
        .arg(m_fromMemory)
        .arg(time);
}
