#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class Glossary;
class GlossaryReader;
class QAction;
class QCheckBox;
class QLabel;
class QToolButton;

// The terms of the next runs, in the window's bottom row: the button "术语表…" that chooses the
// glossary file, the file's name beside it, and in the button's menu "不使用术语表", which
// clears the choice, and the check box for the user's own term base in the service's console.
// Both are kept in the settings (glossary/path, absolute, and glossary/useServiceTermBase); the
// file itself is read at each start. One button and a name: the row has no room for more, and
// a row of its own would make the window too tall for a small screen.
class GlossaryChoice : public QWidget {
    Q_OBJECT
public:
    explicit GlossaryChoice(QWidget* parent = nullptr);

    // The chosen file's absolute path; empty when no glossary is used.
    QString path() const { return m_path; }
    // Chooses path (empty: none), shows its name and remembers it.
    void setPath(const QString& path);
    // Whether requests ask for the user's term base in the service's console.
    bool termBase() const;

    // Reads the chosen file into reader on a thread of its own, this thread's events going on
    // meanwhile (a large glossary must not freeze the window), and builds its terms for target
    // (a service code) into *built; what reader->readFile returned.
    bool read(GlossaryReader* reader, const QString& target, Glossary* built) const;
    // The log's lines for a glossary that cannot be used: why, each bad line with its number.
    QStringList problemLines(const GlossaryReader& reader) const;

    QToolButton* chooseButton() const { return m_choose; }
    QAction* clearAction() const { return m_clear; }
    QCheckBox* termBaseBox() const { return m_termBase; }
    QLabel* nameLabel() const { return m_name; }

    static constexpr const char* pathKey = "glossary/path";
    static constexpr const char* termBaseKey = "glossary/useServiceTermBase";
    // How wide the name may grow before it is shortened with "…" (the tooltip has it whole).
    static constexpr int maxNameWidth = 160;

private:
    void choose();
    void showChoice();

    QString m_path;
    QToolButton* m_choose = nullptr;
    QAction* m_clear = nullptr;
    QCheckBox* m_termBase = nullptr;
    QLabel* m_name = nullptr;
};
