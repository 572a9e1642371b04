#include "ui/StoredCredentials.h"

#include "job/FailureText.h"
#include "service/ServiceSettings.h"
#include "ui/KeyFile.h"
#include "ui/SecretStore.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

#include <memory>

#include <utility>

QString StoredCredentials::configuredStoreService() {
    const QSettings settings(ServiceSettings::organization, ServiceSettings::application);
    const QString name = settings.value(QLatin1String(storeServiceSetting)).toString();
    return name.isEmpty() ? SecretStore::defaultServiceName() : name;
}

StoredCredentials::StoredCredentials(QObject* parent)
    : StoredCredentials(QString(), configuredStoreService(), parent) {}

StoredCredentials::StoredCredentials(const QString& keyFileDir, const QString& storeService,
                                     QObject* parent)
    : QObject(parent)
    , m_dirPath(keyFileDir)
    , m_service(storeService)
    , m_storeTimeout(SecretStore::defaultTimeout) {
    m_disk.setMaxThreadCount(1);
    // The store's first use loads its library: done here, ahead, and not on this thread.
    m_disk.start([] { SecretStore::preload(); });
}

StoredCredentials::~StoredCredentials() {
    // A write started is finished; its answer, queued to this object, is dropped with it.
    m_disk.waitForDone();
}

QDir StoredCredentials::keyFileDir() const {
    return m_dirPath.isEmpty() ? QDir::current() : QDir(m_dirPath);
}

SecretStore* StoredCredentials::newStore() {
    // One store object per call: its one answer then belongs to that call alone.
    auto* store = new SecretStore(m_service, this);
    store->setTimeout(m_storeTimeout);
    connect(store, &SecretStore::failed, this, &StoredCredentials::logLine);
    return store;
}

StoredCredentials::FromFile StoredCredentials::load() {
    KeyFile::Contents key;
    if (const Result read = KeyFile::get_key_from_txt(keyFileDir(), &key); !read)
        Q_EMIT logLine(FailureText::of(read));
    FromFile result;
    m_ignoredFileLine.clear();
    if (key.foreign) {
        m_ignoredFileLine = tr("%1 属于其他用户，已忽略，没有从中读取 APPID 和 SECRET KEY。")
                                .arg(QDir::toNativeSeparators(KeyFile::filePath(keyFileDir())));
    }
    if (!key.exists || key.foreign) {
        QTimer::singleShot(0, this, &StoredCredentials::loadFinished);
        return result;
    }
    result.appid = key.appid;
    // An empty second line holds no key; the store may still have one.
    if (key.holdsSecretKey()) {
        result.secretKey = *key.secretKey;
        QTimer::singleShot(0, this, &StoredCredentials::loadFinished);
        return result;
    }
    SecretStore* store = newStore();
    auto settle = [this, store] {
        store->deleteLater();
        Q_EMIT loadFinished();
    };
    connect(store, &SecretStore::secretRead, this, [this, settle](const QString& secret) {
        Q_EMIT secretKeyFound(secret);
        settle();
    });
    connect(store, &SecretStore::secretMissing, this, settle);
    connect(store, &SecretStore::failed, this, settle);
    store->read();
    return result;
}

QString StoredCredentials::takeIgnoredFileLine() {
    return std::exchange(m_ignoredFileLine, QString());
}

void StoredCredentials::store(const QString& appid, const QString& secretKey) {
    // A key file that holds the secret key (or may, being unreadable) keeps it until the
    // store has it; any other is rewritten at once, which loses nothing.
    KeyFile::Contents key;
    const bool readable = bool(KeyFile::get_key_from_txt(keyFileDir(), &key));
    const bool keepFileUntilStored = !readable || key.holdsSecretKey();
    // storeFinished waits for the store's answer and for a file write started at once.
    struct Pending {
        int left = 1;
        bool saved = false;
    };
    auto pending = std::make_shared<Pending>();
    const auto settle = [this, pending] {
        if (--pending->left == 0)
            Q_EMIT storeFinished(pending->saved);
    };
    if (!keepFileUntilStored) {
        ++pending->left;
        writeAppid(appid, false, settle);
    }

    SecretStore* store = newStore();
    const bool keyMoves = readable && key.holdsSecretKey();
    connect(store, &SecretStore::written, this,
            [this, store, keepFileUntilStored, keyMoves, appid, pending, settle] {
                store->deleteLater();
                pending->saved = true;
                if (keepFileUntilStored)
                    writeAppid(appid, keyMoves, settle);
                else
                    settle();
            });
    connect(store, &SecretStore::failed, this, [this, store, keepFileUntilStored, settle] {
        store->deleteLater();
        if (keepFileUntilStored) {
            Q_EMIT logLine(QCoreApplication::translate("StoredCredentials",
                                                       "%1 保持原样，其中的 SECRET KEY 没有删除。")
                               .arg(QDir::toNativeSeparators(KeyFile::filePath(keyFileDir()))));
        }
        settle();
    });
    store->write(secretKey);
}

void StoredCredentials::writeAppid(const QString& appid, bool secretKeyStored,
                                   std::function<void()> done) {
    const QDir dir = keyFileDir();
    // A link is the user's own arrangement, or a trap planted in a shared folder: neither it
    // nor what it points to is rewritten. KeyFile refuses it too; this only finds the words.
    if (KeyFile::isLink(dir)) {
        KeyFile::Contents now;
        if (KeyFile::get_key_from_txt(dir, &now) && now.exists && now.appid == appid &&
            !now.secretKey) {
            done();
            return; // it holds this APPID alone already: nothing to tell
        }
        const QString path = QDir::toNativeSeparators(KeyFile::filePath(dir));
        Q_EMIT logLine(
            secretKeyStored && now.holdsSecretKey()
                ? tr("%1 是一个符号链接，不会改写它；SECRET KEY 已保存到系统密钥环，"
                     "请手动删除它指向的文件中的第二行。")
                      .arg(path)
                : tr("%1 是一个符号链接，不会改写它；其中的 APPID 没有更新。").arg(path));
        done();
        return;
    }
    // The write waits for the disk (a sync): never on the window's thread.
    m_disk.start([this, appid, dir, done] {
        const QString error = FailureText::of(KeyFile::writeAppid(appid, dir));
        QMetaObject::invokeMethod(
            this,
            [this, error, done] {
                if (!error.isEmpty())
                    Q_EMIT logLine(error);
                done();
            },
            Qt::QueuedConnection);
    });
}
