#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// Groups the texts sent for paragraphs (SentText::of) into batches whose UTF-8 size stays
// strictly under a limit. A text that does not fit closes the batch before it and opens the
// next one, even when it is larger than the limit on its own (a batch never splits a text).
class ParagraphBatcher {
public:
    struct Batch {
        QVector<int> paragraphs; // indices of the paragraphs, in document order
        QStringList texts;       // their texts as sent, same length and order
    };

    explicit ParagraphBatcher(int maxBytes)
        : m_maxBytes(maxBytes) {}

    // Adds one non-empty text. Returns the batch that had to be flushed to make
    // room for it, which may be empty when the very first text is too large.
    std::optional<Batch> add(int paragraph, const QString& text);
    // The batch still open after the last paragraph; empty when nothing is left.
    Batch takeRest();

private:
    int m_maxBytes;
    Batch m_current;
    int m_bytes = 0;
};
