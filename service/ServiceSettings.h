#pragma once

#include "files/Failure.h"

#include <QString>
#include <QUrl>

#include <chrono>

// The service settings a user may change in the settings file
// (organization "Velquen", application "docx-translator").
class ServiceSettings {
public:
    // Scheme and host of the translation API; key service/baseUrl, the public HTTPS address
    // when unset or empty. Any other value that is not an http(s) URL with a host is refused:
    // *url empty and SettingNotServiceAddress naming the key, the stored value and the file.
    // Nothing may then be sent, since falling back to the public service would send the
    // user's document somewhere the user did not choose.
    static Result readBaseUrl(QUrl* url);
    // Page where a user obtains an APPID and secret key; key service/developerPageUrl, with
    // the same rules (SettingNotDeveloperPage).
    static Result readDeveloperPageUrl(QUrl* url);
    // How long one request may take in all; key service/timeoutMs, from 1 s to 10 min. Any
    // other value is refused (SettingNotTimeout), and *timeout is the default all the same
    // (tests shorten it for a whole job).
    static Result readRequestTimeout(std::chrono::milliseconds* timeout);

    // The values alone: an empty URL when the setting is refused, the default time-out when
    // its value is.
    static QUrl baseUrl();
    // The public HTTPS address used when service/baseUrl is unset.
    static QUrl publicBaseUrl();
    static QUrl developerPageUrl();
    static std::chrono::milliseconds requestTimeout();

    // An http(s) URL with a host: the only kind of service address anything is sent to.
    static bool isWebAddress(const QUrl& url);
    // A line for the log when requests to base travel unencrypted; empty for https.
    static QString unencryptedNotice(const QUrl& base);

    // The service a translation came from, as the translation memory files it: scheme, host,
    // port (the scheme's default filled in) and path without trailing slashes, nothing else
    // (no user, password, query or fragment). Two spellings of one address give one text.
    static QString memoryAddress(const QUrl& base);
    // Whether translations are kept in the translation memory; key memory/enabled, on when
    // unset. true/false, 1/0, yes/no and on/off in any case are understood; any other value
    // turns the memory off, since a mistyped "off" must not keep the user's texts: *enabled
    // false, and SettingNotOnOff says so.
    static Result readMemoryEnabled(bool* enabled);
    // The value alone.
    static bool memoryEnabled();

    static constexpr std::chrono::milliseconds defaultRequestTimeout{10000};
    static constexpr std::chrono::milliseconds minRequestTimeout{1000};
    static constexpr std::chrono::milliseconds maxRequestTimeout{600000};

    static constexpr const char* organization = "Velquen";
    static constexpr const char* application = "docx-translator";
};
