#include "memory/TmxExchange.h"

#include "files/RegularFile.h"
#include "files/WriteError.h"
#include "memory/LanguageTags.h"
#include "memory/TmxReader.h"
#include "memory/TmxWriter.h"
#include "memory/TranslationMemory.h"
#include "service/SentText.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Progress is told about this often: often enough for a bar, rarely enough to cost nothing.
constexpr int progressEvery = 2000;

bool stopped(const std::atomic_bool* cancel) {
    return cancel && cancel->load();
}

// Why the memory cannot be used, from its notices.
QString unusable(TranslationMemory& memory) {
    const QStringList notices = memory.takeNotices();
    return notices.isEmpty() ? QCoreApplication::translate("TmxExchange", "无法使用翻译记忆")
                             : notices.join(QLatin1Char(' '));
}

} // namespace

namespace TmxExchange {

QString Exported::line(const QString& path) const {
    if (!ok)
        return cancelled ? QCoreApplication::translate("TmxExchange", "导出已停止，没有写入文件。")
                         : QCoreApplication::translate("TmxExchange", "无法导出 TMX 文件 %1：%2")
                               .arg(native(path), error);
    QString line =
        QCoreApplication::translate(
            "TmxExchange", "已将 %1 条翻译记忆（%2 → %3）导出到 %4；源语言不明而未导出的 %5 条")
            .arg(written)
            .arg(LanguageTags::tagOf(source), LanguageTags::tagOf(target), native(path))
            .arg(unknown);
    if (otherSource > 0)
        line += QCoreApplication::translate("TmxExchange", "，其他源语言的 %1 条").arg(otherSource);
    if (notXml > 0)
        line += QCoreApplication::translate("TmxExchange", "，含有 XML 不允许的字符的 %1 条")
                    .arg(notXml);
    return line + QCoreApplication::translate("TmxExchange", "。");
}

Exported exportTo(TranslationMemory& memory, const QString& service, const QString& target,
                  const QString& source, QIODevice* device, const Progress& progress,
                  const std::atomic_bool* cancel) {
    Exported result;
    result.target = target;
    if (!memory.isOpen() && !memory.open()) {
        result.error = unusable(memory);
        return result;
    }
    // The pair: the one asked for, else the source language most of the target's entries have.
    qint64 total = 0;
    int most = 0;
    result.source = source;
    for (const TranslationMemory::PairCount& pair : memory.pairs(service)) {
        if (pair.target != target)
            continue;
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
        result.error =
            source.isEmpty()
                ? QCoreApplication::translate("TmxExchange",
                                              "翻译记忆中没有源语言可知、译为 %1 的条目")
                      .arg(target)
                : QCoreApplication::translate("TmxExchange", "不认识的源语言代码 %1").arg(source);
        return result;
    }
    TmxWriter writer(device);
    if (!writer.begin(LanguageTags::tagOf(result.source), LanguageTags::tagOf(target))) {
        result.error = writer.errorString();
        return result;
    }
    qint64 seen = 0;
    bool failed = false;
    const bool read = memory.forEach(service, target, [&](const TranslationMemory::Entry& e) {
        if (++seen % progressEvery == 0) {
            if (stopped(cancel))
                return false;
            if (progress)
                progress(seen, total);
        }
        if (e.language != result.source) {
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
            ++result.notXml;
            return true;
        case TmxWriter::Written::Failed:
            failed = true;
            return false;
        }
        return true;
    });
    if (stopped(cancel)) {
        result.cancelled = true;
        return result;
    }
    if (failed || !writer.end()) {
        result.error = writer.errorString();
        return result;
    }
    if (!read) {
        result.error = unusable(memory);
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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        Exported result;
        result.target = target;
        result.error = WriteError::of(file, path);
        return result;
    }
    Exported result = exportTo(memory, service, target, source, &file, progress, cancel);
    // Without a commit nothing replaces what was at path.
    if (!result.ok)
        return result;
    if (!file.commit()) {
        result.ok = false;
        result.error = WriteError::of(file, path);
    }
    return result;
}

QString Imported::line(const QString& path) const {
    if (!ok)
        return cancelled
                   ? QCoreApplication::translate("TmxExchange", "导入已停止，翻译记忆保持原样。")
                   : QCoreApplication::translate("TmxExchange",
                                                 "无法导入 TMX 文件 %1（翻译记忆保持原样）：%2")
                         .arg(native(path), error);
    QString line = QCoreApplication::translate("TmxExchange", "已从 %1 导入 %2 条新译文")
                       .arg(native(path))
                       .arg(added);
    if (replaced > 0)
        line += QCoreApplication::translate("TmxExchange", "，替换 %1 条").arg(replaced);
    line += QCoreApplication::translate("TmxExchange",
                                        "；%1 条与记忆中的译文不同，保持原样；%2 条已在记忆中；%3 "
                                        "个单元没有可用的语言，已跳过。")
                .arg(conflicts)
                .arg(same)
                .arg(skipped);
    return line;
}

Imported importFrom(TranslationMemory& memory, const QString& service, QIODevice* device,
                    bool replace, const Progress& progress, const std::atomic_bool* cancel) {
    Imported result;
    if (!memory.isOpen() && !memory.open()) {
        result.error = unusable(memory);
        return result;
    }
    if (!memory.begin(cancel)) {
        result.cancelled = stopped(cancel);
        result.error = result.cancelled ? QString() : unusable(memory);
        return result;
    }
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
        if (std::any_of(unit.variants.begin(), unit.variants.end(), tooLong)) {
            ++result.skipped;
            return true;
        }
        const TmxReader::Variant* source = &unit.variants.first();
        if (unit.sourceTag.compare(QLatin1String("*all*"), Qt::CaseInsensitive) != 0) {
            for (const TmxReader::Variant& v : unit.variants) {
                if (v.tag.compare(unit.sourceTag, Qt::CaseInsensitive) == 0) {
                    source = &v;
                    break;
                }
            }
        }
        const QString from = LanguageTags::codeOf(source->tag);
        const QString text = SentText::of(source->text);
        bool any = false;
        for (const TmxReader::Variant& v : unit.variants) {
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
                failed = true;
                return false;
            }
        }
        if (!any)
            ++result.skipped;
        return true;
    });
    if (!read || failed) {
        memory.rollback();
        result.cancelled = !failed && reader.cancelled();
        result.error = failed ? unusable(memory) : reader.errorString();
        return result;
    }
    if (!memory.commit()) {
        result.error = unusable(memory);
        return result;
    }
    if (progress)
        progress(size, size);
    result.ok = true;
    return result;
}

Imported importFile(TranslationMemory& memory, const QString& service, const QString& path,
                    bool replace, const Progress& progress, const std::atomic_bool* cancel) {
    QFile file;
    QString reason;
    switch (RegularFile::openForReading(file, path, &reason)) {
    case RegularFile::Opened::Yes:
        return importFrom(memory, service, &file, replace, progress, cancel);
    case RegularFile::Opened::Missing:
        reason = QCoreApplication::translate("TmxExchange", "文件不存在");
        break;
    case RegularFile::Opened::Folder:
        reason = QCoreApplication::translate("TmxExchange", "这是一个文件夹");
        break;
    case RegularFile::Opened::NotRegular:
        reason = QCoreApplication::translate("TmxExchange", "不是普通文件");
        break;
    case RegularFile::Opened::ForeignLink:
    case RegularFile::Opened::Foreign:
        reason = QCoreApplication::translate("TmxExchange", "文件不属于当前用户");
        break;
    case RegularFile::Opened::Failed:
        break;
    }
    Imported result;
    result.error = reason;
    return result;
}

} // namespace TmxExchange
