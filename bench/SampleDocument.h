#pragma once

#include <QString>

// Body XML of a report as Word writes one, for measuring the document layer on
// realistic input: paragraphs of 60-200 characters in English, Chinese or both,
// split into runs with character formatting, revision ids, the odd proofing mark
// and bookmark, about one in twenty paragraphs empty, and a small table after
// every 1,000 paragraphs (its cells are not body paragraphs). Deterministic for
// a given seed.
class SampleDocument {
public:
    static QString bodyXml(int paragraphs, quint32 seed = 20261218);

    // Whether paragraph number index (0-based) of bodyXml() is one of the empty ones.
    static bool isEmptyParagraph(int index) { return index % 20 == 7; }
};
