#pragma once

#include <QString>

// What is sent for a paragraph, and so the key under which the translation memory files its
// translation. One rule for the walk that counts, the batches that send and the memory that
// finds, so that no step can send or look up a text the others do not.
namespace SentText {

// A paragraph's text as it is sent: a carriage return, U+2028, U+2029 and NEL each made a
// space, newlines removed, then Unicode white space (the
// ideographic space included) stripped at both ends. A run of newlines between two characters
// that are neither white space nor CJK (Han, kana, hangul, bopomofo, CJK punctuation,
// full-width and compatibility forms) becomes one space, so that words on either side of a
// line break stay apart; everywhere else the newlines go without trace.
QString of(const QString& paragraphText);

// Whether two characters side by side belong to a script that separates its words with
// spaces: neither is white space nor CJK.
bool separatesWords(uint before, uint after);

// The code point that ends at text[end - 1], a surrogate pair taken whole.
uint codePointBefore(const QString& text, int end);
// The code point that starts at text[start], a surrogate pair taken whole.
uint codePointAt(const QString& text, int start);

} // namespace SentText
