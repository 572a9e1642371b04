#include "ui/RegularFile.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

RegularFile::Opened RegularFile::openForReading(QFile& file, const QString& path, QString* reason) {
#ifdef Q_OS_UNIX
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it is then refused.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return Opened::Missing;
        if (reason)
            *reason = qt_error_string(error);
        return Opened::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        return folder ? Opened::Folder : Opened::NotRegular;
    }
    // Reads of a regular file never block, so the flag can stay.
    file.setFileName(path);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (reason)
            *reason = file.errorString();
        ::close(fd);
        return Opened::Failed;
    }
    return Opened::Yes;
#else
    // Elsewhere the file system has no FIFOs; devices are not reachable by a plain name.
    const QFileInfo info(path);
    if (!info.exists())
        return Opened::Missing;
    if (info.isDir())
        return Opened::Folder;
    if (!info.isFile())
        return Opened::NotRegular;
    file.setFileName(path);
    if (file.open(QIODevice::ReadOnly))
        return Opened::Yes;
    if (reason)
        *reason = file.errorString();
    return Opened::Failed;
#endif
}
