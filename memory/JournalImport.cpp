/*
 * Moves translations from a folder of framed journal files into the translation memory, then
 * removes the folder. The importing call lists the journals, parses each into entries filed under
 * the given service address, and stores them all in one batch. Parsing stops at the first frame
 * that fails a check and keeps the entries before it. The folder is deleted only after the store
 * step reports no failure, so a failed import can be repeated.
 */
#include "memory/JournalImport.h"

#include "files/PrivateFolder.h"
#include "files/RegularFile.h"
#include "memory/LanguageTags.h"
#include "service/ServiceSettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray magic = QByteArrayLiteral("DOCXTRJ\n");
constexpr quint32 formatVersion = 1;
// Magic, version and 32 further bytes that the reader skips without checking.
constexpr int headerSize = 8 + 4 + 32;
// A little-endian payload length, then the first 8 bytes of the payload's MD5.
constexpr int frameSize = 4 + 8;
// The previous version refused anything larger as damage.
constexpr quint32 maxPayload = 64u * 1024 * 1024;
constexpr qint64 maxJournalBytes = qint64(256) * 1024 * 1024;

quint32 readU32(const char* at) {
    return qFromLittleEndian<quint32>(at);
}

// A folder that others can write to yields no names, so it looks the same as one without journals.
QStringList journalNames(const QString& folder) {
    if (!PrivateFolder::isUnwritableByOthers(folder))
        return {};
    return QDir(folder).entryList({QStringLiteral("*.journal")}, QDir::Files | QDir::Hidden);
}

} // namespace

QString JournalImport::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QLatin1Char('/') + QLatin1String(ServiceSettings::organization) + QLatin1Char('/') +
           QLatin1String(ServiceSettings::application) + QStringLiteral("/journals");
}

QVector<TranslationMemory::Entry> JournalImport::read(const QByteArray& data,
                                                      const QString& service) {
    QVector<TranslationMemory::Entry> entries;
    if (data.size() < headerSize || !data.startsWith(magic) ||
        readU32(data.constData() + magic.size()) != formatVersion)
        return entries;
    const char* const begin = data.constData();
    const int size = data.size();
    for (int pos = headerSize; size - pos >= frameSize;) {
        const quint32 length = readU32(begin + pos);
        // The loop condition keeps the remaining size from going negative before the cast, and the
        // minimum of 5 keeps length - 5 below from wrapping around.
        if (length > maxPayload || length < 5 || quint32(size - pos - frameSize) < length)
            break;
        const char* payload = begin + pos + frameSize;
        const QByteArray sum =
            QCryptographicHash::hash(QByteArray::fromRawData(payload, int(length)),
                                     QCryptographicHash::Md5)
                .left(8);
        if (sum != QByteArray::fromRawData(begin + pos + 4, 8))
            break;
        const quint32 sourceSize = readU32(payload);
        // Must precede the read of the code size, which lies right after the source text.
        if (sourceSize > length - 5)
            break;
        const quint32 codeSize = quint8(payload[4 + sourceSize]);
        if (sourceSize + 5 + codeSize > length)
            break;
        // The translation has no stored size and takes the rest: with a 5-byte source, a 2-byte
        // code and length 18, it starts at 12 and has 6 bytes, and pos moves on by 12 + 18 = 30.
        const int translationAt = int(5 + sourceSize + codeSize);
        TranslationMemory::Entry entry;
        entry.key = {service, QString::fromUtf8(payload + 5 + sourceSize, int(codeSize)),
                     QString::fromUtf8(payload + 4, int(sourceSize))};
        entry.translation = QString::fromUtf8(payload + translationAt, int(length) - translationAt);
        // The old journals did not keep the source language: what the script names, if any.
        entry.language = LanguageTags::ofScript(entry.key.text);
        entries.append(entry);
        pos += frameSize + int(length);
    }
    return entries;
}

bool JournalImport::hasJournals(const QString& folder) {
    return !journalNames(folder).isEmpty();
}

int JournalImport::importInto(TranslationMemory& memory, const QString& folder,
                              const QString& service) {
    // Repeated here although journalNames checks too: its empty list alone would not stop the
    // removal below.
    if (!PrivateFolder::isUnwritableByOthers(folder))
        return 0;
    const QStringList names = journalNames(folder);
    QVector<TranslationMemory::Entry> entries;
    for (const QString& name : names)
        entries +=
            read(RegularFile::readOwn(QDir(folder).filePath(name), maxJournalBytes), service);
    const int kept = entries.isEmpty() ? 0 : memory.storeAll(entries);
    // Left for a later start when the memory could not take them.
    if (kept < 0)
        return 0;
    QDir(folder).removeRecursively();
    return kept;
}

void JournalImport::discard(const QString& folder) {
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test and its target stays untouched.
    struct stat st {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == ::geteuid())
        QDir(folder).removeRecursively();
}
