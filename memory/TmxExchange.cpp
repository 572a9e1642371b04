/*
 * Moves translations between the local memory and TMX files. Export picks one source language,
 * walks the target's entries and hands the matching ones to a TmxWriter; import lets a TmxReader
 * call back for each unit and merges the resulting pairs inside one transaction. The file variants
 * wrap the device variants: an exported file replaces the old one after complete success, and an
 * import that fails or is cancelled while reading is rolled back. Results carry counts beside ok,
 * cancelled and why, so callers look at those before trusting the counts.
 */
#include "memory/TmxExchange.h"

#include "files/RegularFile.h"
#include "files/WriteError.h"
#include "memory/LanguageTags.h"
#include "memory/TmxReader.h"
#include "memory/TmxWriter.h"
#include "memory/TranslationMemory.h"
#include "service/SentText.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace {

using Kind = Failure::Kind;

// Progress is told about this often: often enough for a bar, rarely enough to cost nothing.
constexpr int progressEvery = 2000;

// A null flag means the caller offers no way to cancel.
bool stopped(const std::atomic_bool* cancel) {
    return cancel && cancel->load();
}

// Why the memory cannot be used, from its notices.
QVector<Failure> unusable(TranslationMemory& memory) {
    // The general failure stands in when the memory left no notice, so why is not empty for a
    // memory that could not be used.
    const QVector<Failure> notices = memory.takeNotices();
    return notices.isEmpty() ? QVector<Failure>{Failure(Kind::TmxMemoryUnusable)} : notices;
}

QVector<Failure> words(const QString& said) {
    return {Failure(Kind::TmxFileWords, {said})};
}

} // namespace

namespace TmxExchange {

Exported exportTo(TranslationMemory& memory, const QString& service, const QString& target,
                  const QString& source, QIODevice* device, const Progress& progress,
                  const std::atomic_bool* cancel) {
    Exported result;
    result.target = target;
    if (!memory.isOpen() && !memory.open()) {
        result.why = unusable(memory);
        return result;
    }
    // The pair: the one asked for, else the source language most of the target's entries have.
    qint64 total = 0;
    // Worked example with no source asked for: pairs of 300 German, 500 English and 20 entries in
    // a language without a tag give total 820, unknown 20 and English as the source. On a tie the
    // pair listed first stays, as the comparison is strict.
    int most = 0;
    result.source = source;
    for (const TranslationMemory::PairCount& pair : memory.pairs(service)) {
        if (pair.target != target)
            continue;
        // Counts every source language, because the walk below visits all of the target's entries
        // and measures its progress against this sum.
        total += pair.entries;
        const bool known = !LanguageTags::tagOf(pair.language).isEmpty();
        if (!known)
            result.unknown += pair.entries;
        else if (source.isEmpty() && pair.entries > most) {
            most = pair.entries;
            result.source = pair.language;
        }
    }
    if (result.source.isEmpty() || LanguageTags::tagOf(result.source).isEmpty()) {
        result.why = {source.isEmpty() ? Failure(Kind::TmxNoKnownSource, {target})
                                       : Failure(Kind::TmxUnknownSource, {source})};
        return result;
    }
    TmxWriter writer(device);
    if (!writer.begin(LanguageTags::tagOf(result.source), LanguageTags::tagOf(target))) {
        result.why = words(writer.errorString());
        return result;
    }
    qint64 seen = 0;
    bool failed = false;
    const bool read = memory.forEach(service, target, [&](const TranslationMemory::Entry& e) {
        // The flag is looked at on every 2000th entry, so entries 2000, 4000 and so on are where a
        // cancel can end the walk.
        if (++seen % progressEvery == 0) {
            if (stopped(cancel))
                return false;
            if (progress)
                progress(seen, total);
        }
        if (e.language != result.source) {
            // Entries whose language has no tag are left out of this count, as the loop over the
            // pairs already put them in unknown.
            if (!LanguageTags::tagOf(e.language).isEmpty())
                ++result.otherSource;
            return true;
        }
        TmxWriter::Unit unit;
        unit.source = e.key.text;
        unit.target = e.translation;
        unit.created = e.stored;
        unit.lastUsed = e.used;
        unit.machine = e.origin == TranslationMemory::Origin::Machine;
        switch (writer.write(unit)) {
        case TmxWriter::Written::Yes:
            ++result.written;
            return true;
        case TmxWriter::Written::NotXml:
            // Text that XML cannot hold costs just this entry; the walk goes on.
            ++result.notXml;
            return true;
        case TmxWriter::Written::Failed:
            // Tells a writer's failure from the memory's own, since forEach() may return false for
            // either.
            failed = true;
            return false;
        }
        return true;
    });
    // Checked before the other outcomes, because a cancelled walk also makes read false and would
    // otherwise pass for a failing memory. It also catches a cancel in a walk of fewer than 2000
    // entries.
    if (stopped(cancel)) {
        result.cancelled = true;
        return result;
    }
    if (failed || !writer.end()) {
        result.why = words(writer.errorString());
        return result;
    }
    if (!read) {
        result.why = unusable(memory);
        return result;
    }
    if (progress)
        progress(total, total);
    result.ok = true;
    return result;
}

Exported exportFile(TranslationMemory& memory, const QString& service, const QString& target,
                    const QString& source, const QString& path, const Progress& progress,
                    const std::atomic_bool* cancel) {
    // QSaveFile writes to a temporary file and renames it on commit, so a cancelled or failed
    // export leaves the old file whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        Exported result;
        result.target = target;
        result.why = {WriteError::failureOf(file, path)};
        return result;
    }
    Exported result = exportTo(memory, service, target, source, &file, progress, cancel);
    // Without a commit nothing replaces what was at path.
    if (!result.ok)
        return result;
    if (!file.commit()) {
        result.ok = false;
        result.why = {WriteError::failureOf(file, path)};
    }
    return result;
}

Imported importFrom(TranslationMemory& memory, const QString& service, QIODevice* device,
                    bool replace, const Progress& progress, const std::atomic_bool* cancel) {
    Imported result;
    if (!memory.isOpen() && !memory.open()) {
        result.why = unusable(memory);
        return result;
    }
    // All merges share this transaction. A false return while the flag is set counts as a cancel,
    // not as a failure of the memory.
    if (!memory.begin(cancel)) {
        result.cancelled = stopped(cancel);
        if (!result.cancelled)
            result.why = unusable(memory);
        return result;
    }
    // A sequential device has no known size, so progress then gets 0 as its total.
    const qint64 size = device->isSequential() ? 0 : device->size();
    qint64 units = 0;
    bool failed = false;
    TmxReader reader;
    reader.setCancelFlag(cancel);
    const bool read = reader.read(device, [&](const TmxReader::Unit& unit) {
        if (++units % progressEvery == 0 && progress)
            progress(device->pos(), size);
        if (unit.variants.isEmpty()) {
            ++result.skipped;
            return true;
        }
        // The source: the variant in the unit's (or the header's) source language, else the
        // first one.
        const auto tooLong = [](const TmxReader::Variant& v) {
            return v.tooLong;
        };
        // One variant that is too long drops the whole unit, even if its other languages would
        // fit.
        if (std::any_of(unit.variants.begin(), unit.variants.end(), tooLong)) {
            ++result.skipped;
            return true;
        }
        const TmxReader::Variant* source = &unit.variants.first();
        // In TMX "*all*" lets any variant serve as the source, so there is no tag to search for
        // and the first variant stays.
        if (unit.sourceTag.compare(QLatin1String("*all*"), Qt::CaseInsensitive) != 0) {
            for (const TmxReader::Variant& v : unit.variants) {
                if (v.tag.compare(unit.sourceTag, Qt::CaseInsensitive) == 0) {
                    source = &v;
                    break;
                }
            }
        }
        const QString from = LanguageTags::codeOf(source->tag);
        // The key takes the text in the form SentText::of() gives it, while the translation below
        // is stored as the file has it.
        const QString text = SentText::of(source->text);
        // Skipped counts units, the other counters count pairs: a unit with English as source plus
        // German and French can add two entries, but adds at most one to skipped.
        bool any = false;
        for (const TmxReader::Variant& v : unit.variants) {
            // Two variants may map to the same code; to == from then keeps a language from being
            // stored as its own translation.
            const QString to = LanguageTags::codeOf(v.tag);
            // A target of white space alone would blank its source's paragraphs.
            if (&v == source || !LanguageTags::isTarget(to) || to == from || text.isEmpty() ||
                v.text.trimmed().isEmpty())
                continue;
            any = true;
            TranslationMemory::Entry entry({service, to, text}, v.text, from);
            entry.origin = TranslationMemory::Origin::Imported;
            switch (memory.merge(entry, replace)) {
            case TranslationMemory::Merged::Added:
                ++result.added;
                break;
            case TranslationMemory::Merged::Replaced:
                ++result.replaced;
                break;
            case TranslationMemory::Merged::Same:
                ++result.same;
                break;
            case TranslationMemory::Merged::Conflict:
                ++result.conflicts;
                break;
            case TranslationMemory::Merged::Failed:
                // Marks the memory as the cause before false stops the reader, so the code after
                // the read takes the reason from the memory and not from the reader.
                failed = true;
                return false;
            }
        }
        if (!any)
            ++result.skipped;
        return true;
    });
    if (!read || failed) {
        // Undoes the merges of all earlier units as well. The counters keep their values although
        // nothing was stored, so they describe the memory only when ok is set.
        memory.rollback();
        result.cancelled = !failed && reader.cancelled();
        result.why = failed ? unusable(memory) : words(reader.errorString());
        return result;
    }
    if (!memory.commit()) {
        result.why = unusable(memory);
        return result;
    }
    // Brings the bar to its end, also for files with fewer than 2000 units, which gave no progress
    // before.
    if (progress)
        progress(size, size);
    result.ok = true;
    return result;
}

Imported importFile(TranslationMemory& memory, const QString& service, const QString& path,
                    bool replace, const Progress& progress, const std::atomic_bool* cancel) {
    QFile file;
    // Opened before the memory is touched, so an unreadable path starts no transaction.
    if (const Result opened = RegularFile::openForReading(file, path); !opened) {
        Imported result;
        result.why = {opened.failure()};
        return result;
    }
    return importFrom(memory, service, &file, replace, progress, cancel);
}

} // namespace TmxExchange
