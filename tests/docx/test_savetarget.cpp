#include "docx/DocxTestUtil.h"
#include "docx/SaveTarget.h"
#include "support/FailureSentence.h"
#include "support/SystemProbe.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using SystemProbe::readFile;

namespace {

bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
}

bool setAge(const QString& path, int seconds) {
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds),
                            QFileDevice::FileModificationTime);
}

QString chinese(int characters) {
    QString name;
    for (int i = 0; i < characters; ++i)
        name += QChar(0x4E00 + i);
    return name;
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot |
                                  QDir::System);
}

} // namespace

// What the save refuses, and how, and what it leaves behind. The checks are the same before
// the job's first request (SaveTarget::check) and at the save itself.
class TestSaveTarget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();

    void refusedTargets_data();
    void refusedTargets();
    void longestNameThatFits();
    void sameFileAsTheSource_data();
    void sameFileAsTheSource();
    void leftovers_data();
    void leftovers();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
    WordDocument m_document;
};

void TestSaveTarget::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QCOMPARE(openBody(&m_document, DocxBuilder::paragraph("text")), QString());
}
void TestSaveTarget::refusedTargets_data() {
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // the start of the reason; %1 the target

    QTest::newRow("folder at the target") << "folder"
                                          << "out.docx"
                                          << "目标路径是文件夹";
    QTest::newRow("pipe at the target") << "fifo"
                                        << "out.docx"
                                        << "目标路径不是普通文件";
    // 248 bytes is the longest name whose temporary name still fits in 255.
    QTest::newRow("temporary name too long")
        << "" << QString(249, 'n') << "文件名过长（249 字节，此文件夹最多允许 248 字节）";
    QTest::newRow("name too long") << "" << QString(300, 'n') << "文件名过长（300 字节";
    QTest::newRow("Chinese name too long") << ""
                                           << "translated-" + chinese(80) + ".docx"
                                           << "文件名过长（256 字节";
    QTest::newRow("write-protected existing copy") << "read-only file"
                                                   << "out.docx"
                                                   << "已有的译文 %1 是只读（写保护）文件";
    QTest::newRow("read-only folder") << "read-only folder"
                                      << "out.docx"
                                      << "目标文件夹 ";
    // QSaveFile would write the file a link points to and leave the link as it was.
    QTest::newRow("symbolic link to a user's file")
        << "link to file"
        << "out.docx"
        << "%1 是一个符号链接，不会写入它指向的文件；请先删除或移走这个链接";
    QTest::newRow("symbolic link to nothing") << "dangling link"
                                              << "out.docx"
                                              << "%1 是一个符号链接";
    QTest::newRow("symbolic link to a folder") << "link to folder"
                                               << "out.docx"
                                               << "%1 是一个符号链接";
}
void TestSaveTarget::refusedTargets() {
    QFETCH(QString, setUp);
    QFETCH(QString, name);
    QFETCH(QString, expected);

    QString target = path(name);
    if (setUp == QLatin1String("folder")) {
        QVERIFY(QDir(m_dir->path()).mkpath(name + "/inside"));
    } else if (setUp == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0644), 0);
    } else if (setUp == QLatin1String("read-only file")) {
        QVERIFY(writeFile(target, "keep me"));
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup));
    } else if (setUp == QLatin1String("link to file")) {
        QVERIFY(writeFile(path("thesis.docx"), "the user's own document"));
        QVERIFY(QFile::link(path("thesis.docx"), target));
    } else if (setUp == QLatin1String("dangling link")) {
        QVERIFY(QFile::link(path("elsewhere.docx"), target));
    } else if (setUp == QLatin1String("link to folder")) {
        QVERIFY(QDir(m_dir->path()).mkdir("elsewhere"));
        QVERIFY(QFile::link(path("elsewhere"), target));
    } else if (setUp == QLatin1String("read-only folder")) {
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
        QVERIFY(QDir(m_dir->path()).mkdir("locked"));
        target = path("locked/" + name);
        QVERIFY(writeFile(target, "keep me"));
        QVERIFY(QFile::setPermissions(path("locked"), QFile::ReadOwner | QFile::ExeOwner));
    }
    if (expected.contains(QLatin1String("%1")))
        expected = expected.arg(QDir::toNativeSeparators(target));
    const QString folder = QFileInfo(target).absolutePath();
    const QStringList before = entriesOf(folder);
    // Reading a pipe would wait for a writer.
    const bool isFile = QFileInfo(target).isFile();
    const QByteArray contentBefore = isFile ? readFile(target) : QByteArray();

    QString early;
    const bool fits = succeeded(SaveTarget::check(target, QString()), &early);
    QString error;
    const bool saved = succeeded(m_document.save(target), &error);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QVERIFY(!saved);
    QVERIFY2(error.startsWith(expected), qPrintable(error));
    QVERIFY(!fits);
    QCOMPARE(early, error);
    QCOMPARE(entriesOf(folder), before);
    if (isFile)
        QCOMPARE(readFile(target), contentBefore);
    if (QFileInfo(target).isSymLink())
        QVERIFY(entriesOf(path("elsewhere")).isEmpty());
}
void TestSaveTarget::longestNameThatFits() {
    // 76 Chinese characters make a 244-byte copy name: it fits with the temporary suffix.
    const QString name = "translated-" + chinese(76) + ".docx";
    QCOMPARE(QFile::encodeName(name).size(), 244);
    QString error;
    QVERIFY2(succeeded(m_document.save(path(name)), &error), qPrintable(error));
    QCOMPARE(DocxBuilder::paragraphTexts(path(name)), QStringList{"text"});
    QCOMPARE(entriesOf(m_dir->path()), QStringList{name});

    const QString longest(248, 'n');
    QVERIFY2(succeeded(m_document.save(path(longest)), &error), qPrintable(error));
    QCOMPARE(DocxBuilder::paragraphTexts(path(longest)), QStringList{"text"});
}
void TestSaveTarget::sameFileAsTheSource_data() {
    QTest::addColumn<QString>("link");
    QTest::newRow("source is a symbolic link to the copy") << "source symlink";
    QTest::newRow("copy is a symbolic link to the source") << "copy symlink";
    QTest::newRow("hard link") << "hard link";
    QTest::newRow("different files") << "";
}
void TestSaveTarget::sameFileAsTheSource() {
    QFETCH(QString, link);
    QVERIFY(QDir(m_dir->path()).mkdir("inputs"));
    const QString source = path("inputs/report.docx");
    const QString copy = path("translated-report.docx");
    const QByteArray linked = QFile::encodeName(copy);
    if (link == QLatin1String("source symlink")) {
        QVERIFY(DocxBuilder::write(copy, DocxBuilder::paragraph("text")));
        QVERIFY(QFile::link(copy, source));
    } else if (link == QLatin1String("copy symlink")) {
        QVERIFY(DocxBuilder::write(source, DocxBuilder::paragraph("text")));
        QVERIFY(QFile::link(source, copy));
    } else if (link == QLatin1String("hard link")) {
        QVERIFY(DocxBuilder::write(copy, DocxBuilder::paragraph("text")));
        QCOMPARE(::link(linked.constData(), QFile::encodeName(source).constData()), 0);
    } else {
        QVERIFY(DocxBuilder::write(source, DocxBuilder::paragraph("text")));
        QVERIFY(DocxBuilder::write(copy, DocxBuilder::paragraph("older copy")));
    }

    QString problem;
    QCOMPARE(succeeded(SaveTarget::check(copy, source), &problem), link.isEmpty());
    if (link.isEmpty())
        QCOMPARE(problem, QString());
    else
        QCOMPARE(problem, "所选文档与译文 " + QDir::toNativeSeparators(copy) +
                              " 是同一个文件，保存会覆盖原文");
}
void TestSaveTarget::leftovers_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("content"); // "empty", "partial zip", "complete zip", "text"
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("removed");

    // The save below writes translated-report.docx.
    const int old = SaveTarget::leftoverAgeSeconds + 60;
    QTest::newRow("temporary file of a killed save") << "translated-report.docx.AbqCdz"
                                                     << "partial zip" << old << true;
    QTest::newRow("killed before the first byte") << "translated-report.docx.qWErTy"
                                                  << "empty" << old << true;
    QTest::newRow("temporary file of an earlier version")
        << ".translated-report.docx.0123456789ab.tmp"
        << "partial zip" << old << true;
    QTest::newRow("libzip's temporary file of an earlier version")
        << ".translated-report.docx.0123456789ab.tmp.k3x90a"
        << "partial zip" << old << true;
    QTest::newRow("another instance saving right now") << "translated-report.docx.AbqCdz"
                                                       << "partial zip" << 0 << false;
    QTest::newRow("a complete package is someone's file") << "translated-report.docx.XyzAbc"
                                                          << "complete zip" << old << false;

    // A user's files: the name does not prove that a save made them.
    QTest::newRow("empty backup of another name") << "translated-minutes.backup"
                                                  << "empty" << old << false;
    QTest::newRow("truncated copy kept for repair") << "translated-thesis.docx.rescue"
                                                    << "partial zip" << old << false;
    QTest::newRow("this copy's name with a word") << "translated-report.docx.rescue"
                                                  << "partial zip" << old << false;
    QTest::newRow("this copy's name with a capital word") << "translated-report.docx.Repair"
                                                          << "empty" << old << false;
    QTest::newRow("this copy's name with an upper-case word") << "translated-report.docx.BACKUP"
                                                              << "empty" << old << false;
    QTest::newRow("digits are not QSaveFile's") << "translated-report.docx.Ab12Cd"
                                                << "partial zip" << old << false;
    QTest::newRow("another copy's temporary name") << "translated-thesis.docx.AbqCdz"
                                                   << "partial zip" << old << false;
    QTest::newRow("another copy's earlier temporary name")
        << ".translated-thesis.docx.0123456789ab.tmp"
        << "partial zip" << old << false;
    QTest::newRow("a longer name that begins with the copy's")
        << "translated-report.docx.old.AbqCdz"
        << "partial zip" << old << false;
    QTest::newRow("not a package") << "translated-report.docx.AbqCdz"
                                   << "text" << old << false;
    QTest::newRow("another program's file") << "report.docx.AbqCdz"
                                            << "partial zip" << old << false;
    QTest::newRow("another user's file") << "translated-report.docx.AbqCdz"
                                         << "other owner" << old << false;
}
void TestSaveTarget::leftovers() {
    QFETCH(QString, name);
    QFETCH(QString, content);
    QFETCH(int, ageSeconds);
    QFETCH(bool, removed);

    const QByteArray complete = DocxBuilder::build(DocxBuilder::paragraph("mine"));
    QByteArray bytes;
    if (content == QLatin1String("partial zip") || content == QLatin1String("other owner"))
        bytes = complete.left(complete.size() / 2);
    else if (content == QLatin1String("complete zip"))
        bytes = complete;
    else if (content == QLatin1String("text"))
        bytes = "my notes";
    QVERIFY(writeFile(path(name), bytes));
    if (content == QLatin1String("other owner")) {
        if (geteuid() != 0)
            QSKIP("only root can give a file to another user");
        QCOMPARE(::chown(QFile::encodeName(path(name)).constData(), 65534, 65534), 0);
    }
    QVERIFY(setAge(path(name), ageSeconds));

    QString error;
    QVERIFY2(succeeded(m_document.save(path("translated-report.docx")), &error), qPrintable(error));
    QCOMPARE(QFile::exists(path(name)), !removed);
    if (!removed)
        QCOMPARE(readFile(path(name)), bytes);
}

QTEST_GUILESS_MAIN(TestSaveTarget)
#include "test_savetarget.moc"
