#pragma once

#include <QString>

// What is sent for a paragraph, and so the key under which the translation memory files its
// translation. One rule for the walk that counts, the batches that send and the memory that
// finds, so that no step can send or look up a text the others do not.
namespace SentText {

// A paragraph's text as it is sent: its lines (manual line breaks read as "\n"), each with a
// carriage return, U+2028, U+2029 and NEL made a space and Unicode white space (the
// ideographic space included) stripped at both ends, the empty ones left out, joined by "\n".
// Empty when that holds no letter of any script (digits, punctuation and symbols only): such a
// paragraph is neither sent nor written back.
QString of(const QString& paragraphText);

// Whether c is Chinese, Japanese or Korean (WordText::isCjk: one rule for what is sent and
// how a translation is placed), scripts whose text runs on without spaces between words.
bool isCjk(uint c);

// Whether two characters side by side belong to a script that separates its words with
// spaces: neither is white space nor CJK.
bool separatesWords(uint before, uint after);

// The code point that ends at text[end - 1], a surrogate pair taken whole.
uint codePointBefore(const QString& text, int end);
// The code point that starts at text[start], a surrogate pair taken whole.
uint codePointAt(const QString& text, int start);

} // namespace SentText
