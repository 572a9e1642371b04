// The glossary file: what a spreadsheet writes is read, and each bad line is named by number.
#include "job/GlossaryReader.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// "term|translation|target" per entry, as entries() gives them.
QStringList entriesOf(const GlossaryReader& reader) {
    // The line number follows the target after an '@'. An entry for all targets has nothing
    // between the last bar and that sign, as in "net|网络|@1".
    QStringList out;
    for (const GlossaryEntry& e : reader.entries())
        out << e.term + '|' + e.translation + '|' + e.target + '@' + QString::number(e.line);
    return out;
}

// "line: message" per bad line.
QStringList errorsOf(const GlossaryReader& reader) {
    QStringList out;
    for (const GlossaryReader::LineError& e : reader.lineErrors())
        out << QString::number(e.line) + QStringLiteral(": ") + e.message;
    return out;
}

} // namespace

// Covers the three ways in: parse() for bytes, read() for a device and readFile() for a path. Each
// returns false on failure and sets errorString(), and faults of single lines are also listed in
// lineErrors().
class TestGlossaryReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reads_data();
    void reads();
    void badLinesAreNamed_data();
    void badLinesAreNamed();
    void manyBadLinesAreCounted();
    void targetNames_data();
    void targetNames();
    void filesThatCannotBeRead_data();
    void filesThatCannotBeRead();
    void failingDeviceIsAnError();
};

void TestGlossaryReader::reads_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("csv") << QByteArray("net,网络\nAcme,艾克米\n")
                         << QStringList{"net|网络|@1", "Acme|艾克米|@2"};
    // Tabs separate the fields here, so the comma in "big, fat" is part of the term and needs no
    // quotes.
    QTest::newRow("tsv") << QByteArray("net\t网络\nbig, fat\t大的\n")
                         << QStringList{"net|网络|@1", "big, fat|大的|@2"};
    // The three bytes of the mark have to be dropped before the first field. Otherwise they would
    // become part of the first term, which would then match nothing in a text.
    QTest::newRow("byte order mark")
        << QByteArray("\xEF\xBB\xBFnet,网络\n") << QStringList{"net|网络|@1"};
    QTest::newRow("CRLF and no last newline")
        << QByteArray("net,网络\r\nAcme,艾克米") << QStringList{"net|网络|@1", "Acme|艾克米|@2"};
    // Inside quotes a comma is text, and a doubled quote stands for one quote character.
    QTest::newRow("quoted fields")
        << QByteArray("\"Smith, John\",\"约翰·史密斯\"\n\"say \"\"hi\"\"\",打招呼\n")
        << QStringList{"Smith, John|约翰·史密斯|@1", "say \"hi\"|打招呼|@2"};
    // Blanks are cut around plain fields and also outside the quotes, so a quoted field may have
    // spaces before its opening quote.
    QTest::newRow("spaces around fields") << QByteArray("  net ,  网络  \n \"Acme\" , 艾克米\n")
                                          << QStringList{"net|网络|@1", "Acme|艾克米|@2"};
    QTest::newRow("header, blank lines and comments")
        << QByteArray("术语,译法,目标语言\n\n# product names\n  # indented\nAcme,艾克米\n\n")
        << QStringList{"Acme|艾克米|@5"};
    QTest::newRow("english header")
        << QByteArray("Source,Translation\nnet,网络\n") << QStringList{"net|网络|@2"};
    QTest::newRow("languages as header")
        << QByteArray("英文,中文\nnet,网络\n") << QStringList{"net|网络|@2"};
    QTest::newRow("a header only on the first line")
        << QByteArray("net,网络\nterm,术语\n") << QStringList{"net|网络|@1", "term|术语|@2"};
    // Quotes are the way to write a term that starts with '#', which would otherwise turn the line
    // into a comment.
    QTest::newRow("a quoted hash is a term")
        << QByteArray("\"#tag\",标签\n") << QStringList{"#tag|标签|@1"};
    // The third column is stored as a code, whether written as a label, a code or in capitals: 中文
    // gives zh and RU gives ru. Left empty, as for Acme, the entry is for every target.
    QTest::newRow("third column by label and by code")
        << QByteArray("net,网络,中文\nnet,ネット,jp\nnet,сеть,RU\nAcme,艾克米,\n")
        << QStringList{"net|网络|zh@1", "net|ネット|jp@2", "net|сеть|ru@3", "Acme|艾克米|@4"};
    // Empty columns at the end are dropped before the columns are counted. "net,网络,,," has five
    // fields but is read as two.
    QTest::newRow("padded by a spreadsheet") << QByteArray("net,网络,,,\nAcme,艾克米,英文,\n")
                                             << QStringList{"net|网络|@1", "Acme|艾克米|en@2"};
    // The same term with the same translation is no conflict. The first entry stays with its line
    // number, and the second is dropped.
    QTest::newRow("a repeat changes nothing")
        << QByteArray("net,网络\nnet,网络\n") << QStringList{"net|网络|@1"};
    QTest::newRow("one term, one translation per target")
        << QByteArray("net,网络,中文\nnet,network,英文\n")
        << QStringList{"net|网络|zh@1", "net|network|en@2"};
    // No bytes at all is a glossary without entries, not an error.
    QTest::newRow("empty file") << QByteArray() << QStringList{};
}

void TestGlossaryReader::reads() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, entries);
    GlossaryReader reader;
    const bool ok = reader.parse(file);
    // The entries are compared first, so a failing row shows what was read before it shows whether
    // parse() returned true.
    QCOMPARE(entriesOf(reader), entries);
    if (!entries.isEmpty() || file.isEmpty()) {
        QVERIFY2(ok, qPrintable(errorsOf(reader).join('\n')));
        QVERIFY(reader.errorString().isEmpty());
    }
}

void TestGlossaryReader::badLinesAreNamed_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("errors");

    QTest::newRow("one column") << QByteArray("net,网络\nAcme\n")
                                << QStringList{"2: 应有两列或三列（术语、译法和可选的目标语言），"
                                               "这一行有 1 列"};
    // The fourth column has text in it, so it cannot be dropped as padding and the line is
    // refused.
    QTest::newRow("four columns") << QByteArray("a,b,中文,d\n")
                                  << QStringList{"1: 应有两列或三列（术语、译法和可选的目标语言），"
                                                 "这一行有 4 列"};
    QTest::newRow("tsv told by the first line: commas do not split")
        << QByteArray("net\t网络\na,b\n")
        << QStringList{"2: 应有两列或三列（术语、译法和可选的目标语言），这一行有 1 列"};
    QTest::newRow("empty term") << QByteArray("\n\n,网络\n") << QStringList{"3: 术语为空"};
    QTest::newRow("empty translation")
        << QByteArray("net,\n") << QStringList{"1: 术语“net”的译法为空"};
    QTest::newRow("two translations")
        << QByteArray("# names\nnet,网络\nAcme,艾克米\nnet,网\n")
        << QStringList{"4: 术语“net”在第 2 行已译为“网络”，这里又译为“网”"};
    // An entry without a target also covers English, so a second one for English contradicts it.
    // With 中文 on the first line, the two could stand side by side.
    QTest::newRow("two translations for one target")
        << QByteArray("net,网络\nnet,network,英文\n")
        << QStringList{"2: 术语“net”译成英文时在第 1 行已译为“网络”，这里又译为“network”"};
    QTest::newRow("unknown target")
        << QByteArray("net,网络,法语\n")
        << QStringList{"1: 第三列“法语”不是可选的目标语言（中文、英文、日文、文言文、俄语、韩语、"
                       "繁体中文，或 zh、en、jp、wyw、ru、kor、cht）"};
    QTest::newRow("line break inside a quoted term")
        << QByteArray("a,\"one\ntwo\"\nnet,\n")
        << QStringList{"1: 术语或译法中有换行", "3: 术语“net”的译法为空"};
    // The open quote takes in the rest of the file, so there is one error, at the line where the
    // quote began, and none for the lines it swallowed.
    QTest::newRow("quote never closed")
        << QByteArray("net,网络\n\"Acme,艾克米\nx,y\n")
        << QStringList{"2: 引号没有配对：从这一行起的引号一直没有结束"};
    // EF opens a three-byte sequence, but a plain v follows it. B0 cannot start a character at
    // all. Each line is judged separately, so both are named.
    QTest::newRow("not UTF-8") << QByteArray("net,网络\nna\xEFve,天真\nAcme,\xB0\xA2\n")
                               << QStringList{"2: 不是 UTF-8 编码的文字（在表格程序中另存为“CSV "
                                              "UTF-8”即可）",
                                              "3: 不是 UTF-8 编码的文字（在表格程序中另存为“CSV "
                                              "UTF-8”即可）"};
    // Four different faults, one per line: reading goes on after each of them, so a user can mend
    // the file in one go.
    QTest::newRow("every bad line, in order")
        << QByteArray("a\n,b\nc,\nd,e,f\n")
        << QStringList{"1: 应有两列或三列（术语、译法和可选的目标语言），这一行有 1 列",
                       "2: 术语为空", "3: 术语“c”的译法为空",
                       "4: 第三列“f”不是可选的目标语言（中文、英文、日文、文言文、俄语、韩语、"
                       "繁体中文，或 zh、en、jp、wyw、ru、kor、cht）"};
}

void TestGlossaryReader::badLinesAreNamed() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, errors);
    GlossaryReader reader;
    QVERIFY(!reader.parse(file));
    QCOMPARE(errorsOf(reader), errors);
    QCOMPARE(reader.lineErrorCount(), errors.size());
    // A file with a bad line is not used at all.
    QVERIFY(reader.entries().isEmpty());
    QVERIFY(!reader.errorString().isEmpty());
}

// The count goes on after the list is full. Every line is bad, so the nth error is on line n, and
// the last one kept shows that the list holds the first errors. This needs maxLineErrors to be no
// more than 250.
void TestGlossaryReader::manyBadLinesAreCounted() {
    QByteArray file;
    for (int i = 0; i < 250; ++i)
        file += "only one column\n";
    GlossaryReader reader;
    QVERIFY(!reader.parse(file));
    QCOMPARE(reader.lineErrorCount(), 250);
    QCOMPARE(reader.lineErrors().size(), GlossaryReader::maxLineErrors);
    QCOMPARE(reader.lineErrors().last().line, GlossaryReader::maxLineErrors);
}

void TestGlossaryReader::targetNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    QTest::newRow("中文") << "中文"
                          << "zh";
    QTest::newRow("繁体中文") << "繁体中文"
                              << "cht";
    QTest::newRow("文言文") << "文言文"
                            << "wyw";
    QTest::newRow("韩语") << "韩语"
                          << "kor";
    QTest::newRow("code") << "kor"
                          << "kor";
    QTest::newRow("code in capitals") << "JP"
                                      << "jp";
    QTest::newRow("spaces") << " en "
                            << "en";
    // The code used for Japanese is jp. An unknown name gives an empty string, not a guess.
    QTest::newRow("ISO code is not the service's") << "ja"
                                                   << "";
    QTest::newRow("another language") << "法语"
                                      << "";
}

void TestGlossaryReader::targetNames() {
    QFETCH(QString, name);
    QFETCH(QString, code);
    QCOMPARE(GlossaryReader::targetCode(name), code);
}

void TestGlossaryReader::filesThatCannotBeRead_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("error");
    // Neither branch of the test makes anything for this word, so the path points to nothing.
    QTest::newRow("missing") << "missing"
                             << "找不到这个文件";
    QTest::newRow("folder") << "folder"
                            << "这是一个文件夹，不是文件";
    // The limit is written out in this message, while the test sizes its file from maxFileBytes.
    // After a change of the limit, look at both.
    QTest::newRow("too large") << "large"
                               << "文件过大（超过 64 MiB）";
}

void TestGlossaryReader::filesThatCannotBeRead() {
    QFETCH(QString, what);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("glossary.csv"));
    if (what == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (what == QLatin1String("large")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One byte over the limit is the smallest file that must be refused.
        QVERIFY(f.resize(GlossaryReader::maxFileBytes + 1)); // sparse: no disk used
    }
    GlossaryReader reader;
    QVERIFY(!reader.readFile(path));
    QCOMPARE(reader.errorString(), error);
    // A file that could not be read has no bad lines. The reason is in errorString() alone.
    QCOMPARE(reader.lineErrorCount(), 0);
}

namespace {

// Gives some bytes, then fails, as a disk or a network folder may.
class FailingDevice : public QIODevice {
public:
    FailingDevice() {
        open(QIODevice::ReadOnly);
        setErrorString(QStringLiteral("Input/output error"));
    }

protected:
    qint64 readData(char* data, qint64 max) override {
        // The first call hands out a complete, valid line, and each later one returns -1, which
        // means failure. A reader that ignored it would end up with one good entry and report
        // success.
        if (m_given)
            return -1;
        m_given = true;
        const QByteArray some("net,网络\n");
        // The caller's buffer holds max bytes, so no more than that is copied.
        const qint64 n = qMin<qint64>(max, some.size());
        memcpy(data, some.constData(), size_t(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    bool m_given = false;
};

} // namespace

void TestGlossaryReader::failingDeviceIsAnError() {
    // A read that fails halfway is an error, never the first half taken for the whole.
    FailingDevice failing;
    GlossaryReader reader;
    QVERIFY(!reader.read(failing));
    QCOMPARE(reader.errorString(), QStringLiteral("Input/output error"));
    QVERIFY(reader.entries().isEmpty());
    // This buffer was never opened, so nothing can be read from it. It must not pass for an empty
    // file, which parse() accepts.
    QBuffer closed;
    QVERIFY(!reader.read(closed));
    QVERIFY(!reader.errorString().isEmpty());
}

QTEST_APPLESS_MAIN(TestGlossaryReader)
#include "test_glossaryreader.moc"
