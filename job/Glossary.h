#pragma once

#include "job/GlossaryReader.h"
#include "job/TermMatcher.h"

#include <QString>
#include <QVector>

#include <memory>

// The terms of a glossary for one target, and their use on a text as sent: each term found is
// replaced by its required translation before the text goes to the service, and a translation
// is checked for each required form afterwards. Cheap to copy; read-only once built, so any
// thread may use it.
class Glossary {
public:
    struct Term {
        QString source;
        QString required;
    };

    struct Applied {
        QString text;       // the text with every term replaced
        QVector<int> terms; // the terms replaced, each once, in the order first met
        int replacements = 0;
    };

    Glossary() = default;
    // Of equal sources, the first is kept.
    explicit Glossary(const QVector<Term>& terms);
    // The entries for target (a service code, "en"), those naming no target included.
    static Glossary forTarget(const QVector<GlossaryEntry>& entries, const QString& target);

    bool isEmpty() const { return !m_data || m_data->terms.isEmpty(); }
    int size() const { return m_data ? int(m_data->terms.size()) : 0; }
    const Term& term(int index) const { return m_data->terms[index]; }

    // Longest term first, never one inside or across another's match; a term that begins or
    // ends with a letter or digit of a script that spaces its words matches only as a whole
    // word there ("net" is not found in "network"), while Chinese, Japanese and Korean match at
    // any position. Case as written. A text with no term comes back as it was (shared).
    Applied apply(const QString& text) const;

    // The terms among those given (as in Applied::terms) whose required form translation lacks.
    QVector<int> missingIn(const QVector<int>& terms, const QString& translation) const;

private:
    struct Data {
        QVector<Term> terms;
        TermMatcher matcher;
    };
    std::shared_ptr<const Data> m_data;
};
