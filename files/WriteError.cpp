#include "files/WriteError.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>

namespace {

// Less than this left for an unprivileged user counts as full: a file system refuses a
// write once no block is free, and a few blocks of slack are never enough for a copy.
constexpr qint64 fullBelowBytes = 64 * 1024;

// The nearest existing folder at or above path: a file that failed to appear has none.
QString existingFolder(const QString& path) {
    QFileInfo info(path);
    QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder)
            break;
        folder = parent;
    }
    return folder;
}

} // namespace

Failure WriteError::failureFromErrno(int errnoValue) {
    if (errnoValue == ENOSPC || errnoValue == EDQUOT)
        return Failure(Failure::Kind::DiskFull);
    return Failure(Failure::Kind::SystemError, {QString::fromLocal8Bit(std::strerror(errnoValue))});
}

Failure WriteError::failureOf(const QFileDevice& file, const QString& pathOnSameDisk) {
    if (diskIsFull(pathOnSameDisk))
        return Failure(Failure::Kind::DiskFull);
    return Failure(Failure::Kind::SystemError, {file.errorString()});
}

bool WriteError::diskIsFull(const QString& path) {
    struct statvfs disk {};
    const QByteArray folder = QFile::encodeName(existingFolder(path));
    if (::statvfs(folder.constData(), &disk) != 0)
        return false;
    return qint64(disk.f_bavail) * qint64(disk.f_frsize) < fullBelowBytes;
}
