#pragma once

#include "service/CredentialCheck.h"
#include "ui_translatorUI.h"

#include <QThreadPool>
#include <QWidget>

#include <array>
#include <atomic>

class GlossaryChoice;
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
    GlossaryChoice* glossaryChoice() const { return m_glossaryChoice; }

    // The log keeps its last this many lines: one line per batch, a window that runs job after
    // job would otherwise hold every line it ever showed.
    static constexpr int maxLogLines = 5000;

    // The window's first size on a screen whose free area (without panels and task bars) is
    // available: the designed 939 × 779 where it fits with its title bar and borders, less
    // where it does not (a 1366 × 768 screen, a 1920 × 1080 one at twice the scale), the log
    // then shorter, but never under the layout's minimum.
    static QSize initialSize(const QSize& available, const QSize& minimum);
    static constexpr int titleBarAllowance = 48; // a title bar on the desktops in use, and some
    static constexpr int borderAllowance = 16;

    static QSize designedSize() { return {939, 779}; }
    // A window less tall than this closes up its margins and spacing, so that the log keeps
    // ten lines (a 1920 × 1080 screen at twice the scale leaves under 500); on a 1366 × 768
    // screen the form's own spacing leaves it more than that.
    static constexpr int compactBelowHeight = 600;
    // The gaps of the bottom row (tier, glossary, memory, progress, stop).
    static constexpr int bottomRowSpacing = 8;
    bool isCompact() const { return m_compact; }

public Q_SLOTS:
    void slotstart();
    void timeStop(const QString& message);
    // The stop button: ends the run at once, without a copy of the document under way.
    void stopRun();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CredentialCheck::Result baidutrans(const QString& appid, const QString& secretKey,
                                       QString* errorCode = nullptr);
    // The log's line for credentials the service refused with errorCode: which value, and what
    // to check.
    static QString refusedCredentialLine(const QString& errorCode);
    // Spaces and line breaks pasted around a value are no part of it. A field of nothing but
    // white space keeps it: the check then refuses it as typed.
    static QString trimmedCredential(const QString& typed);
    void key_init();
    void initTier();
    void initGlossary();
    // The target index the radio buttons show: the sum of index times checked.
    int checkedTarget() const;
    void storeCredentials();
    void showTip(const QString& text, bool yesOpensDeveloperPage);
    QStringList chooseDocuments();
    // Where the job saves the copy of input.
    static QString copyPathOf(const QString& input);
    // A line for the log when two of paths would be saved as one copy; empty when none would.
    static QString sameCopyOf(const QStringList& paths);
    // A line for the log when the copy of one of paths is another of them, which its save would
    // replace before that one is read; empty when none is.
    static QString inputAsCopyOf(const QStringList& paths);
    // A line for the log when a folder stands at a copy's name, where no copy can be saved;
    // empty when none does.
    static QString folderAtCopyOf(const QStringList& paths);
    // Asks once before copies already in the working folder are replaced; false for No.
    bool mayReplaceCopies(const QStringList& paths);
    void setIdle();
    void fitSpacing(int height);
    // The run's thread has ended, however the run did.
    void runEnded();
    void setBusy();
    // The choices a run has taken: fixed while it lasts, so the window never shows another.
    void setChoicesEnabled(bool enabled);
    void showProgress(int done, int total, qint64 msecsLeft);
    void resetProgress(const QString& text); // empty between runs
    // Appends one line as plain text: file names and the service's messages come from
    // outside and must not be read as markup.
    void log(const QString& line);

    WorkThread* m_job = nullptr;                // child of this window
    MemoryUpkeep* m_upkeep = nullptr;           // child of this window
    StoredCredentials* m_credentials = nullptr; // child of this window
    GlossaryChoice* m_glossaryChoice = nullptr; // child of this window
    std::array<QRadioButton*, 7> m_targets{};
    int m_documentsLeft = 0; // of the run under way, each counted off by its "ok"
    QString m_lastSaved;     // the copy the next "ok" completes
    bool m_checking = false;
    bool m_compact = false;
    // The form's own margins and spacing, given back when the window is tall enough again.
    struct Spacing {
        QMargins grid, form, targets, modes;
        int formSpacing = 0, modeSpacing = 0;
    } m_designedSpacing;
    bool m_stopping = false; // the stop button ended the run under way
    bool m_closeAfterCheck = false;
    std::atomic_bool m_cancelCheck{false};
    // Settings written between the click and the run's first request: a write waits for the
    // disk, which the window must not. One thread keeps them in order; its end waits for them.
    QThreadPool m_disk;
};
