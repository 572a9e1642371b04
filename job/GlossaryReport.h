#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class Glossary;

// What the check of a document's translations against its glossary found: one log line for
// each paragraph whose translation lacks a required form, naming the terms, and a count of
// those paragraphs for the summary at the end.
class GlossaryReport {
public:
    // The line for paragraph number (from 1) when translation lacks the required form of any of
    // terms (Glossary::Applied::terms), counting it; empty when it lacks none.
    QString check(const Glossary& glossary, int number, const QVector<int>& terms,
                  const QString& translation);
    int paragraphs() const { return m_paragraphs; }
    // The summary, empty when every paragraph holds its required forms.
    QStringList lines() const;

private:
    int m_paragraphs = 0;
};
