#include "docx/SaveTarget.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <filesystem>
#include <optional>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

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

// A copy can be written at path when this is empty.
std::optional<Failure> problem(const QString& path, const QString& sourcePath) {
    using Kind = Failure::Kind;
    const QFileInfo target(path);
    const QFileInfo folder(target.absolutePath());
    if (!folder.isDir())
        return Failure(Kind::TargetFolderMissing, {folder.filePath()});
    // QSaveFile writes through a link: the file it points to would become the copy.
    if (target.isSymLink())
        return Failure(
            sameFile(path, sourcePath) ? Kind::TargetSameAsSource : Kind::TargetIsSymLink, {path});
    if (target.isDir())
        return Failure(Kind::TargetIsFolder, {path});
    if (target.exists() && !target.isFile())
        return Failure(Kind::TargetNotRegular, {path});

    const int nameBytes = QFile::encodeName(target.fileName()).size();
    const int limit = maxNameBytes(folder.absoluteFilePath());
    if (nameBytes + SaveTarget::temporaryNameExtraBytes > limit)
        return Failure(Kind::TargetNameTooLong,
                       {QString::number(nameBytes),
                        QString::number(limit - SaveTarget::temporaryNameExtraBytes),
                        target.fileName()});

    if (sameFile(path, sourcePath))
        return Failure(Kind::TargetSameAsSource, {path});
    if (target.exists() && isWriteProtected(target))
        return Failure(Kind::TargetReadOnly, {path});
    if (!folder.isWritable())
        return Failure(Kind::TargetFolderNotWritable, {folder.absoluteFilePath()});
    return std::nullopt;
}

} // namespace

Result SaveTarget::check(const QString& path, const QString& sourcePath) {
    if (std::optional<Failure> failure = problem(path, sourcePath))
        return *failure;
    return {};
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
