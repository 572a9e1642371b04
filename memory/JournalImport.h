#pragma once

#include "memory/TranslationMemory.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// Brings the journals of translations that the previous version kept per document into the
// translation memory, once, and then removes their folder. Knows only as much of the old
// format as reading it takes: a header (the magic "DOCXTRJ\n", format version 1 as a
// little-endian u32, a 32-byte key), then entries, each a payload length (u32), the first 8
// bytes of the payload's MD5 and the payload: the sent text's length (u32), the sent text, the
// target code's length (u8), the code, and the translation. Numbers little-endian, texts UTF-8.
// A torn or damaged entry ends what is read of its journal.
class JournalImport {
public:
    // Where the previous version kept them: "journals" in the application's cache folder.
    static QString defaultFolder();

    // The entries of one journal's bytes, filed under service; none for another format.
    static QVector<TranslationMemory::Entry> read(const QByteArray& journal,
                                                  const QString& service);

    // Imports every journal in folder into memory, then removes the folder. Returns how many
    // entries were kept. A folder that is a link, someone else's or open to others is neither
    // read nor removed: entries planted there must not reach a copy. No folder: nothing to do.
    static int importInto(TranslationMemory& memory, const QString& folder, const QString& service);
    // Whether folder holds journals that importInto would read.
    static bool hasJournals(const QString& folder);
    // Removes the folder of the old journals without reading it (the memory is turned off).
    static void discard(const QString& folder);
};
