#pragma once

#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "ui/StoredCredentials.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

// What every end-to-end test starts from: a private working folder (where the key file
// and the translated copies go), a private settings file, a credential-store entry of the
// tests' own, and the local stand-in serving as the translation service.
class ServiceSandbox {
public:
    // Never the product's entry: a run on a desktop must leave the user's stored key alone.
    static QString storeService() { return QStringLiteral("docx-translator-tests"); }

    ServiceSandbox(const QString& appid, const QString& secretKey)
        : service(appid, secretKey) {}

    // Call from initTestCase; false when something could not be set up.
    bool setUp() {
        if (!workDir.isValid() || !configDir.isValid())
            return false;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configDir.path());
        QSettings(ServiceSettings::organization, ServiceSettings::application)
            .setValue(QLatin1String(StoredCredentials::storeServiceSetting), storeService());
        if (!service.start())
            return false;
        useService(service.baseUrl());
        return QDir::setCurrent(workDir.path());
    }

    static void useService(const QUrl& baseUrl) {
        QSettings(ServiceSettings::organization, ServiceSettings::application)
            .setValue(QStringLiteral("service/baseUrl"), baseUrl.toString());
    }

    QTemporaryDir workDir;
    QTemporaryDir configDir;
    StandInService service;
};
