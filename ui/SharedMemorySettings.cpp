/*
 * Edits the address and password of a shared translation memory, stores them and tries them out.
 * The address goes to QSettings and the password to the SecretStore, under a key taken from the
 * address, so save() and testConnection() must derive it the same way. A test uses what is in the
 * fields, saved or not, and falls back to the stored password if none is typed. The connection
 * itself is tried on a thread in probe(), whose result comes back through a shared Answer once the
 * thread has finished. Both buttons stay disabled from the start of a store or connection attempt
 * to its answer, so only one runs at a time.
 */
#include "ui/SharedMemorySettings.h"

#include "job/FailureText.h"
#include "memory/SharedMemoryAddress.h"
#include "memory/SharedMemoryServer.h"
#include "service/ServiceSettings.h"
#include "ui/SecretStore.h"
#include "ui/StoredCredentials.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QThread>

#include <memory>

SharedMemorySettings::SharedMemorySettings(QWidget* parent)
    : QGroupBox(tr("团队共享的翻译记忆"), parent)
    , m_address(new QLineEdit(this))
    , m_password(new QLineEdit(this))
    , m_save(new QPushButton(tr("保存"), this))
    , m_test(new QPushButton(tr("测试连接"), this))
    , m_status(new QLabel(this)) {
    m_address->setPlaceholderText(QStringLiteral("postgresql://user@host:5432/db"));
    // Room for a whole address of a real host name.
    m_address->setMinimumWidth(m_address->fontMetrics().horizontalAdvance(
        QStringLiteral("postgresql://translator@memory.example.org:5432/team")));
    // Only the address is filled in. The password field starts empty, and empty means "use the
    // stored one" to both save() and testConnection().
    m_address->setText(QSettings(ServiceSettings::organization, ServiceSettings::application)
                           .value(QLatin1String(SharedMemoryAddress::setting))
                           .toString());
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(tr("只需输入一次，保存在系统密钥环中"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* form = new QFormLayout;
    form->addRow(tr("服务器地址"), m_address);
    form->addRow(tr("密码"), m_password);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_test);
    buttons->addWidget(m_save);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->addWidget(m_status);

    connect(m_save, &QPushButton::clicked, this, &SharedMemorySettings::save);
    connect(m_test, &QPushButton::clicked, this, &SharedMemorySettings::testConnection);
}

SharedMemorySettings::~SharedMemorySettings() {
    // The attempt ends within the address's time-outs; its thread must not outlive the widget.
    if (m_probe)
        m_probe->wait();
}

QString SharedMemorySettings::status() const {
    return m_status->text();
}

void SharedMemorySettings::showStatus(const QString& line) {
    m_status->setText(line);
}

void SharedMemorySettings::setBusy(bool busy) {
    m_save->setEnabled(!busy);
    m_test->setEnabled(!busy);
}

void SharedMemorySettings::save() {
    const QString text = m_address->text().trimmed();
    QSettings settings(ServiceSettings::organization, ServiceSettings::application);
    // Clearing the address is how sharing is turned off. Only the setting is removed; a password
    // already in the key store is left there.
    if (text.isEmpty()) {
        settings.remove(QLatin1String(SharedMemoryAddress::setting));
        showStatus(tr("已关闭团队共享的翻译记忆，只使用本机的翻译记忆。"));
        Q_EMIT saved();
        return;
    }
    const auto address = SharedMemoryAddress::parse(text);
    if (!address) {
        showStatus(FailureText::of(address.failure()));
        return;
    }
    // Written before the password is dealt with, so the address stays saved even if the key store
    // then fails.
    settings.setValue(QLatin1String(SharedMemoryAddress::setting), text);
    m_address->setText(text);
    const QString password = m_password->text();
    // No password typed means no change to the stored one: the key store is not touched, and an
    // empty secret never overwrites an entry.
    if (password.isEmpty()) {
        showStatus(tr("已保存地址。"));
        Q_EMIT saved();
        return;
    }
    auto* store = new SecretStore(StoredCredentials::configuredStoreService(),
                                  address->credentialKey(), this);
    setBusy(true);
    connect(store, &SecretStore::written, this, [this, store] {
        // The store is the sender of this signal, so it is deleted later rather than inside its
        // own call. It gives exactly one answer per call, so each handler has to release it and
        // enable the buttons again.
        store->deleteLater();
        m_password->clear();
        setBusy(false);
        showStatus(tr("已保存地址；密码保存在系统密钥环中。"));
        Q_EMIT saved();
    });
    // The password stays in its field here, so saving can be tried again without retyping it; only
    // a successful write clears it.
    connect(store, &SecretStore::failed, this, [this, store](const QString&) {
        store->deleteLater();
        setBusy(false);
        showStatus(tr("已保存地址，但无法将密码保存到系统密钥环。"));
    });
    store->write(password);
}

void SharedMemorySettings::testConnection() {
    const QString text = m_address->text().trimmed();
    const auto address = SharedMemoryAddress::parse(text);
    if (!address) {
        // An empty field gets a request to fill it in instead of the parser's reason. The status
        // is set before tested() is emitted, because the signal passes on status().
        showStatus(text.isEmpty() ? tr("请先填写服务器地址。")
                                  : FailureText::of(address.failure()));
        Q_EMIT tested(false, status());
        return;
    }
    setBusy(true);
    showStatus(tr("正在连接……"));
    // A typed password wins over the stored one, so a new one can be tried before it is saved.
    // This test does not store it.
    if (!m_password->text().isEmpty()) {
        probe(text, m_password->text());
        return;
    }
    auto* store = new SecretStore(StoredCredentials::configuredStoreService(),
                                  address->credentialKey(), this);
    connect(store, &SecretStore::secretRead, this, [this, store, text](const QString& secret) {
        store->deleteLater();
        probe(text, secret);
    });
    // A missing entry is not a failure: the connection is tried with an empty password, and the
    // server decides whether that is enough.
    connect(store, &SecretStore::secretMissing, this, [this, store, text] {
        store->deleteLater();
        probe(text, QString());
    });
    connect(store, &SecretStore::failed, this, [this, store](const QString&) {
        store->deleteLater();
        setBusy(false);
        showStatus(tr("无法从系统密钥环读取密码。"));
        Q_EMIT tested(false, status());
    });
    store->read();
}

// Call only with a text that has already parsed and with the buttons disabled: the thread
// dereferences the address unchecked, and a second call would overwrite m_probe while the first
// still runs.
void SharedMemorySettings::probe(const QString& text, const QString& password) {
    struct Answer {
        bool ok = false;
        QString line;
    };
    // Shared by the thread and the finished handler, so it lives as long as either needs it. The
    // thread only writes it and the handler reads it after the thread has finished, so no lock is
    // needed.
    auto result = std::make_shared<Answer>();
    m_probe = QThread::create([text, password, result] {
        const auto address = SharedMemoryAddress::parse(text);
        SharedMemoryServer server;
        const Result opened = server.open(*address, password);
        if (!opened) {
            result->line = FailureText::of(opened.failure());
            return;
        }
        // A connection that can read but not store counts as not ok: tested() then carries false,
        // with a line that names the user and the missing permission.
        result->ok = server.canStore();
        result->line =
            server.canStore()
                ? SharedMemorySettings::tr("连接成功：可以读取和存入团队共享的翻译记忆。")
                : SharedMemorySettings::tr("连接成功，但用户 %1 只能读取、不能存入（缺少 "
                                           "INSERT 权限），译文不会存入团队共享的翻译记忆。")
                      .arg(address->user());
    });
    // With this as context, the handler runs on the widget's thread, where the status and buttons
    // may be changed. Clearing m_probe tells the destructor there is nothing left to wait for.
    connect(m_probe, &QThread::finished, this, [this, result] {
        m_probe->deleteLater();
        m_probe = nullptr;
        setBusy(false);
        showStatus(result->line);
        Q_EMIT tested(result->ok, result->line);
    });
    m_probe->start();
}
