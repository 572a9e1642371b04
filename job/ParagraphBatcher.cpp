/*
 * Packs texts into batches by UTF-8 size; takeRest must follow the last add, or the open batch is
 * never handed out.
 */
#include "job/ParagraphBatcher.h"

std::optional<ParagraphBatcher::Batch> ParagraphBatcher::add(int paragraph, const QString& text) {
    const int n = text.toUtf8().size();
    // With a limit of 10, 4 + 5 bytes fit; 4 + 6 do not.
    if (m_bytes + n < m_maxBytes) {
        m_current.paragraphs.append(paragraph);
        m_current.texts.append(text);
        m_bytes += n;
        return std::nullopt;
    }
    Batch flushed = std::move(m_current);
    m_current = Batch{{paragraph}, {text}};
    m_bytes = n;
    return flushed;
}

ParagraphBatcher::Batch ParagraphBatcher::takeRest() {
    Batch rest = std::move(m_current);
    m_current = Batch{};
    m_bytes = 0;
    return rest;
}
