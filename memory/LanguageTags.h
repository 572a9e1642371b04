#pragma once

#include <QString>

// The service's language codes ("zh", "jp", "kor", ...) and the standard tags (BCP 47) that
// TMX files and CAT tools use ("zh-CN", "ja", "ko", ...), and the source language a text's
// script names.
namespace LanguageTags {

// The standard tag of a service code: zh-CN, zh-TW, en, ja, ko, ru, lzh (文言文) for the
// seven targets, the usual tags for the other languages the service detects. Empty for a
// code it does not know.
QString tagOf(const QString& serviceCode);

// The service code of a standard tag, by its language and, for Chinese, its script or
// region (zh-Hant, zh-TW, zh-HK and zh-MO are traditional). Case does not matter, nor "_"
// for "-". Empty for a language the service does not know.
QString codeOf(const QString& tag);

// Whether code is one of the seven targets of the window.
bool isTarget(const QString& serviceCode);

// The source language a text's script names, where it names one: Han without kana "zh",
// kana (with or without Han) "jp", Hangul "kor", Cyrillic "ru". Latin letters, digits and
// punctuation do not count against them; a text of two of these scripts, or of none, names
// none (empty).
QString ofScript(const QString& text);

} // namespace LanguageTags
