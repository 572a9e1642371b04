#pragma once

#include <QUrl>

// The service addresses a user may change in the settings file
// (organization "Velquen", application "docx-translator").
class ServiceSettings {
public:
    // Scheme and host of the translation API; key service/baseUrl.
    static QUrl baseUrl();
    // Page where a user obtains an APPID and secret key; key service/developerPageUrl.
    static QUrl developerPageUrl();

    static constexpr const char* organization = "Velquen";
    static constexpr const char* application = "docx-translator";
};
