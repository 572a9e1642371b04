#pragma once

#include <QDialog>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QThread;
class QVBoxLayout;

// "翻译记忆…": how many entries the memory holds per language pair, and its exchange with CAT
// tools through TMX files. The counting, the import and the export run on a thread of their
// own, with progress and a stop; closing the dialog stops what is under way.
class MemoryDialog : public QDialog {
    Q_OBJECT
public:
    explicit MemoryDialog(QWidget* parent = nullptr);
    // Stops the work under way and waits for it (a stop takes effect within a second).
    ~MemoryDialog() override;

    // Room below the local memory for further sections (a team memory's settings).
    void addSection(QWidget* section);

    // The memory's folder; the product's unless a test says otherwise. Call before show().
    void setMemoryFolder(const QString& folder) { m_folder = folder; }
    // Whether work is under way (for tests).
    bool busy() const { return m_worker != nullptr; }
    // Recounts the entries (also done when the dialog is shown).
    void refresh();

    // Imports path / exports the selected pair to path, as the buttons do after their file
    // dialog (for tests and callers that know the file).
    void importFile(const QString& path);
    void exportFile(const QString& path);

    // Closes the dialog once the work under way has stopped.
    void reject() override;

Q_SIGNALS:
    // The one line of what an import or export did, or why it failed.
    void reported(const QString& line);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Pair {
        QString target;
        QString source;
        int entries = 0;
    };
    void chooseImport();
    void chooseExport();
    // Runs work on a thread of its own; what it returns is then called on this thread.
    using Work = std::function<std::function<void()>(const std::atomic_bool& stop)>;
    void start(const Work& work, const QString& status);
    void showPairs(const QVector<Pair>& pairs);
    void updateButtons();
    // Progress from the worker, safe from any thread.
    void reportProgress(qint64 done, qint64 total);

    QString m_folder;
    QString m_service;
    QString m_serviceProblem;
    QTableWidget* m_table = nullptr;
    QLabel* m_summary = nullptr;
    QPushButton* m_import = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_stopButton = nullptr;
    QCheckBox* m_replace = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QVBoxLayout* m_sections = nullptr;
    QThread* m_worker = nullptr; // child of this dialog while it runs
    std::atomic_bool m_stop{false};
    bool m_shownOnce = false;
};
