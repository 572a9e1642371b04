#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// Groups paragraph texts into batches whose UTF-8 size stays strictly under a
// limit. A text that does not fit closes the batch before it and opens the next
// one, even when it is larger than the limit on its own (texts are never split).
class ParagraphBatcher {
public:
    struct Batch {
        QVector<int> paragraphs; // indices of the paragraphs, in document order
        QStringList texts;       // their cleaned texts, same length and order
    };

    explicit ParagraphBatcher(int maxBytes)
        : m_maxBytes(maxBytes) {}

    // Adds one non-empty text. Returns the batch that had to be flushed to make
    // room for it, which may be empty when the very first text is too large.
    std::optional<Batch> add(int paragraph, const QString& text);
    // The batch still open after the last paragraph; empty when nothing is left.
    Batch takeRest();

    // A paragraph's text as it is sent: newlines removed, then Unicode white
    // space (the ideographic space included) stripped at both ends. A run of
    // newlines between two characters that are neither white space nor CJK
    // (Han, kana, hangul, bopomofo, CJK punctuation, full-width and compatibility
    // forms) becomes one space, so that words on either side of a line break stay
    // apart; everywhere else the newlines go without trace.
    static QString cleanText(const QString& paragraphText);

private:
    int m_maxBytes;
    Batch m_current;
    int m_bytes = 0;
};
