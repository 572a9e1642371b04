// The "翻译记忆…" dialog, offscreen: the counts per language pair, an export and an import through
// it, closing it during an import, and the window's button that opens it with the team's section.

#include "memory/TranslationMemory.h"
#include "service/ServiceSettings.h"
#include "support/ServiceSandbox.h"
#include "support/SystemProbe.h"
#include "ui/MainWindow.h"
#include "ui/MemoryDialog.h"
#include "ui/SharedMemorySettings.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

namespace {

const QString appid = QStringLiteral("20240001000039");
const QString secret = QStringLiteral("dialog-secret-key");

// Compares the whole label, so the "…" is part of the text to pass. The first match wins, and
// nullptr means there is no such button, which callers check before they use it or let crash the
// test.
QPushButton* button(QWidget& parent, const QString& text) {
    for (QPushButton* b : parent.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Units are numbered from 0, so tmxOf(3) pairs "Text 0" to "Text 2" with "텍스트 0" to "텍스트 2".
// init() stores nothing in Korean, so a Korean row in the table can only come from an import.
QByteArray tmxOf(int units) {
    QByteArray tmx = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tmx version=\"1.4\"><header "
                     "srclang=\"en\"/><body>\n";
    for (int i = 0; i < units; ++i)
        tmx += "<tu><tuv xml:lang=\"en\"><seg>Text " + QByteArray::number(i) +
               "</seg></tuv><tuv xml:lang=\"ko\"><seg>텍스트 " + QByteArray::number(i) +
               "</seg></tuv></tu>\n";
    return tmx + "</body></tmx>\n";
}

} // namespace

// Qt Test runs the slots in the order of their declaration, with initTestCase() once and init()
// before each test, so an import in one test does not change the counts another one expects.
class TestMemoryDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void countsEachLanguagePair();
    void exportsTheSelectedPairAndImports();
    void closingDuringAnImportStoresNothing();
    void theWindowsButtonOpensIt();

private:
    QString address() const { return ServiceSettings::memoryAddress(m_sandbox.service.baseUrl()); }
    // Rows of the table as "target / source / count".
    static QStringList rowsOf(MemoryDialog& dialog);
    static void selectRow(MemoryDialog& dialog, const QString& startingWith);

    ServiceSandbox m_sandbox{appid, secret};
};

void TestMemoryDialog::initTestCase() {
    QVERIFY(m_sandbox.setUp());
}

// Leaves five entries: two from English and one of unknown source into Chinese, one from Chinese
// into English, all under address(), and a fifth under another address that the dialog must not
// count.
void TestMemoryDialog::init() {
    QVERIFY(m_sandbox.forgetMemory());
    TranslationMemory memory;
    QVERIFY(memory.open());
    QVERIFY(memory.store({address(), "zh", "Hello"}, "你好", "en"));
    QVERIFY(memory.store({address(), "zh", "World"}, "世界", "en"));
    QVERIFY(memory.store({address(), "zh", "Bonjour"}, "你好（法）")); // source not known
    QVERIFY(memory.store({address(), "en", "中文"}, "Chinese", "zh"));
    QVERIFY(memory.store({"http://elsewhere.example:80", "en", "其他"}, "Other", "zh"));
}

// A missing table gives an empty list, which the waits below treat as "not filled yet". Each row
// needs an item in its first three columns, since they are used without a null check.
QStringList TestMemoryDialog::rowsOf(MemoryDialog& dialog) {
    auto* table = dialog.findChild<QTableWidget*>();
    QStringList rows;
    for (int r = 0; table && r < table->rowCount(); ++r)
        rows << table->item(r, 0)->text() + " / " + table->item(r, 1)->text() + " / " +
                    table->item(r, 2)->text();
    return rows;
}

// Goes through rowsOf(), so without a table the loop does not run and the null pointer is not
// used. If no row has the prefix, the selection stays as it was and nothing is reported.
void TestMemoryDialog::selectRow(MemoryDialog& dialog, const QString& startingWith) {
    auto* table = dialog.findChild<QTableWidget*>();
    const QStringList rows = rowsOf(dialog);
    for (int r = 0; r < rows.size(); ++r)
        if (rows[r].startsWith(startingWith))
            table->selectRow(r);
}

void TestMemoryDialog::countsEachLanguagePair() {
    MemoryDialog dialog;
    dialog.show();
    // The counts come in after show(). Waiting for an idle dialog and for a first row keeps the
    // comparison from looking at a table that is still empty.
    QTRY_VERIFY(!dialog.busy() && !rowsOf(dialog).isEmpty());
    // Only the address in use; per target, by source language.
    QCOMPARE(rowsOf(dialog),
             (QStringList{"英文 / 中文 / 1", "中文 / 不明 / 1", "中文 / 英文 / 2"}));
    QPushButton* exportButton = button(dialog, "导出 TMX…");
    QVERIFY(exportButton);
    QVERIFY(!exportButton->isEnabled());
    selectRow(dialog, "中文 / 不明");
    QVERIFY(!exportButton->isEnabled()); // no language pair to write
    selectRow(dialog, "中文 / 英文");
    QVERIFY(exportButton->isEnabled());
    QVERIFY(button(dialog, "导入 TMX…")->isEnabled());
    // Running the test with GRAB set to a file path saves a picture of the dialog there. Without
    // it this step does nothing.
    if (!qEnvironmentVariableIsEmpty("GRAB"))
        dialog.grab().save(qEnvironmentVariable("GRAB"));
}

void TestMemoryDialog::exportsTheSelectedPairAndImports() {
    MemoryDialog dialog;
    // One spy serves both jobs: done[0] is the report of the export and done[1] that of the
    // import, so the order of the calls below matters.
    QSignalSpy done(&dialog, &MemoryDialog::reported);
    dialog.show();
    QTRY_VERIFY(!dialog.busy() && !rowsOf(dialog).isEmpty());
    selectRow(dialog, "中文 / 英文");
    const QString out = m_sandbox.workDir.filePath("dialog.tmx");
    dialog.exportFile(out);
    QTRY_COMPARE(done.count(), 1);
    // "Hello" and "World" make the 2. "Bonjour" also has a Chinese translation, but its source
    // language is unknown, so it belongs to the other row.
    QVERIFY2(done[0][0].toString().contains("已将 2 条翻译记忆（en → zh-CN）"),
             qPrintable(done[0][0].toString()));
    QVERIFY(SystemProbe::readFile(out).contains("<seg>世界</seg>"));

    const QString in = m_sandbox.workDir.filePath("korean.tmx");
    QFile file(in);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(tmxOf(3)) > 0);
    file.close();
    // A report does not prove that the dialog is idle again, so this is waited for before the next
    // job starts.
    QTRY_VERIFY(!dialog.busy());
    dialog.importFile(in);
    QTRY_COMPARE(done.count(), 2);
    QVERIFY2(done[1][0].toString().contains("导入 3 条新译文"), qPrintable(done[1][0].toString()));
    // Counted again once imported.
    QTRY_VERIFY(!dialog.busy() && rowsOf(dialog).contains("韩语 / 英文 / 3"));
}

void TestMemoryDialog::closingDuringAnImportStoresNothing() {
    const QString in = m_sandbox.workDir.filePath("large.tmx");
    QFile file(in);
    // The size matters: the import has to be still running when busy() is checked and the dialog
    // is closed. A few units could be done by then.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(tmxOf(200000)) > 0);
    file.close();
    {
        MemoryDialog dialog;
        dialog.show();
        QTRY_VERIFY(!dialog.busy() && !rowsOf(dialog).isEmpty());
        dialog.importFile(in);
        QVERIFY(dialog.busy());
        QVERIFY(button(dialog, "停止")->isEnabled());
        dialog.reject(); // waits for the stop to take effect
        QVERIFY(!dialog.isVisible());
    }
    // Opened after the dialog is gone, to look at what is really stored. "Text 0" is the file's
    // first unit, so a partial import would be likely to show there, while "Hello" from init()
    // proves that stopping did not cost older entries.
    TranslationMemory memory;
    QVERIFY(memory.open());
    QCOMPARE(memory.find({address(), "kor", "Text 0"}), std::nullopt);
    QCOMPARE(memory.find({address(), "zh", "Hello"}), std::optional<QString>("你好"));
}

void TestMemoryDialog::theWindowsButtonOpensIt() {
    MainWindow window;
    window.show();
    QPushButton* open = button(window, "翻译记忆…");
    QVERIFY(open);
    open->click();
    // The lookup is repeated inside the wait because the dialog need not exist right after the
    // click. The && keeps isVisible() from being called on a null pointer until it does.
    QTRY_VERIFY(window.findChild<MemoryDialog*>() &&
                window.findChild<MemoryDialog*>()->isVisible());
    // The team's memory is set up in it too.
    const auto* team = window.findChild<MemoryDialog*>()->findChild<SharedMemorySettings*>();
    QVERIFY(team);
    QCOMPARE(team->title(), QString("团队共享的翻译记忆"));
    QVERIFY(team->isVisible());
    open->click(); // the same dialog, not a second one
    QCOMPARE(window.findChildren<MemoryDialog*>().size(), 1);
    window.findChild<MemoryDialog*>()->reject();
}

QTEST_MAIN(TestMemoryDialog)
#include "test_memorydialog.moc"
