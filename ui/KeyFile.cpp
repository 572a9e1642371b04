#include "KeyFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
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

QString readFailure(const QString& path, const QString& reason) {
    return QStringLiteral("无法读取 %1：%2").arg(displayPath(path), reason);
}

QString writeFailure(const QString& path, const QString& reason) {
    return QStringLiteral("无法保存 APPID 到 %1：%2").arg(displayPath(path), reason);
}

// Names the usual causes in the user's language; anything else keeps the system's wording.
QString writeReason(const QFileInfo& target, const QString& fallback) {
    const QFileInfo folder(target.absolutePath());
    if (!folder.exists()) {
        return QStringLiteral("文件夹不存在");
    }
    if (target.isDir()) {
        return QStringLiteral("同名的文件夹已存在");
    }
    if (!folder.isWritable() || (target.exists() && !target.isWritable())) {
        return QStringLiteral("权限不足");
    }
    return fallback;
}

} // namespace

QString KeyFile::filePath(const QDir& dir) {
    return dir.absoluteFilePath(QString::fromLatin1(fileName));
}

KeyFile::Contents KeyFile::get_key_from_txt(const QDir& dir) {
    Contents contents;
    const QString path = filePath(dir);
    const QFileInfo info(path);
    if (!info.exists()) {
        return contents;
    }
    contents.exists = true;
    if (info.isDir()) {
        contents.error = readFailure(path, QStringLiteral("这是一个文件夹"));
        return contents;
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString reason = info.isReadable() ? file.errorString() : QStringLiteral("权限不足");
        contents.error = readFailure(path, reason);
        return contents;
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        contents.error = readFailure(path, file.errorString());
        return contents;
    }
    // Editors on Windows like to start UTF-8 files with a byte order mark.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
    }

    const QStringList lines = splitLines(QString::fromUtf8(bytes));
    if (!lines.isEmpty()) {
        contents.appid = lines.at(0);
    }
    if (lines.size() > 1) {
        contents.secretKey = lines.at(1);
    }
    return contents;
}

QString KeyFile::writeAppid(const QString& appid, const QDir& dir) {
    const QString path = filePath(dir);
    const QFileInfo target(path);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return writeFailure(path, writeReason(target, file.errorString()));
    }
    const QByteArray bytes = appid.toUtf8() + lineTerminator;
    // Without a commit the temporary file is discarded and the old file stays as it was.
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        return writeFailure(path, writeReason(target, file.errorString()));
    }
    return {};
}
