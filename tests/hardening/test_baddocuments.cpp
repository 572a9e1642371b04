/*
 * Runs a table of mostly bad documents through a real window: each row puts its input on disk,
 * answers the file dialog, clicks the button and waits for the log. A row with a reason must be
 * refused with it and leave no output; a row without one must be translated. After either, the
 * same window has to translate a good document. The sandbox and the good document serve the whole
 * run, while the window is made anew and the inputs and outputs are removed for each row.
 */
#include "hardening/HostileZip.h"
#include "job/WorkThread.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/ModalDriver.h"
#include "support/ServiceSandbox.h"
#include "support/SystemProbe.h"
#include "ui/MainWindow.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

using SystemProbe::peakResidentKib;

namespace {
const QString appid = QStringLiteral("20240001000003");
const QString secret = QStringLiteral("hardening-secret");
const QString idleText = QStringLiteral("选取文件并翻译（目前仅支持docx）");
const QString doneText = QStringLiteral("转换完成，翻译好的文档文件存于软件目录");
constexpr qint64 mib = 1024 * 1024;
// Waits end as soon as their condition holds; the bound only has to outlast a loaded machine.
constexpr int kGenerousMs = 60000;

// How a row's input reaches the window.
enum class Choice {
    File,               // an ordinary file, picked in the dialog
    Folder,             // a folder named like a document
    RemovedAfterChoice, // picked in the dialog, deleted as the dialog closes
};

// The signature of an OLE compound file, then junk naming a stream such a file holds.
QByteArray compoundFile(const QString& streamName) {
    QByteArray data("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    data += QByteArray(504, '\0');
    data += QByteArray(reinterpret_cast<const char*>(streamName.utf16()), streamName.size() * 2);
    return data + DocxBuilder::randomBytes(2048, 7);
}

// Each entity repeats the one before it ten times, so the reference in the text stands for 10^9
// copies of a 3-byte string, about 3 GB from less than a kilobyte of declarations.
QByteArray billionLaughs() {
    QByteArray dtd = "<!ENTITY lol0 \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        QByteArray value;
        for (int k = 0; k < 10; ++k)
            value += "&lol" + QByteArray::number(i - 1) + ';';
        dtd += "<!ENTITY lol" + QByteArray::number(i) + " \"" + value + "\">";
    }
    QByteArray xml = DocxBuilder::documentXml(DocxBuilder::paragraph(QStringLiteral("x")));
    xml.replace(">x<", ">&lol9;<");
    // The pattern matches only while documentXml writes nothing between the XML declaration and
    // the root element; otherwise the text would be returned without a DOCTYPE.
    return xml.replace("?><w:document", "?><!DOCTYPE w:document [" + dtd + "]><w:document");
}

// Creates the folders first, since a row's name may contain one. The flush makes a write error
// show here, and empty data passes as 0 bytes written.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly) &&
           file.write(data) == data.size() && file.flush();
}
} // namespace

Q_DECLARE_METATYPE(Choice)

class TestBadDocuments : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void chosenDocument_data();
    void chosenDocument();

private:
    void click() { QTest::mouseClick(window->pushButton, Qt::LeftButton); }
    // A finished thread is not enough: the window must also have put its button back before it can
    // take another click.
    bool idle() const {
        return !window->job()->isRunning() && window->pushButton->isEnabled() &&
               window->pushButton->text() == idleText;
    }
    // Names with a leading dot count as well and need QDir::Hidden, so a leftover hidden file
    // fails a refused row too.
    QStringList outputs() const {
        return QDir(workDir.path())
            .entryList({QStringLiteral("translated-*"), QStringLiteral(".translated-*")},
                       QDir::Files | QDir::Dirs | QDir::Hidden);
    }
    // Answers the dialog of the next click with path.
    void choose(const QString& path, Choice choice);
    void expectTranslated(const QString& input);

    // Must stay ahead of the two references, which are bound to its members, and of window, which
    // is thereby destroyed first.
    ServiceSandbox sandbox{appid, secret};
    QTemporaryDir& workDir = sandbox.workDir;
    StandInService& service = sandbox.service;
    std::unique_ptr<MainWindow> window;
    bool folderRefused = false;
    ModalDriver::Box folderTip;
};

void TestBadDocuments::initTestCase() {
    QVERIFY(sandbox.setUp());
    QVERIFY(DocxBuilder::write(workDir.filePath(QStringLiteral("good.docx")),
                               DocxBuilder::paragraph(QStringLiteral("Good text"))));
}

void TestBadDocuments::init() {
    window = std::make_unique<MainWindow>();
    window->job()->setPause(std::chrono::milliseconds(1));
    window->lineEdit->setText(appid);
    window->lineEdit_2->setText(secret);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestBadDocuments::cleanup() {
    window.reset();
    // The good document is translated in every row, so its output must go, or the next row would
    // find it and take it for its own.
    for (const QString& name : outputs())
        QFile::remove(workDir.filePath(name));
    QVERIFY(QDir(workDir.filePath(QStringLiteral("inputs"))).removeRecursively());
}

void TestBadDocuments::choose(const QString& path, Choice choice) {
    // This runs later, inside the dialog's event loop, so it must be set up before the click and
    // holds its own copy of path.
    ModalDriver::answerNext([this, path, choice](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        // A modal window of another kind is closed, so that the click does not stay blocked on it.
        if (!dialog) {
            w->close();
            return;
        }
        ModalDriver::typeAndAccept(dialog, path);
        if (choice == Choice::RemovedAfterChoice) {
            // The path is already accepted, so it is the job that meets the missing file.
            QFile::remove(path);
        } else if (choice == Choice::Folder && dialog->isVisible()) {
            // The dialog opens a folder instead of returning it.
            folderRefused = true;
            // Set up before reject(), which lets the window go on to the box that asks for a file.
            ModalDriver::answerBox(&folderTip);
            dialog->reject();
        }
    });
}

// The log must not hold doneText from an earlier run, or the first wait ends at once; hence
// chosenDocument() clears it between its two documents. The log line can precede the end of the
// run, so idleness is awaited separately.
void TestBadDocuments::expectTranslated(const QString& input) {
    QTRY_VERIFY2_WITH_TIMEOUT(window->textBrowser->toPlainText().contains(doneText),
                              qPrintable(window->textBrowser->toPlainText()), kGenerousMs);
    QTRY_VERIFY_WITH_TIMEOUT(idle(), kGenerousMs);
    QVERIFY(QFile::exists(
        workDir.filePath(QStringLiteral("translated-") + QFileInfo(input).fileName())));
}

void TestBadDocuments::chosenDocument_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Choice>("choice");
    QTest::addColumn<QString>("reason"); // part of the log line; empty: the document translates

    const QByteArray good = DocxBuilder::build(DocxBuilder::paragraph(QStringLiteral("Hello")));
    const QString notZip = QStringLiteral("不是有效的 docx 文档");
    const QString tooLarge = QStringLiteral("正文过大（超过 256 MiB）");
    const QString compound = QStringLiteral("加密的 Word 文档或旧版 .doc 格式");
    // Inflates to 1 GiB while its headers claim 4096 bytes, so a check of the declared size alone
    // would let it pass.
    QByteArray lyingBomb = HostileZip::bomb(quint32(1024 * mib));
    QVERIFY(HostileZip::setDeclaredSize(&lyingBomb, "word/document.xml", 4096));

    QTest::newRow("0-byte file") << "empty.docx" << QByteArray() << Choice::File
                                 << QStringLiteral("文件为空");
    QTest::newRow("random bytes") << "random.docx" << DocxBuilder::randomBytes(8192, 7)
                                  << Choice::File << notZip;
    // A zip's directory stands at its end, so the first half lacks it.
    QTest::newRow("truncated zip")
        << "truncated.docx" << good.left(good.size() / 2) << Choice::File << notZip;
    QTest::newRow("zip without the main part")
        << "nomain.docx"
        << DocxBuilder::zip({{QStringLiteral("[Content_Types].xml"), "<Types/>"},
                             {QStringLiteral("word/styles.xml"), "<w:styles/>"}})
        << Choice::File << QStringLiteral("文档中缺少正文部分 word/document.xml");
    QTest::newRow("main part not well-formed")
        << "malformed.docx"
        << DocxBuilder::build({}, {{QStringLiteral("word/document.xml"),
                                    DocxBuilder::documentXml("<w:p><w:r></w:p>")}})
        << Choice::File << QStringLiteral("正文 XML 格式错误");
    QTest::newRow("nested entities")
        << "laughs.docx" << DocxBuilder::build({}, {{"word/document.xml", billionLaughs()}})
        << Choice::File << QStringLiteral("DOCTYPE");
    QTest::newRow("zip bomb") << "bomb.docx" << HostileZip::bomb(quint32(3072 * mib))
                              << Choice::File << tooLarge;
    QTest::newRow("declared size lies") << "lying.docx" << lyingBomb << Choice::File << tooLarge;
    const QByteArray body = DocxBuilder::documentXml({});
    // 255 chunks of 174762 six-byte elements make 267385860 bytes, less than 256 MiB (268435456),
    // so the size limit does not apply and the row tests the limit on elements.
    QTest::newRow("main part of empty paragraphs")
        << "paragraphs.docx"
        << HostileZip::repeatedPart("word/document.xml", body.left(body.indexOf("<w:sectPr/>")),
                                    "<w:p/>", 255, body.mid(body.indexOf("<w:sectPr/>")))
        << Choice::File << QStringLiteral("正文元素过多");
    QTest::newRow("relationships of tiny elements")
        << "relationships.docx"
        << HostileZip::repeatedPart("_rels/.rels", "<Relationships>", "<a/>", 255,
                                    "</Relationships>")
        << Choice::File << QStringLiteral("_rels/.rels 过大");
    QTest::newRow("encrypted Word document")
        << "encrypted.docx" << compoundFile(QStringLiteral("EncryptedPackage")) << Choice::File
        << compound;
    QTest::newRow("legacy .doc renamed")
        << "legacy.docx" << compoundFile(QStringLiteral("WordDocument")) << Choice::File
        << compound;
    QTest::newRow("folder named like a document")
        << "x.docx" << QByteArray() << Choice::Folder << QStringLiteral("所选路径是文件夹");
    QTest::newRow("removed after the choice")
        << "gone.docx" << good << Choice::RemovedAfterChoice << QStringLiteral("文件不存在");
    // The output name takes only the file name, so the folder does not appear in it.
    QTest::newRow("spaces and Chinese characters")
        << "我的 文件夹/年度 报告 (终稿).docx" << good << Choice::File << QString();
}

void TestBadDocuments::chosenDocument() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(Choice, choice);
    QFETCH(QString, reason);

    const QString input = workDir.filePath(QStringLiteral("inputs/") + name);
    if (choice == Choice::Folder)
        QVERIFY(QDir().mkpath(input + QStringLiteral("/inside")));
    else
        QVERIFY(writeFile(input, content));

    folderRefused = false;
    choose(input, choice);
    click();
    if (folderRefused) {
        // The job must still cope with a folder, since its path is only a field: run it
        // as the window would have.
        QCOMPARE(folderTip.text, QStringLiteral("请选择文件"));
        // The path may be changed only while the job is at rest.
        QTRY_VERIFY_WITH_TIMEOUT(idle(), kGenerousMs);
        window->job()->fpath = input;
        window->job()->start();
    }
    if (reason.isEmpty()) {
        expectTranslated(input);
    } else {
        const QString expected =
            QStringLiteral("无法打开文档 %1：").arg(QDir::toNativeSeparators(input));
        QTRY_VERIFY2_WITH_TIMEOUT(window->textBrowser->toPlainText().contains(expected),
                                  qPrintable(window->textBrowser->toPlainText()), kGenerousMs);
        QTRY_VERIFY_WITH_TIMEOUT(idle(), kGenerousMs);
        // Read after the run has ended, so that a late success line would show up below.
        const QString log = window->textBrowser->toPlainText();
        QVERIFY2(log.contains(reason), qPrintable(log));
        QVERIFY2(!log.contains(doneText), qPrintable(log));
        QCOMPARE(outputs(), QStringList());
    }
    // A hostile part is refused before it is inflated in full, whatever it claims.
    QVERIFY2(peakResidentKib() < 1024 * 1024, qPrintable(QString::number(peakResidentKib())));

    // The window is ready for the next document.
    window->textBrowser->clear();
    const QString next = workDir.filePath(QStringLiteral("good.docx"));
    ModalDriver::answerFileDialog(next);
    click();
    expectTranslated(next);
}

// Widgets need the QApplication this macro creates; the moc file is included because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(TestBadDocuments)
#include "test_baddocuments.moc"
