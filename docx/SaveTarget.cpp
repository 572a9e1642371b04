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
    if (a.isEmpty() || b.isEmpty())
        return false;
    std::error_code error;
    return std::filesystem::equivalent(fsPath(a), fsPath(b), error) && !error;
}

// Write-protected as a word processor sees it: not writable for this user, or with no write
// permission for anyone (which would not stop an administrator's rename).
bool isWriteProtected(const QFileInfo& file) {
    const QFile::Permissions anyWrite = QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther;
    return !file.isWritable() || !(file.permissions() & anyWrite);
}

// QSaveFile's six random letters (Qt draws them from A-Z and a-z). Six letters in one of the
// cases people write words in ("backup", "RESCUE", "Repair") are taken for a person's name:
// Qt's draws look so in 3 of 64 names, which then stay as they are.
bool isRandomLetters(const QString& suffix) {
    static const QRegularExpression letters(QStringLiteral("^[A-Za-z]{6}$"));
    if (!letters.match(suffix).hasMatch())
        return false;
    const QString rest = suffix.mid(1);
    const bool wordCase = suffix == suffix.toLower() || suffix == suffix.toUpper() ||
                          (suffix.at(0).isUpper() && rest == rest.toLower());
    return !wordCase;
}

// Whether name is one this program gives a temporary file while it saves targetName:
// QSaveFile's "<target>.XXXXXX", or, of earlier versions, ".<target>.<12 hex>.tmp" and the
// libzip temporary ".<target>.<12 hex>.tmp.XXXXXX" written beside it.
bool isTemporaryNameOf(const QString& name, const QString& targetName) {
    if (name.size() == targetName.size() + 7 && name.startsWith(targetName) &&
        name.at(targetName.size()) == QLatin1Char('.'))
        return isRandomLetters(name.right(6));
    static const QString earlier =
        QStringLiteral(R"(^\.%1\.[0-9a-f]{12}\.tmp(\.[A-Za-z0-9]{6})?$)");
    return QRegularExpression(earlier.arg(QRegularExpression::escape(targetName)))
        .match(name)
        .hasMatch();
}

bool ownedByThisUser(const QFileInfo& file) {
#ifdef Q_OS_UNIX
    return file.ownerId() == uint(::geteuid());
#else
    Q_UNUSED(file)
    return true;
#endif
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

QString sameFileProblem(const QString& path) {
    return SaveTarget::tr("所选文档与译文 %1 是同一个文件，保存会覆盖原文").arg(nativePath(path));
}

// Empty when a copy can be written at path, otherwise the reason.
QString problem(const QString& path, const QString& sourcePath) {
    const QFileInfo target(path);
    const QFileInfo folder(target.absolutePath());
    if (!folder.isDir())
        return SaveTarget::tr("目标文件夹不存在：%1").arg(nativePath(folder.filePath()));
    // QSaveFile writes through a link: the file it points to would become the copy.
    if (target.isSymLink())
        return sameFile(path, sourcePath)
                   ? sameFileProblem(path)
                   : SaveTarget::tr("%1 是一个符号链接，不会写入它指向的文件；"
                                    "请先删除或移走这个链接")
                         .arg(nativePath(path));
    if (target.isDir())
        return SaveTarget::tr("目标路径是文件夹：%1").arg(nativePath(path));
    if (target.exists() && !target.isFile())
        return SaveTarget::tr("目标路径不是普通文件：%1").arg(nativePath(path));

    const int nameBytes = QFile::encodeName(target.fileName()).size();
    const int limit = maxNameBytes(folder.absoluteFilePath());
    if (nameBytes + SaveTarget::temporaryNameExtraBytes > limit)
        return SaveTarget::tr("文件名过长（%1 字节，此文件夹最多允许 %2 字节）：%3")
            .arg(nameBytes)
            .arg(limit - SaveTarget::temporaryNameExtraBytes)
            .arg(target.fileName());

    if (sameFile(path, sourcePath))
        return sameFileProblem(path);
    if (target.exists() && isWriteProtected(target))
        return SaveTarget::tr("已有的译文 %1 是只读（写保护）文件，不会覆盖它；"
                              "请先删除它或取消只读")
            .arg(nativePath(path));
    if (!folder.isWritable())
        return SaveTarget::tr("目标文件夹 %1 不可写：没有写入权限")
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

int SaveTarget::removeLeftovers(const QString& targetPath) {
    const QFileInfo target(targetPath);
    const QString targetName = target.fileName();
    if (targetName.isEmpty())
        return 0;
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-leftoverAgeSeconds);
    int removed = 0;
    const QFileInfoList candidates =
        QDir(target.absolutePath()).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& file : candidates) {
        if (!isTemporaryNameOf(file.fileName(), targetName) || !ownedByThisUser(file) ||
            file.lastModified().toUTC() > before || !isPartialPackage(file.filePath()))
            continue;
        removed += QFile::remove(file.filePath()) ? 1 : 0;
    }
    return removed;
}
