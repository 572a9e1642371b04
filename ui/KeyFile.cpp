#include "ui/KeyFile.h"

#include "files/RegularFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

#ifdef Q_OS_WIN
constexpr char lineTerminator[] = "\r\n";
#else
constexpr char lineTerminator[] = "\n";
#endif

QString displayPath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Splits text into lines ended by LF, CR LF or CR; text after the last terminator is a line
// only when it is not empty.
QStringList splitLines(const QString& text) {
    QStringList lines;
    QString current;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(current);
            current.clear();
            if (c == QLatin1Char('\r') && i + 1 < text.size() &&
                text.at(i + 1) == QLatin1Char('\n')) {
                ++i;
            }
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty()) {
        lines.append(current);
    }
    return lines;
}

// The number of line terminators in bytes, CR LF counting once.
int terminatorCount(const QByteArray& bytes) {
    int count = 0;
    for (int i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) == '\n' && i > 0 && bytes.at(i - 1) == '\r')
            continue;
        if (bytes.at(i) == '\r' || bytes.at(i) == '\n')
            ++count;
    }
    return count;
}

QString readFailure(const QString& path, const QString& reason) {
    return QCoreApplication::translate("KeyFile", "无法读取 %1：%2").arg(displayPath(path), reason);
}

QString writeFailure(const QString& path, const QString& reason) {
    return QCoreApplication::translate("KeyFile", "无法保存 APPID 到 %1：%2")
        .arg(displayPath(path), reason);
}

// Names the usual causes in the user's language; anything else keeps the system's wording.
QString writeReason(const QFileInfo& target, const QString& fallback) {
    const QFileInfo folder(target.absolutePath());
    if (!folder.exists()) {
        return QCoreApplication::translate("KeyFile", "文件夹不存在");
    }
    if (target.isDir()) {
        return QCoreApplication::translate("KeyFile", "同名的文件夹已存在");
    }
    if (target.exists() && !target.isFile()) {
        return QCoreApplication::translate("KeyFile", "这不是普通文件");
    }
    if (!folder.isWritable() || (target.exists() && !target.isWritable())) {
        return QCoreApplication::translate("KeyFile", "权限不足");
    }
    return fallback;
}

} // namespace

QString KeyFile::filePath(const QDir& dir) {
    return dir.absoluteFilePath(QString::fromLatin1(fileName));
}

bool KeyFile::get_key_from_txt(const QDir& dir, Contents* contents, QString* error) {
    *contents = Contents();
    const QString path = filePath(dir);
    auto fail = [&](const QString& reason) {
        if (error)
            *error = readFailure(path, reason);
        return false;
    };
    QFile file;
    QString reason;
    switch (RegularFile::openForReading(file, path, &reason)) {
    case RegularFile::Opened::Yes:
        break;
    case RegularFile::Opened::Missing:
        return true;
    case RegularFile::Opened::Folder:
        contents->exists = true;
        return fail(QCoreApplication::translate("KeyFile", "这是一个文件夹"));
    case RegularFile::Opened::NotRegular:
        contents->exists = true;
        return fail(QCoreApplication::translate("KeyFile", "这不是普通文件"));
    case RegularFile::Opened::ForeignLink:
        contents->exists = true;
        return fail(tr("这是其他用户的符号链接，不会通过它读取"));
    case RegularFile::Opened::Foreign:
        // Planted in a shared folder, it would fill in someone else's account.
        contents->exists = true;
        contents->foreign = true;
        return true;
    case RegularFile::Opened::Failed:
        contents->exists = true;
        return fail(QFileInfo(path).isReadable()
                        ? reason
                        : QCoreApplication::translate("KeyFile", "权限不足"));
    }
    contents->exists = true;

    // Only the first two lines matter: stop reading once both have ended.
    QByteArray bytes;
    while (bytes.size() < maxReadBytes && terminatorCount(bytes) < 2) {
        const QByteArray chunk = file.read(qMin<qint64>(4096, maxReadBytes - bytes.size()));
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    if (file.error() != QFileDevice::NoError)
        return fail(file.errorString());
    // A line still open at the limit is cut short: it is no value.
    const bool cut = terminatorCount(bytes) < 2 && !file.atEnd();
    // Editors on Windows like to start UTF-8 files with a byte order mark.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
    }

    QStringList lines = splitLines(QString::fromUtf8(bytes));
    if (cut && !bytes.endsWith('\n') && !bytes.endsWith('\r') && !lines.isEmpty())
        lines.removeLast();
    if (!lines.isEmpty()) {
        contents->appid = lines.at(0);
    }
    if (lines.size() > 1) {
        contents->secretKey = lines.at(1);
    }
    if (cut) {
        return fail(QCoreApplication::translate("KeyFile", "前两行过长（超过 %1 KB）")
                        .arg(maxReadBytes / 1024));
    }
    return true;
}

bool KeyFile::isLink(const QDir& dir) {
    return QFileInfo(filePath(dir)).isSymLink();
}

bool KeyFile::writeAppid(const QString& appid, const QDir& dir, QString* error) {
    const QString path = filePath(dir);
    QString reason;
    switch (RegularFile::replace(path, appid.toUtf8() + lineTerminator, &reason)) {
    case RegularFile::Replaced::Yes:
        return true;
    case RegularFile::Replaced::Link:
        // Whatever the link points to is not this program's to replace.
        reason = tr("这是一个符号链接，不会改写它");
        break;
    case RegularFile::Replaced::Folder:
        reason = QCoreApplication::translate("KeyFile", "同名的文件夹已存在");
        break;
    // Replacing a FIFO or a device by a regular file would surprise whoever made it.
    case RegularFile::Replaced::NotRegular:
        reason = QCoreApplication::translate("KeyFile", "这不是普通文件");
        break;
    case RegularFile::Replaced::Foreign:
        reason = tr("这个文件属于其他用户，不会改写它");
        break;
    case RegularFile::Replaced::Failed:
        reason = writeReason(QFileInfo(path), reason);
        break;
    }
    if (error)
        *error = writeFailure(path, reason);
    return false;
}
