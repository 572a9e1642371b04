#pragma once

#include "files/Failure.h"

#include <QDir>
#include <QString>

#include <optional>

// The key file "key1.txt": line 1 holds the APPID, an optional line 2 the secret key.
// Only the APPID is ever written back; the secret key goes to the credential store.
class KeyFile {
public:
    static constexpr const char* fileName = "key1.txt";
    // The two lines are short; a file is read no further than this, however large it is.
    static constexpr qint64 maxReadBytes = 64 * 1024;

    struct Contents {
        bool exists = false;
        // The file belongs to another user: nothing of it was read, the rest stays empty.
        bool foreign = false;
        QString appid;
        // Line 2 when the file has one. A line exists when it has text or a terminator of
        // its own, so "abc\n" has no line 2 while "abc\n\n" has an empty one.
        std::optional<QString> secretKey;

        bool holdsSecretKey() const { return secretKey && !secretKey->isEmpty(); }
    };

    static QString filePath(const QDir& dir = QDir::current());

    // Reads the file in dir into *contents; a missing file is no failure (exists stays false).
    // Text is UTF-8 (a leading byte order mark is not part of the APPID); LF, CR LF and CR
    // all end a line; values are kept exactly as typed. Only a regular file is read (a FIFO,
    // a device or a folder is reported, never opened for reading), and only its first two
    // lines within maxReadBytes. A symbolic link is read through only when it belongs to the
    // user running the program; another user's is refused. A regular file that belongs to
    // another user is not read either: success, with exists and foreign set. KeyFileUnreadable
    // when the file exists but cannot be read whole, naming the file and, as its cause, the
    // reason; *contents holds what could be read. Such a file might hold a secret key and must
    // not be replaced before the key is safe.
    static Result get_key_from_txt(const QDir& dir, Contents* contents);

    // Replaces the file by the APPID and one line terminator, atomically. A symbolic link, a
    // folder, a FIFO, a device or another user's file of that name is left as it is, and so
    // is a link's target.
    // KeyFileUnwritable on failure, naming the file and, as its cause, the reason; a full disk
    // is named as such.
    static Result writeAppid(const QString& appid, const QDir& dir);

    // Whether the key file in dir is a symbolic link (dangling or not).
    static bool isLink(const QDir& dir);
};
