/*
 * Fills queries greedily in one pass: each piece joins the open query while it fits both limits,
 * otherwise that query is closed for good and the piece begins the next.
 */
#include "service/QueryPacker.h"

#include "service/TextSplitter.h"

QString QueryPacker::Query::q() const {
    QStringList all;
    all.reserve(lines.size());
    for (const Line& l : lines)
        all << l.line;
    return all.join(QLatin1Char('\n'));
}

QVector<QueryPacker::Query> QueryPacker::pack(const QStringList& texts, int maxChars, int maxBytes,
                                              int pieceChars, QVector<int>* pieces) {
    // A UTF-16 unit is at most 3 bytes of UTF-8: pieces this short fit the bytes too.
    pieceChars = qMax(2, qMin(pieceChars, qMin(maxChars, maxBytes / 3)));
    QVector<Query> queries;
    Query open;
    int chars = 0;
    int bytes = 0;
    pieces->clear();
    for (int t = 0; t < texts.size(); ++t) {
        const QStringList parts = TextSplitter::split(texts[t], pieceChars);
        // Can be 0: a text of nothing but white space, longer than pieceChars, splits into no
        // pieces and adds no line, while an empty text still adds one empty line.
        pieces->append(parts.size());
        for (int p = 0; p < parts.size(); ++p) {
            const int lineChars = parts[p].size();
            const int lineBytes = parts[p].toUtf8().size();
            const int sep = open.lines.isEmpty() ? 0 : 1;
            if (!open.lines.isEmpty() &&
                (chars + sep + lineChars > maxChars || bytes + sep + lineBytes > maxBytes)) {
                queries << open;
                open = Query{};
                chars = bytes = 0;
            }
            // Asked again because the flush above may have emptied the query, whose first line
            // carries no separator.
            const int before = open.lines.isEmpty() ? 0 : 1;
            open.lines << Line{t, p, parts[p]};
            chars += before + lineChars;
            bytes += before + lineBytes;
        }
    }
    if (!open.lines.isEmpty())
        queries << open;
    return queries;
}
