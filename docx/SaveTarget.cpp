#include "docx/SaveTarget.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

QString nativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The longest file name the folder's file system takes, in bytes.
int maxNameBytes(const QString& folder) {
#ifdef Q_OS_UNIX
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    if (limit > 0)
        return int(qMin<long>(limit, 4096));
#else
    Q_UNUSED(folder)
#endif
    return 255;
}

std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

bool sameFile(const QString& a, const QString& b) {
    std::error_code error;
    return std::filesystem::equivalent(fsPath(a), fsPath(b), error) && !error;
}

// Write-protected as a word processor sees it: not writable for this user, or with no write
// permission for anyone (which would not stop an administrator's rename).
bool isWriteProtected(const QFileInfo& file) {
    const QFile::Permissions anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    return !file.isWritable() || !(file.permissions() & anyWrite);
}

// Names of the temporary files a save writes: QSaveFile's "<name>.XXXXXX" beside
// "translated-<name>", and ".translated-<name>.<12 hex>.tmp" of earlier versions.
const QRegularExpression& leftoverName() {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(translated-.+\.[A-Za-z0-9]{6}|\.translated-.+\.[0-9a-f]{12}\.tmp)$)"));
    return pattern;
}

// A package whose save was cut short: empty, or a zip's first local header without the
// end record that the save writes last. A complete zip under such a name is someone's file.
bool isPartialPackage(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
    if (head.isEmpty())
        return true;
    if (head != QByteArray("PK\x03\x04", 4))
        return false;
    // The end record is 22 bytes plus a comment of up to 64 KiB.
    const qint64 tail = qMin<qint64>(file.size(), 22 + 65535);
    return file.seek(file.size() - tail) && !file.read(tail).contains("PK\x05\x06");
}

// Empty when a copy can be written at path, otherwise the reason.
QString problem(const QString& path, const QString& sourcePath) {
    const QFileInfo target(path);
    const QFileInfo folder(target.absolutePath());
    if (!folder.isDir())
        return QCoreApplication::translate("SaveTarget", "目标文件夹不存在：%1")
            .arg(nativePath(folder.filePath()));
    if (target.isDir())
        return QCoreApplication::translate("SaveTarget", "目标路径是文件夹：%1")
            .arg(nativePath(path));
    if (target.exists() && !target.isFile())
        return QCoreApplication::translate("SaveTarget", "目标路径不是普通文件：%1")
            .arg(nativePath(path));

    const int nameBytes = QFile::encodeName(target.fileName()).size();
    const int limit = maxNameBytes(folder.absoluteFilePath());
    if (nameBytes + SaveTarget::temporaryNameExtraBytes > limit)
        return QCoreApplication::translate("SaveTarget",
                                           "文件名过长（%1 字节，此文件夹最多允许 %2 字节）：%3")
            .arg(nameBytes)
            .arg(limit - SaveTarget::temporaryNameExtraBytes)
            .arg(target.fileName());

    if (!sourcePath.isEmpty() && sameFile(path, sourcePath))
        return QCoreApplication::translate("SaveTarget",
                                           "所选文档与译文 %1 是同一个文件，保存会覆盖原文")
            .arg(nativePath(path));
    if (target.exists() && isWriteProtected(target))
        return QCoreApplication::translate("SaveTarget",
                                           "已有的译文 %1 是只读（写保护）文件，不会覆盖它；"
                                           "请先删除它或取消只读")
            .arg(nativePath(path));
    if (!folder.isWritable())
        return QCoreApplication::translate("SaveTarget", "目标文件夹 %1 不可写：没有写入权限")
            .arg(nativePath(folder.absoluteFilePath()));
    return {};
}

} // namespace

bool SaveTarget::check(const QString& path, const QString& sourcePath, QString* error) {
    const QString reason = problem(path, sourcePath);
    if (error)
        *error = reason;
    return reason.isEmpty();
}

int SaveTarget::removeLeftovers(const QString& folder) {
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-leftoverAgeSeconds);
    int removed = 0;
    const QFileInfoList candidates =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& file : candidates) {
        if (!leftoverName().match(file.fileName()).hasMatch() ||
            file.lastModified().toUTC() > before || !isPartialPackage(file.filePath()))
            continue;
        removed += QFile::remove(file.filePath()) ? 1 : 0;
    }
    return removed;
}
