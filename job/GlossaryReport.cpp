#include "job/GlossaryReport.h"

#include "job/Glossary.h"

#include <QCoreApplication>

QString GlossaryReport::check(const Glossary& glossary, int number, const QVector<int>& terms,
                              const QString& translation) {
    const QVector<int> missing = glossary.missingIn(terms, translation);
    if (missing.isEmpty())
        return QString();
    ++m_paragraphs;
    QStringList named;
    for (const int index : missing)
        named << QCoreApplication::translate("WorkThread", "“%1”（应译为“%2”）")
                     .arg(glossary.term(index).source, glossary.term(index).required);
    return QCoreApplication::translate("WorkThread", "第 %1 段的术语 %2 未按术语表译出。")
        .arg(number)
        .arg(named.join(QCoreApplication::translate("WorkThread", "、")));
}

QStringList GlossaryReport::lines() const {
    if (m_paragraphs == 0)
        return {};
    return {QCoreApplication::translate("WorkThread",
                                        "注意：有 %1 段的译文中缺少术语表要求的译法（见上），"
                                        "请在译文中核对这些段落。")
                .arg(m_paragraphs)};
}
