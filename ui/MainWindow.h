#pragma once

#include "service/CredentialCheck.h"
#include "ui_translatorUI.h"

#include <QWidget>

#include <array>
#include <atomic>

class MemoryUpkeep;
class QRadioButton;
class StoredCredentials;
class WorkThread;

// The tool's only window: collects the credentials, target and mode, checks the
// credentials with the service, asks for a document and runs the job on it.
class MainWindow : public QWidget, public Ui_translatorUI {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    WorkThread* job() const { return m_job; }
    StoredCredentials* credentials() const { return m_credentials; }

    // The log keeps its last this many lines: one line per batch, a window that runs job after
    // job would otherwise hold every line it ever showed.
    static constexpr int maxLogLines = 5000;

public Q_SLOTS:
    void slotstart();
    void timeStop(const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CredentialCheck::Result baidutrans(const QString& appid, const QString& secretKey);
    void key_init();
    void storeCredentials();
    void showTip(const QString& text, bool yesOpensDeveloperPage);
    QString chooseDocument();
    void setIdle();
    void setBusy();
    void showProgress(int done, int total, qint64 msecsLeft);
    void resetProgress(const QString& text); // empty between runs
    // Appends one line as plain text: file names and the service's messages come from
    // outside and must not be read as markup.
    void log(const QString& line);

    WorkThread* m_job = nullptr;                // child of this window
    MemoryUpkeep* m_upkeep = nullptr;           // child of this window
    StoredCredentials* m_credentials = nullptr; // child of this window
    std::array<QRadioButton*, 7> m_targets{};
    bool m_checking = false;
    bool m_closeAfterCheck = false;
    std::atomic_bool m_cancelCheck{false};
};
