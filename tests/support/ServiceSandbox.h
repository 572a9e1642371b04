#pragma once

#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "ui/StoredCredentials.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

// What every end-to-end test starts from: a private working folder (where the key file
// and the translated copies go), a private settings file, private data and cache folders (the
// translation memory and the previous version's journals), a private runtime folder (where the
// locks of the copies being written go), a credential-store entry of the tests' own, and the
// local stand-in serving as the translation service.
class ServiceSandbox {
public:
    // Never the product's entry: a run on a desktop must leave the user's stored key alone.
    static QString storeService() { return QStringLiteral("docx-translator-tests"); }

    ServiceSandbox(const QString& appid, const QString& secretKey)
        : service(appid, secretKey) {
        // Before anything of the test reads it: QStandardPaths reads it on every call, and
        // child processes inherit it.
        if (cacheDir.isValid())
            qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheDir.path()));
        if (dataDir.isValid())
            qputenv("XDG_DATA_HOME", QFile::encodeName(dataDir.path()));
        // The locks of the copies being written; private (0700), as a runtime folder must be.
        if (runtimeDir.isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path()));
    }

    // Call from initTestCase; false when something could not be set up.
    bool setUp() {
        if (!workDir.isValid() || !configDir.isValid() || !cacheDir.isValid() ||
            !dataDir.isValid() || !runtimeDir.isValid())
            return false;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configDir.path());
        QSettings(ServiceSettings::organization, ServiceSettings::application)
            .setValue(QLatin1String(StoredCredentials::storeServiceSetting), storeService());
        if (!service.start())
            return false;
        useService(service.baseUrl());
        return QDir::setCurrent(workDir.path());
    }

    // Forgets every translation kept, so that the next run starts from nothing.
    bool forgetMemory() {
        return QDir(cacheDir.path()).removeRecursively() && QDir().mkpath(cacheDir.path()) &&
               QDir(dataDir.path()).removeRecursively() && QDir().mkpath(dataDir.path());
    }

    static void useService(const QUrl& baseUrl) {
        QSettings(ServiceSettings::organization, ServiceSettings::application)
            .setValue(QStringLiteral("service/baseUrl"), baseUrl.toString());
    }

    QTemporaryDir workDir;
    QTemporaryDir configDir;
    QTemporaryDir cacheDir;
    QTemporaryDir dataDir;
    QTemporaryDir runtimeDir;
    StandInService service;
};
