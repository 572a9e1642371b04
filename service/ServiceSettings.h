#pragma once

#include <QUrl>

#include <chrono>

// The service addresses a user may change in the settings file
// (organization "Velquen", application "docx-translator").
class ServiceSettings {
public:
    // Scheme and host of the translation API; key service/baseUrl.
    static QUrl baseUrl();
    // Page where a user obtains an APPID and secret key; key service/developerPageUrl.
    static QUrl developerPageUrl();
    // How long one request may take in all; key service/timeoutMs, 10 s unless set to a
    // positive whole number of milliseconds (tests shorten it for a whole job).
    static std::chrono::milliseconds requestTimeout();
    static constexpr std::chrono::milliseconds defaultRequestTimeout{10000};

    static constexpr const char* organization = "Velquen";
    static constexpr const char* application = "docx-translator";
};
