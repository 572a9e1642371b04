#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class GlossaryReader;
class QLabel;
class QPushButton;
class QToolButton;

// The glossary of the next runs, in the window's bottom row: the button "术语表…" that chooses
// the file, its name beside it, and "不使用术语表" that clears the choice. The choice is kept
// in the settings as glossary/path (absolute); the file itself is read at each start.
class GlossaryChoice : public QWidget {
    Q_OBJECT
public:
    explicit GlossaryChoice(QWidget* parent = nullptr);

    // The chosen file's absolute path; empty when no glossary is used.
    QString path() const { return m_path; }
    // Chooses path (empty: none), shows its name and remembers it.
    void setPath(const QString& path);

    // Reads the chosen file into reader on a thread of its own, this thread's events going on
    // meanwhile (a large glossary must not freeze the window); what reader->readFile returned.
    bool read(GlossaryReader* reader) const;
    // The log's lines for a glossary that cannot be used: why, each bad line with its number.
    QStringList problemLines(const GlossaryReader& reader) const;

    QPushButton* chooseButton() const { return m_choose; }
    QToolButton* clearButton() const { return m_clear; }
    QLabel* nameLabel() const { return m_name; }

    static constexpr const char* pathKey = "glossary/path";
    // How wide the name may grow before it is shortened with "…" (the tooltip has it whole).
    static constexpr int maxNameWidth = 160;

private:
    void choose();
    void showName();

    QString m_path;
    QPushButton* m_choose = nullptr;
    QLabel* m_name = nullptr;
    QToolButton* m_clear = nullptr;
};
