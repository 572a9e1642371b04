#pragma once

#include <QDir>
#include <QString>

#include <optional>

// The key file "key1.txt": line 1 holds the APPID, an optional line 2 the secret key.
// Only the APPID is ever written back; the secret key goes to the credential store.
class KeyFile {
public:
    static constexpr const char* fileName = "key1.txt";

    struct Contents {
        bool exists = false;
        QString appid;
        // Line 2 when the file has one. A line exists when it has text or a terminator of
        // its own, so "abc\n" has no line 2 while "abc\n\n" has an empty one.
        std::optional<QString> secretKey;
        // Non-empty when the file exists but cannot be read.
        QString error;
    };

    static QString filePath(const QDir& dir = QDir::current());

    // Text is UTF-8 (a leading byte order mark is not part of the APPID); LF, CR LF and CR
    // all end a line; values are kept exactly as typed.
    static Contents get_key_from_txt(const QDir& dir = QDir::current());

    // Replaces the file by the APPID and one line terminator, atomically. Returns an empty
    // string on success, else one line naming the file and the reason.
    static QString writeAppid(const QString& appid, const QDir& dir = QDir::current());
};
