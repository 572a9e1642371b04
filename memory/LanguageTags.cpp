/*
 * Maps the service's language codes to standard tags and back through one table, and picks a
 * source language from the scripts found in a text. Both directions scan the table from the top.
 * Chinese is settled before the scan, because its script or region decides the code. An unknown
 * code or tag gives an empty string, and so does a mixture of scripts that points to no single
 * language.
 */
#include "memory/LanguageTags.h"

#include "service/Languages.h"

#include <QStringList>

#include <algorithm>
#include <array>

namespace {

struct Pair {
    const char* code;
    const char* tag;
};

// The service's codes and their standard tags: the seven targets first.
constexpr std::array<Pair, 28> pairs = {{
    {"zh", "zh-CN"},  {"en", "en"},   {"jp", "ja"},  {"wyw", "lzh"}, {"ru", "ru"}, {"kor", "ko"},
    {"cht", "zh-TW"}, {"yue", "yue"}, {"fra", "fr"}, {"spa", "es"},  {"th", "th"}, {"ara", "ar"},
    {"pt", "pt"},     {"de", "de"},   {"it", "it"},  {"el", "el"},   {"nl", "nl"}, {"pl", "pl"},
    {"bul", "bg"},    {"est", "et"},  {"dan", "da"}, {"fin", "fi"},  {"cs", "cs"}, {"rom", "ro"},
    {"slo", "sl"},    {"swe", "sv"},  {"hu", "hu"},  {"vie", "vi"},
}};

// Takes whole code points, not UTF-16 units: the third range lies above 0xFFFF, where a loop over
// QChar would meet surrogates instead.
bool isHan(uint c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x20000 && c <= 0x3134F) || (c >= 0xF900 && c <= 0xFAFF);
}

bool isKana(uint c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
           (c >= 0xFF66 && c <= 0xFF9F);
}

bool isHangul(uint c) {
    return (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) ||
           (c >= 0x3130 && c <= 0x318F);
}

bool isCyrillic(uint c) {
    return c >= 0x0400 && c <= 0x052F;
}

} // namespace

QString LanguageTags::tagOf(const QString& serviceCode) {
    for (const Pair& p : pairs)
        if (serviceCode == QLatin1String(p.code))
            return QString::fromLatin1(p.tag);
    return {};
}

QString LanguageTags::codeOf(const QString& tag) {
    const QString t = tag.trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    const QStringList subtags = t.split(QLatin1Char('-'));
    const QString& language = subtags.first();
    // Cantonese also goes by its macrolanguage's tag and an extension.
    if (t == QLatin1String("zh-yue"))
        return QStringLiteral("yue");
    if (language == QLatin1String("zh")) {
        // The first subtag that decides wins: zh-Hans-HK gives zh at "hans", before "hk" is
        // reached. zh-CN decides nothing here and falls through to zh.
        for (int i = 1; i < subtags.size(); ++i) {
            const QString& s = subtags[i];
            if (s == QLatin1String("hant") || s == QLatin1String("tw") ||
                s == QLatin1String("hk") || s == QLatin1String("mo"))
                return QStringLiteral("cht");
            if (s == QLatin1String("hans"))
                return QStringLiteral("zh");
        }
        return QStringLiteral("zh");
    }
    // The language subtag alone is compared, so en-US gives en and ja-JP gives jp.
    for (const Pair& p : pairs)
        if (language == QLatin1String(p.tag))
            return QString::fromLatin1(p.code);
    return {};
}

bool LanguageTags::isTarget(const QString& serviceCode) {
    return std::any_of(DST.begin(), DST.end(),
                       [&](const char* code) { return serviceCode == QLatin1String(code); });
}

QString LanguageTags::ofScript(const QString& text) {
    bool han = false, kana = false, hangul = false, cyrillic = false;
    for (const uint c : text.toUcs4()) {
        han = han || isHan(c);
        kana = kana || isKana(c);
        hangul = hangul || isHangul(c);
        cyrillic = cyrillic || isCyrillic(c);
    }
    // The order of these tests matters: Japanese and Korean text may hold Han too, so Han is asked
    // last. Kana with Han gives jp, Hangul with Han gives kor, and Cyrillic with any of the others
    // gives nothing.
    if (cyrillic)
        return han || kana || hangul ? QString() : QStringLiteral("ru");
    if (hangul)
        return kana ? QString() : QStringLiteral("kor");
    if (kana)
        return QStringLiteral("jp");
    if (han)
        return QStringLiteral("zh");
    return {};
}
