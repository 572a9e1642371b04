#pragma once

#include <QLatin1String>

// The layout of the translation memory's file: its table and columns by name, for the memory
// itself and for whatever reads the file behind its back (tests, benchmarks).
namespace MemorySchema {

// The version the file carries in user_version; each version adds one step of migration.
inline constexpr int version = 2;

inline const QLatin1String table("entries");

namespace Column {
inline const QLatin1String key("key");                 // MemoryKey::digest()
inline const QLatin1String service("service");         // MemoryKey::service
inline const QLatin1String target("target");           // MemoryKey::target
inline const QLatin1String text("source");             // MemoryKey::text
inline const QLatin1String options("options");         // MemoryKey::options, since version 2
inline const QLatin1String translation("translation"); // what is written into the copy
inline const QLatin1String stored("stored");           // seconds since the epoch
inline const QLatin1String used("used");               // seconds since the epoch
// The source language's service code: the reply's "from", or what the text's script names;
// NULL when unknown. Since version 2.
inline const QLatin1String language("language");
// Where the translation came from (TranslationMemory::Origin). Since version 2.
inline const QLatin1String origin("origin");
} // namespace Column

} // namespace MemorySchema
