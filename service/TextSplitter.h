#pragma once

#include <QString>
#include <QStringList>

// Cuts a text longer than one query may carry into pieces within the limit, where a reader
// would pause: at sentence ends first (with the closing quotes or brackets that follow them),
// then at clause marks, then at spaces, and only when a stretch has none of these between two
// characters, never inside a surrogate pair or a combining sequence. The pieces are trimmed
// of the white space at the cuts; their translations join again with join().
namespace TextSplitter {

// The text itself when it is within maxChars (UTF-16 code units, never fewer than the
// service's characters); otherwise its pieces in order, each non-empty and within maxChars.
QStringList split(const QString& text, int maxChars);

// The translations of the pieces in order, with one space between two of them where both
// sides are characters of a script that separates its words with spaces, nothing otherwise.
QString join(const QStringList& translations);

} // namespace TextSplitter
