#include "job/CopyLock.h"

#include "files/PrivateFolder.h"
#include "files/WriteError.h"
#include "job/FailureText.h"
#include "service/ServiceSettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// The runtime folder ($XDG_RUNTIME_DIR) lives as long as the user's session, on a local file
// system. Without one, Qt would fall back to a folder in the shared temporary folder, which a
// neighbour can take first; the user's own cache folder does the job, and only where that
// fails a private folder in the temporary folder. Every run of the user's picks the same one.
QString lockFolder() {
    const QString subfolder = QStringLiteral("docx-translator");
    // Set, but no folder: Qt would fall back to the shared temporary folder.
    if (QFileInfo(qEnvironmentVariable("XDG_RUNTIME_DIR")).isDir()) {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
            const QString folder = QDir(runtime).filePath(subfolder);
            if (PrivateFolder::prepare(folder))
                return folder;
        }
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty()) {
        const QString folder =
            QDir(cache).filePath(QLatin1String(ServiceSettings::organization) + QLatin1Char('/') +
                                 subfolder + QStringLiteral("/locks"));
        if (PrivateFolder::prepare(folder))
            return folder;
    }
    const QString fallback =
        QDir(QDir::tempPath()).filePath(subfolder + QStringLiteral("-locks-%1").arg(::geteuid()));
    return PrivateFolder::prepare(fallback) ? fallback : QString();
}
#endif

// The copy's full path as the file system names it: the folder with its links resolved, so
// that two ways of writing the same folder give the same lock.
QByteArray copyKey(const QString& copyPath) {
    const QFileInfo copy(copyPath);
    QString folder = QDir(copy.absolutePath()).canonicalPath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(copy.absolutePath());
    return QFile::encodeName(QDir(folder).filePath(copy.fileName()));
}

} // namespace

CopyLock::~CopyLock() {
    release();
}

QString CopyLock::lockFileFor(const QString& copyPath) {
#ifdef Q_OS_UNIX
    const QString folder = lockFolder();
    if (folder.isEmpty())
        return {};
    const QByteArray digest =
        QCryptographicHash::hash(copyKey(copyPath), QCryptographicHash::Sha256).toHex();
    return QDir(folder).filePath(QStringLiteral("copy-%1.lock").arg(QString::fromLatin1(digest)));
#else
    Q_UNUSED(copyPath)
    return {};
#endif
}

Result CopyLock::acquire(const QString& copyPath) {
    release();
#ifdef Q_OS_UNIX
    // The run goes on, but the user learns that a second window could write the same copy.
    auto unguarded = [this, &copyPath](Failure why) {
        m_unguarded = FailureText::of(
            Failure(Failure::Kind::CopyUnguarded, {copyPath}).because(std::move(why)));
        return Result();
    };
    const QString file = lockFileFor(copyPath);
    if (file.isEmpty())
        return unguarded(Failure(Failure::Kind::NoLockFolder));
    const int fd = ::open(QFile::encodeName(file).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return unguarded(WriteError::failureFromErrno(errno));
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int lockError = errno;
        ::close(fd);
        if (lockError != EWOULDBLOCK)
            return unguarded(WriteError::failureFromErrno(lockError));
        return Failure(Failure::Kind::CopyBusy, {copyPath});
    }
    m_fd = fd;
    const QByteArray holder = QByteArray::number(qint64(::getpid())) + ' ' +
                              QSysInfo::machineHostName().toUtf8() + ' ' + copyKey(copyPath) + '\n';
    // Only for a person who looks: the lock holds without it.
    const bool noted = ::ftruncate(fd, 0) == 0 &&
                       ::pwrite(fd, holder.constData(), size_t(holder.size()), 0) == holder.size();
    Q_UNUSED(noted)
    return {};
#else
    Q_UNUSED(copyPath)
    return {};
#endif
}

void CopyLock::release() {
    m_unguarded.clear();
#ifdef Q_OS_UNIX
    if (m_fd < 0)
        return;
    // The file stays: removing it could let a third run lock a new file at the same name
    // while a second one waits on this one.
    const bool cleared = ::ftruncate(m_fd, 0) == 0;
    Q_UNUSED(cleared)
    ::close(m_fd); // ends the lock
    m_fd = -1;
#endif
}
