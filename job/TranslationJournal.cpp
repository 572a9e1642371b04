#include "job/TranslationJournal.h"

#include "service/ServiceSettings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// File layout: header = magic, format version (u32), key digest (32 bytes); then entries, each
// payload length (u32), the first 8 bytes of the payload's MD5, and the payload =
// sent-text length (u32), sent text, code length (u8), target code, translation. Numbers are
// little-endian, texts UTF-8.
const QByteArray magic = QByteArrayLiteral("DOCXTRJ\n");
constexpr quint32 formatVersion = 1;
constexpr int keySize = 32;
constexpr int headerSize = 8 + 4 + keySize;
constexpr int frameSize = 4 + 8;
// Far above any paragraph the service accepts; a larger length can only be damage.
constexpr quint32 maxPayload = 64u * 1024 * 1024;

constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions ownerOnlyFolder = ownerOnlyFile | QFileDevice::ExeOwner;
// Qt reports the current user's rights as well; they are the owner's for our own files.
constexpr QFileDevice::Permissions userBits =
    QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser;

void appendU32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

quint32 readU32(const char* at) {
    return qFromLittleEndian<quint32>(at);
}

QByteArray checksum(const char* data, int size) {
    return QCryptographicHash::hash(QByteArray::fromRawData(data, size), QCryptographicHash::Md5)
        .left(8);
}

QByteArray header(const QByteArray& key) {
    QByteArray out = magic;
    appendU32(out, formatVersion);
    out += key;
    return out;
}

QString lockPathOf(const QString& journalPath) {
    return journalPath + QStringLiteral(".lock");
}

// A lock that is never taken over from a live holder, however long its run lasts; one left by
// a process that died is recognised by its process id and taken over.
std::unique_ptr<QLockFile> makeLock(const QString& journalPath) {
    auto lock = std::make_unique<QLockFile>(lockPathOf(journalPath));
    lock->setStaleLockTime(0);
    return lock;
}

} // namespace

TranslationJournal::TranslationJournal(QString folder)
    : m_folder(std::move(folder)) {}

TranslationJournal::~TranslationJournal() {
    close();
}

QString TranslationJournal::defaultFolder() {
    // The application's own cache folder, whatever name the running executable has.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QLatin1Char('/') + QLatin1String(ServiceSettings::organization) + QLatin1Char('/') +
           QLatin1String(ServiceSettings::application) + QStringLiteral("/journals");
}

QByteArray TranslationJournal::encodeEntry(const QString& sentText, const QString& to,
                                           const QString& translation) {
    const QByteArray source = sentText.toUtf8();
    const QByteArray code = to.toUtf8().left(255);
    const QByteArray target = translation.toUtf8();
    QByteArray payload;
    payload.reserve(4 + source.size() + 1 + code.size() + target.size());
    appendU32(payload, quint32(source.size()));
    payload += source;
    payload += char(code.size());
    payload += code;
    payload += target;

    QByteArray entry;
    entry.reserve(frameSize + payload.size());
    appendU32(entry, quint32(payload.size()));
    entry += checksum(payload.constData(), payload.size());
    entry += payload;
    return entry;
}

TranslationJournal::Found TranslationJournal::open(const QByteArray& document, const QString& to,
                                                   const QString& workFolder,
                                                   const std::atomic_bool* stop) {
    close();
    m_earlier.clear();
    m_problem.clear();
    m_writable = false;
    m_appended = 0;
    m_to = to;

    // In slices, so that a stop is seen within milliseconds even for the largest package.
    constexpr int slice = 4 * 1024 * 1024;
    QCryptographicHash documentDigest(QCryptographicHash::Sha256);
    for (int at = 0; at < document.size(); at += slice) {
        if (stop && stop->load()) {
            m_problem = QCoreApplication::translate("TranslationJournal", "已停止");
            return Found::Unreadable;
        }
        documentDigest.addData(document.constData() + at, qMin(slice, document.size() - at));
    }
    QString folder = QFileInfo(workFolder).canonicalFilePath();
    if (folder.isEmpty())
        folder = QFileInfo(workFolder).absoluteFilePath();
    QCryptographicHash key(QCryptographicHash::Sha256);
    key.addData(QByteArrayLiteral("docx-translator journal\n"));
    key.addData(documentDigest.result());
    key.addData(QByteArrayLiteral("\n") + to.toUtf8() + QByteArrayLiteral("\n") + folder.toUtf8());
    m_key = key.result();
    m_path =
        QDir(m_folder).filePath(QString::fromLatin1(m_key.toHex()) + QStringLiteral(".journal"));

    const bool folderReady = prepareFolder();
    if (folderReady) {
        m_lock = makeLock(m_path);
        if (!m_lock->tryLock(0)) {
            if (m_lock->error() == QLockFile::LockFailedError) {
                m_lock.reset();
                return Found::Busy;
            }
            // No lock can be made here, so no other run can write either: read only.
            m_lock.reset();
            m_problem = QCoreApplication::translate("TranslationJournal", "无法创建锁文件 %1")
                            .arg(QDir::toNativeSeparators(lockPathOf(m_path)));
        } else {
            QFile::setPermissions(lockPathOf(m_path), ownerOnlyFile);
        }
    }

    m_file.setFileName(m_path);
    // Unbuffered: a write that failed leaves no bytes behind for a later flush to add.
    if (m_lock && m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        m_writable = true;
        m_file.setPermissions(ownerOnlyFile);
        // Marks the journal as used, for removeUnused().
        m_file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    } else {
        if (m_problem.isEmpty())
            m_problem = QCoreApplication::translate("TranslationJournal", "无法写入：%1")
                            .arg(m_file.errorString());
        if (!m_file.exists())
            return Found::Nothing;
        if (!m_file.open(QIODevice::ReadOnly)) {
            m_problem = QCoreApplication::translate("TranslationJournal", "无法读取：%1")
                            .arg(m_file.errorString());
            return Found::Unreadable;
        }
    }
    return load();
}

bool TranslationJournal::prepareFolder() {
    QDir dir(m_folder);
    if (!dir.mkpath(QStringLiteral("."))) {
        m_problem = QCoreApplication::translate("TranslationJournal", "无法创建文件夹 %1")
                        .arg(QDir::toNativeSeparators(m_folder));
        return false;
    }
    // Takes away what others may do, never adds to what the owner may.
    const QFileDevice::Permissions now = QFileInfo(m_folder).permissions();
    const bool othersMay = (now & ~(ownerOnlyFolder | userBits)) != 0;
    if (othersMay && !QFile::setPermissions(m_folder, now & ownerOnlyFolder)) {
        m_problem = QCoreApplication::translate("TranslationJournal", "无法限制文件夹 %1 的权限")
                        .arg(QDir::toNativeSeparators(m_folder));
        return false;
    }
    return true;
}

TranslationJournal::Found TranslationJournal::load() {
    const QByteArray data = m_file.readAll();
    if (m_file.error() != QFileDevice::NoError) {
        m_problem = QCoreApplication::translate("TranslationJournal", "无法读取：%1")
                        .arg(m_file.errorString());
        m_file.close();
        m_writable = false;
        return Found::Unreadable;
    }
    const QByteArray expectedHeader = header(m_key);
    if (data.size() < headerSize || !data.startsWith(expectedHeader)) {
        // A header torn by a crash right after creation is no earlier run worth mentioning.
        const bool torn = expectedHeader.startsWith(data);
        if (m_writable)
            startAfresh();
        return torn ? Found::Nothing : Found::OtherFormat;
    }

    const char* const begin = data.constData();
    const int size = data.size();
    const QByteArray code = m_to.toUtf8();
    int pos = headerSize;
    bool damaged = false;
    while (pos < size) {
        if (size - pos < frameSize) {
            damaged = true;
            break;
        }
        const quint32 length = readU32(begin + pos);
        if (length > maxPayload || length < 5 || quint32(size - pos - frameSize) < length) {
            damaged = true;
            break;
        }
        const char* payload = begin + pos + frameSize;
        if (checksum(payload, int(length)) != QByteArray::fromRawData(begin + pos + 4, 8)) {
            damaged = true;
            break;
        }
        const quint32 sourceSize = readU32(payload);
        if (sourceSize > length - 5) {
            damaged = true;
            break;
        }
        const int codeSize = quint8(payload[4 + sourceSize]);
        if (sourceSize + 5 + quint32(codeSize) > length ||
            QByteArray::fromRawData(payload + 5 + sourceSize, codeSize) != code) {
            damaged = true;
            break;
        }
        const int targetOffset = int(5 + sourceSize) + codeSize;
        m_earlier.insert(QString::fromUtf8(payload + 4, int(sourceSize)),
                         QString::fromUtf8(payload + targetOffset, int(length) - targetOffset));
        pos += frameSize + int(length);
    }

    if (damaged && m_writable && !m_file.resize(pos)) {
        // Appending behind the damage would make the new entries unreadable.
        fail(m_file.errorString());
    }
    m_file.seek(m_file.size());
    if (damaged)
        return Found::Damaged;
    return m_earlier.isEmpty() ? Found::Nothing : Found::Entries;
}

bool TranslationJournal::startAfresh() {
    const QByteArray fresh = header(m_key);
    if (!m_file.resize(0) || !m_file.seek(0) || m_file.write(fresh) != fresh.size() ||
        !m_file.flush()) {
        fail(m_file.errorString());
        return false;
    }
    return true;
}

const QString* TranslationJournal::find(const QString& sentText) const {
    const auto it = m_earlier.constFind(sentText);
    return it == m_earlier.constEnd() ? nullptr : &it.value();
}

bool TranslationJournal::append(const QString& sentText, const QString& translation) {
    if (!writable())
        return false;
    const QByteArray entry = encodeEntry(sentText, m_to, translation);
    if (m_file.write(entry) != entry.size() || !m_file.flush()) {
        fail(m_file.errorString());
        return false;
    }
#ifdef Q_OS_UNIX
    // Durable before the next request: a crash then costs at most the text in flight.
    if (::fdatasync(m_file.handle()) != 0) {
        fail(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
#endif
    ++m_appended;
    return true;
}

void TranslationJournal::fail(const QString& reason) {
    m_writable = false;
    m_problem = QCoreApplication::translate("TranslationJournal", "无法写入：%1").arg(reason);
}

void TranslationJournal::discard() {
    if (!m_lock || !m_lock->isLocked())
        return; // not ours to delete
    m_file.close();
    QFile::remove(m_path);
    m_writable = false;
    m_lock->unlock();
    m_lock.reset();
}

void TranslationJournal::close() {
    m_file.close();
    m_writable = false;
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
}

int TranslationJournal::removeUnused(const QString& folder, std::chrono::hours maxAge) {
    const QDateTime cutoff =
        QDateTime::currentDateTimeUtc().addSecs(-std::chrono::seconds(maxAge).count());
    int removed = 0;
    const QFileInfoList journals =
        QDir(folder).entryInfoList({QStringLiteral("*.journal")}, QDir::Files | QDir::Hidden);
    for (const QFileInfo& info : journals) {
        if (info.lastModified() >= cutoff)
            continue;
        const auto lock = makeLock(info.filePath());
        if (!lock->tryLock(0))
            continue; // in use by a run right now
        if (QFile::remove(info.filePath()))
            ++removed;
        lock->unlock();
    }
    return removed;
}
