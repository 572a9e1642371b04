/*
 * Makes sure that a folder, or a file in it, is real, belongs to the effective user and is open to
 * nobody else, creating it where needed. prepare() and prepareFile() follow the same order: look
 * at the name with lstat, create it if it is missing and look again, refuse links, wrong types and
 * foreign owners, and only then tighten the mode through a descriptor matched to what was seen.
 * isUnwritableByOthers() only looks and changes nothing.
 */
#include "files/PrivateFolder.h"

#include "files/WriteError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = Failure::Kind;

// Makes the folder seen as st 0700, through a descriptor of that very folder.
bool makePrivate(const QByteArray& folder, const struct stat& st) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened {};
    // Device and inode together identify the folder: if another one has taken the name since the
    // lstat, its mode is left alone and the result is false.
    const bool made = ::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino &&
                      opened.st_dev == st.st_dev && ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return made;
}

// Closes its descriptor on every way out of the scope; a negative one, from a failed open, is left
// alone.
struct Fd {
    int fd = -1;
    explicit Fd(int f)
        : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

} // namespace

Result PrivateFolder::prepare(const QString& path) {
    const QByteArray folder = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(folder.constData(), &st) != 0) {
        // Only the last folder is made private from the start; those above are the user's.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // EEXIST is let through: whatever took the name meanwhile is judged by the checks below,
        // like a folder found at the start.
        if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
            return Failure(Kind::PrivateFolderUncreatable, {path})
                .because(WriteError::failureFromErrno(errno));
        if (::lstat(folder.constData(), &st) != 0)
            return Failure(Kind::PrivateFolderUncreatable, {path});
    }
    if (S_ISLNK(st.st_mode))
        return Failure(Kind::PrivateIsLink, {path});
    if (!S_ISDIR(st.st_mode))
        return Failure(Kind::PrivateNotFolder, {path});
    if (st.st_uid != ::geteuid())
        return Failure(Kind::PrivateFolderForeign, {path});
    // The mask takes in the set-id and sticky bits, so 02700 leads to makePrivate() just as 0755
    // does.
    if ((st.st_mode & 07777) != 0700 && !makePrivate(folder, st))
        return Failure(Kind::PrivateFolderNotPrivate, {path});
    return {};
}

Result PrivateFolder::prepareFile(const QString& path, bool create) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        if (errno != ENOENT)
            return Failure(Kind::PrivateFileUnreadable, {path})
                .because(WriteError::failureFromErrno(errno));
        if (!create)
            return {};
        // O_EXCL fails on a name that exists in any form, a link included, so this opens only a
        // file it has just made.
        const Fd fd(
            ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.fd < 0 && errno != EEXIST)
            return Failure(Kind::PrivateFileUncreatable, {path})
                .because(WriteError::failureFromErrno(errno));
        // Another process may have made it meanwhile: then it is checked as found.
        if (::lstat(name.constData(), &st) != 0)
            return Failure(Kind::PrivateFileUncreatable, {path});
    }
    // A second hard link is another name for the same file, perhaps outside this folder. Folders
    // are left out of the count, since theirs is normally above 1, and fall to the next check.
    if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1))
        return Failure(Kind::PrivateIsLink, {path});
    if (!S_ISREG(st.st_mode))
        return Failure(Kind::PrivateFileNotRegular, {path});
    if (st.st_uid != ::geteuid())
        return Failure(Kind::PrivateFileForeign, {path});
    if ((st.st_mode & 07777) != 0600) {
        // Non-blocking and not following: what is opened is the regular file just seen.
        const Fd fd(::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (fd.fd < 0 || ::fstat(fd.fd, &opened) != 0 || opened.st_ino != st.st_ino ||
            opened.st_dev != st.st_dev || ::fchmod(fd.fd, 0600) != 0)
            return Failure(Kind::PrivateFileNotPrivate, {path});
    }
    return {};
}

bool PrivateFolder::isUnwritableByOthers(const QString& path) {
    struct stat st {};
    // 022 is write access for group and others: 0755 passes, 0775 does not. A missing path gives
    // false.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}
