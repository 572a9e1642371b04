#pragma once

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
        QString appid;
        // Line 2 when the file has one. A line exists when it has text or a terminator of
        // its own, so "abc\n" has no line 2 while "abc\n\n" has an empty one.
        std::optional<QString> secretKey;
        // Non-empty when the file exists but cannot be read (whole).
        QString error;

        // True when line 2 holds a secret key, or when the file could not be read and so
        // might hold one: such a file must not be replaced before the key is safe elsewhere.
        bool mayHoldSecretKey() const {
            return exists && (!error.isEmpty() || (secretKey && !secretKey->isEmpty()));
        }
    };

    static QString filePath(const QDir& dir = QDir::current());

    // Text is UTF-8 (a leading byte order mark is not part of the APPID); LF, CR LF and CR
    // all end a line; values are kept exactly as typed. Only a regular file is read (a FIFO,
    // a device or a folder is reported, never opened for reading), and only its first two
    // lines within maxReadBytes.
    static Contents get_key_from_txt(const QDir& dir = QDir::current());

    // Replaces the file by the APPID and one line terminator, atomically. Returns an empty
    // string on success, else one line naming the file and the reason.
    static QString writeAppid(const QString& appid, const QDir& dir = QDir::current());
};
