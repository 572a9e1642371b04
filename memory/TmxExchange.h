#pragma once

#include "files/Failure.h"

#include <QString>
#include <QVector>

#include <atomic>
#include <functional>

class QIODevice;
class TranslationMemory;

// The translation memory's exchange with CAT tools through TMX files: one language pair out,
// the units of a file in. Both block for as long as they take (run them off the GUI thread),
// report progress and end soon after the cancel flag is set. What they did is told in words by
// TmxReport.
namespace TmxExchange {

// Called now and then with the work done of the whole (entries, or bytes of the file).
using Progress = std::function<void(qint64 done, qint64 total)>;

struct Exported {
    bool ok = false;
    QVector<Failure> why; // why not, when !ok and not cancelled
    QString source;       // the source language's service code
    QString target;       // the target's service code
    int written = 0;      // units in the file
    int unknown = 0;      // entries of the target whose source language is not known
    int otherSource = 0;  // entries of the target from another source language
    int notXml = 0;       // entries holding a character XML cannot carry
    bool cancelled = false;
};

// Writes the entries filed under service for target whose source language is source (empty:
// the one most entries of the target have) to path, through a QSaveFile: a failure or a stop
// leaves whatever was at path as it was.
Exported exportFile(TranslationMemory& memory, const QString& service, const QString& target,
                    const QString& source, const QString& path, const Progress& progress = {},
                    const std::atomic_bool* cancel = nullptr);
// The same to a device open for writing.
Exported exportTo(TranslationMemory& memory, const QString& service, const QString& target,
                  const QString& source, QIODevice* device, const Progress& progress = {},
                  const std::atomic_bool* cancel = nullptr);

struct Imported {
    bool ok = false;
    QVector<Failure> why; // why not, when !ok and not cancelled: nothing was stored
    bool cancelled = false;
    int added = 0;     // entries new to the memory
    int replaced = 0;  // entries that replaced another translation (only when asked to)
    int same = 0;      // already in the memory as they are
    int conflicts = 0; // another translation in the memory, left as it was
    int skipped = 0;   // units without a source and a target of the window (not blank)
};

// Stores the units of the TMX file at path, each target of the window it holds under the
// sent text of its source, filed under service and marked as imported, all in one
// transaction: a refused or broken file, a failure or a stop stores nothing. An entry that
// would replace another translation is left as it was (and counted) unless replace is set.
Imported importFile(TranslationMemory& memory, const QString& service, const QString& path,
                    bool replace, const Progress& progress = {},
                    const std::atomic_bool* cancel = nullptr);
Imported importFrom(TranslationMemory& memory, const QString& service, QIODevice* device,
                    bool replace, const Progress& progress = {},
                    const std::atomic_bool* cancel = nullptr);

} // namespace TmxExchange
