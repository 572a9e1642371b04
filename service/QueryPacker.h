#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Packs texts, in order, into multi-line queries of one line each joined by "\n", each query
// within a number of characters (separators counted) and of UTF-8 bytes. A text over
// pieceChars is split first (TextSplitter) and its pieces travel like texts: cut where the
// paragraph path cuts, a paragraph reads the same whatever the tier.
class QueryPacker {
public:
    struct Line {
        int text = 0;  // index of the text it belongs to
        int piece = 0; // its place among that text's pieces
        QString line;  // as sent
    };
    struct Query {
        QVector<Line> lines;
        QString q() const; // the lines joined by "\n"
    };

    // pieces[i] receives the number of pieces of texts[i].
    static QVector<Query> pack(const QStringList& texts, int maxChars, int maxBytes, int pieceChars,
                               QVector<int>* pieces);

    static constexpr int maxQueryBytes = 6000; // what the service asks one query to stay within
};
