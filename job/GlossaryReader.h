#pragma once

#include <QString>
#include <QVector>

class QIODevice;

// One term of a glossary file: its source, the translation the user requires and the target it
// is for (a service code, "en"), empty for every target.
struct GlossaryEntry {
    QString term;
    QString translation;
    QString target;
    int line = 0; // where it stands in the file, from 1
};

// Reads a glossary the user keeps in a spreadsheet: UTF-8 (a byte order mark allowed), CSV or
// TSV as the first line shows (a tab in it: TSV), fields quoted as CSV quotes them. Two
// columns, the term and its translation, and an optional third naming the target as the window
// does ("英文") or by its service code ("en"). A header row, blank lines and lines starting
// with "#" are skipped. Every bad line is reported with its number; a file with any is not
// used at all.
class GlossaryReader {
public:
    struct LineError {
        int line = 0;
        QString message;
    };

    // False when the file cannot be read or any line is bad; see errorString() and lineErrors().
    bool readFile(const QString& path);
    bool read(QIODevice& device);
    bool parse(const QByteArray& bytes);

    const QVector<GlossaryEntry>& entries() const { return m_entries; }
    // Each bad line, in file order; at most maxLineErrors are kept, lineErrorCount() counts all.
    const QVector<LineError>& lineErrors() const { return m_lineErrors; }
    int lineErrorCount() const { return m_lineErrorCount; }
    // Why the file as a whole cannot be used (unreadable, too large), or a summary of its bad
    // lines; empty after a successful read.
    QString errorString() const { return m_error; }

    // The service code of a target as a glossary may name it ("英文", "en", "EN"); empty when it
    // names none of the seven.
    static QString targetCode(const QString& name);

    static constexpr qint64 maxFileBytes = qint64(64) * 1024 * 1024;
    static constexpr int maxLineErrors = 100;

private:
    void addError(int line, const QString& message);

    QVector<GlossaryEntry> m_entries;
    QVector<LineError> m_lineErrors;
    int m_lineErrorCount = 0;
    QString m_error;
};
