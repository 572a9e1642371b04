#include "ui/KeyFile.h"

#include "files/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

#ifdef Q_OS_WIN
constexpr char lineTerminator[] = "\r\n";
#else
constexpr char lineTerminator[] = "\n";
#endif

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

// The system's own words for a failure.
Failure systemSays(const QString& reason) {
    return Failure(Failure::Kind::SystemError, {reason});
}

// Names the usual causes; anything else keeps the reason the write failed for.
Failure writeReason(const QFileInfo& target, const Failure& fallback) {
    using Kind = Failure::Kind;
    const QFileInfo folder(target.absolutePath());
    if (!folder.exists())
        return Failure(Kind::KeyFileFolderMissing);
    if (target.isDir())
        return Failure(Kind::KeyFileFolderInTheWay);
    if (target.exists() && !target.isFile())
        return Failure(Kind::KeyFileNotRegular);
    if (!folder.isWritable() || (target.exists() && !target.isWritable()))
        return Failure(Kind::KeyFileNoPermission);
    return fallback;
}

} // namespace

QString KeyFile::filePath(const QDir& dir) {
    return dir.absoluteFilePath(QString::fromLatin1(fileName));
}

Result KeyFile::get_key_from_txt(const QDir& dir, Contents* contents) {
    using Kind = Failure::Kind;
    *contents = Contents();
    const QString path = filePath(dir);
    auto fail = [&](const Failure& why) {
        return Failure(Kind::KeyFileUnreadable, {path}).because(why);
    };
    QFile file;
    if (const Result opened = RegularFile::openForReading(file, path); !opened) {
        const Failure& failure = opened.failure();
        switch (failure.kind) {
        case Kind::NameMissing:
            return {};
        case Kind::NameIsFolder:
            contents->exists = true;
            return fail(failure);
        case Kind::NameNotRegular:
            contents->exists = true;
            return fail(Failure(Kind::KeyFileNotRegular));
        case Kind::NameForeignLink:
            contents->exists = true;
            return fail(Failure(Kind::KeyFileForeignLink));
        case Kind::NameForeign:
            // Planted in a shared folder, it would fill in someone else's account.
            contents->exists = true;
            contents->foreign = true;
            return {};
        default:
            contents->exists = true;
            return fail(QFileInfo(path).isReadable() ? failure
                                                     : Failure(Kind::KeyFileNoPermission));
        }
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
        return fail(systemSays(file.errorString()));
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
    if (cut)
        return fail(Failure(Kind::KeyFileLinesTooLong, {QString::number(maxReadBytes / 1024)}));
    return {};
}

bool KeyFile::isLink(const QDir& dir) {
    return QFileInfo(filePath(dir)).isSymLink();
}

Result KeyFile::writeAppid(const QString& appid, const QDir& dir) {
    using Kind = Failure::Kind;
    const QString path = filePath(dir);
    const auto fail = [&path](const Failure& why) {
        return Failure(Kind::KeyFileUnwritable, {path}).because(why);
    };
    const Result replaced = RegularFile::replace(path, appid.toUtf8() + lineTerminator);
    if (replaced)
        return {};
    const Failure& failure = replaced.failure();
    switch (failure.kind) {
    case Kind::NameIsLink:
        // Whatever the link points to is not this program's to replace.
        return fail(failure);
    case Kind::NameIsFolder:
        return fail(Failure(Kind::KeyFileFolderInTheWay));
    // Replacing a FIFO or a device by a regular file would surprise whoever made it.
    case Kind::NameNotRegular:
        return fail(Failure(Kind::KeyFileNotRegular));
    case Kind::NameForeign:
        return fail(Failure(Kind::KeyFileForeign));
    default:
        // A full disk or the system's reason.
        return fail(writeReason(QFileInfo(path), failure));
    }
}
