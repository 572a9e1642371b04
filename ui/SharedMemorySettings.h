#pragma once

#include <QGroupBox>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QThread;

// The section "团队共享的翻译记忆" of the memory dialog: the server's address (memory/server in
// the settings, no password in it), the password typed once and kept in the credential store,
// and "测试连接", which says plainly what failed: the host, the login, TLS or the rights. The
// connection is tried on a thread of its own; the window never waits for the server.
class SharedMemorySettings : public QGroupBox {
    Q_OBJECT
public:
    explicit SharedMemorySettings(QWidget* parent = nullptr);
    ~SharedMemorySettings() override;

    // Keeps the address (an empty one turns the shared memory off) and a typed password;
    // answers with saved() or a refusal in the status line.
    void save();
    // Tries the address in the field with the typed password, else the stored one; answers
    // with tested().
    void testConnection();

    QString status() const;
    QLineEdit* addressField() const { return m_address; }
    QLineEdit* passwordField() const { return m_password; }

Q_SIGNALS:
    void saved();
    void tested(bool ok, const QString& line);

private:
    void showStatus(const QString& line);
    void probe(const QString& address, const QString& password);
    void setBusy(bool busy);

    QLineEdit* m_address;
    QLineEdit* m_password;
    QPushButton* m_save;
    QPushButton* m_test;
    QLabel* m_status;
    QThread* m_probe = nullptr;
};
