#include "files/RegularFile.h"

#include "files/WriteError.h"

#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using Kind = Failure::Kind;

#ifdef Q_OS_UNIX

namespace {

// A name changed between its check and its opening gets this many more looks.
constexpr int retriesAfterSwap = 2;

bool sameEntry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

Result RegularFile::openForReading(QFile& file, const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const auto named = [&path](Kind kind) {
        return Failure(kind, {path});
    };
    const auto failed = [](int error) {
        return Failure(Kind::SystemError, {qt_error_string(error)});
    };
    for (int attempt = 0;; ++attempt) {
        struct stat entry {};
        if (::lstat(name.constData(), &entry) != 0) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR)
                return named(Kind::NameMissing);
            return failed(error);
        }
        const bool link = S_ISLNK(entry.st_mode);
        // Someone else's link may point anywhere the user can read.
        if (link && entry.st_uid != ::geteuid())
            return named(Kind::NameForeignLink);
        // Checked before the opening as well, so that one the user may not read is still named
        // for its owner rather than for the permission.
        if (S_ISREG(entry.st_mode) && entry.st_uid != ::geteuid())
            return named(Kind::NameForeign);
        // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it is then refused.
        const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW);
        const int fd = ::open(name.constData(), flags);
        if (fd < 0) {
            const int error = errno;
            // A link appeared after the check: look again.
            if (!link && error == ELOOP && attempt < retriesAfterSwap)
                continue;
            if (error == ENOENT || error == ENOTDIR)
                return named(Kind::NameMissing);
            return failed(error);
        }
        // The link followed must be the one checked, not another swapped in meanwhile.
        if (link) {
            struct stat again {};
            if (::lstat(name.constData(), &again) != 0 || !S_ISLNK(again.st_mode) ||
                !sameEntry(entry, again) || again.st_uid != entry.st_uid) {
                ::close(fd);
                if (attempt < retriesAfterSwap)
                    continue;
                return named(Kind::NameForeignLink);
            }
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            const bool folder = S_ISDIR(st.st_mode);
            ::close(fd);
            return named(folder ? Kind::NameIsFolder : Kind::NameNotRegular);
        }
        if (!link && st.st_uid != ::geteuid()) {
            ::close(fd);
            return named(Kind::NameForeign);
        }
        // Reads of a regular file never block, so the flag can stay.
        file.setFileName(path);
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return Failure(Kind::SystemError, {file.errorString()});
        }
        return {};
    }
}

QByteArray RegularFile::readOwn(const QString& path, qint64 maxBytes) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_nlink == 1 && (st.st_mode & 022) == 0 && st.st_size <= maxBytes) {
        QFile file;
        if (file.open(fd, QIODevice::ReadOnly))
            bytes = file.read(maxBytes);
    }
    ::close(fd);
    return bytes;
}

Result RegularFile::replace(const QString& path, const QByteArray& bytes) {
    const QByteArray name = QFile::encodeName(path);
    const auto named = [&path](Kind kind) {
        return Failure(kind, {path});
    };
    const auto failed = [](int error) {
        return WriteError::failureFromErrno(error);
    };
    struct stat old {};
    bool exists = true;
    if (::lstat(name.constData(), &old) != 0) {
        if (errno != ENOENT)
            return failed(errno);
        exists = false;
    }
    if (exists) {
        if (S_ISLNK(old.st_mode))
            return named(Kind::NameIsLink);
        if (S_ISDIR(old.st_mode))
            return named(Kind::NameIsFolder);
        if (!S_ISREG(old.st_mode))
            return named(Kind::NameNotRegular);
        if (old.st_uid != ::geteuid())
            return named(Kind::NameForeign);
        // A file the user may not write is not replaced behind its back.
        if (::faccessat(AT_FDCWD, name.constData(), W_OK, AT_EACCESS) != 0)
            return failed(errno);
    }

    // O_EXCL: the new name is a file of this call's own, never something planted there.
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = name + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return failed(errno);
    auto discard = [&](int error) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.constData());
        return failed(error);
    };
    if (exists && ::fchmod(fd, old.st_mode & 07777) != 0)
        return discard(errno);
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing has run out of room.
        if (n <= 0)
            return discard(n < 0 ? errno : ENOSPC);
        data += n;
        left -= n;
    }
    // The old file goes only once the new one is on the disk.
    if (::fsync(fd) != 0)
        return discard(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return discard(errno);
    // A link put at the name meanwhile stays; the rename would replace the link itself.
    struct stat now {};
    if (::lstat(name.constData(), &now) == 0 && S_ISLNK(now.st_mode)) {
        ::unlink(temporary.constData());
        return named(Kind::NameIsLink);
    }
    if (::rename(temporary.constData(), name.constData()) != 0)
        return discard(errno);
    return {};
}

#else

Result RegularFile::openForReading(QFile& file, const QString& path) {
    // Elsewhere the file system has no FIFOs; devices are not reachable by a plain name.
    const QFileInfo info(path);
    if (!info.exists())
        return Failure(Kind::NameMissing, {path});
    if (info.isDir())
        return Failure(Kind::NameIsFolder, {path});
    if (!info.isFile())
        return Failure(Kind::NameNotRegular, {path});
    file.setFileName(path);
    if (file.open(QIODevice::ReadOnly))
        return {};
    return Failure(Kind::SystemError, {file.errorString()});
}

QByteArray RegularFile::readOwn(const QString& path, qint64 maxBytes) {
    const QFileInfo info(path);
    QFile file(path);
    if (!info.isFile() || info.isSymLink() || info.size() > maxBytes ||
        !file.open(QIODevice::ReadOnly))
        return {};
    return file.read(maxBytes);
}

Result RegularFile::replace(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    if (info.isSymLink())
        return Failure(Kind::NameIsLink, {path});
    if (info.isDir())
        return Failure(Kind::NameIsFolder, {path});
    if (info.exists() && !info.isFile())
        return Failure(Kind::NameNotRegular, {path});
    QSaveFile file(path);
    // Without a commit the temporary file is discarded and the old file stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return WriteError::failureOf(file, path);
    return {};
}

#endif
