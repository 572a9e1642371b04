// The translation memory's TMX exchange: the language tags, the export (also read back by
// translate-toolkit, Debian's Python localisation toolkit), the import (also of a file
// translate-toolkit wrote), files that are refused, conflicts, a stop, and the command line.

#include "job/TmxReport.h"
#include "memory/LanguageTags.h"
#include "memory/TmxExchange.h"
#include "memory/TmxReader.h"
#include "memory/TmxWriter.h"
#include "memory/TranslationMemory.h"
#include "support/SystemProbe.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <map>
#include <memory>
#include <optional>

namespace {

// Drives the TMX export and import against real memories in a temporary folder and compares what
// they store, count and report. Most cases fill or open a memory, run the exchange over a buffer
// or a file, then check the returned counters, the message built from them and the entries left
// behind. A few cases run other programs: a Python interpreter for the toolkit, and the
// translator's own executable for the command line. Entries are stored under the single service
// key below, and the helpers look there too, so a memory filled under another key would seem empty
// to them.
const QString service = QStringLiteral("https://fanyi-api.baidu.com:443");

using Entries = std::map<std::pair<QString, QString>, std::pair<QString, QString>>;

// Every entry under service: (target, text) -> (translation, source language).
Entries entriesOf(TranslationMemory& memory) {
    // The map is keyed by target and text, so a target that pairs() lists more than once merely
    // writes the same entries again. Two memories can then be compared with a plain equality,
    // whatever order they return their entries in.
    Entries all;
    for (const TranslationMemory::PairCount& pair : memory.pairs(service))
        memory.forEach(service, pair.target, [&](const TranslationMemory::Entry& e) {
            all[{e.key.target, e.key.text}] = {e.translation, e.language};
            return true;
        });
    return all;
}

QByteArray tmxOf(const QByteArray& units, const QByteArray& srclang = "en-US") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tmx version=\"1.4\">\n"
           "<header creationtool=\"t\" creationtoolversion=\"1\" segtype=\"sentence\" o-tmf=\"t\" "
           "adminlang=\"en\" srclang=\"" +
           srclang + "\" datatype=\"plaintext\"/>\n<body>\n" + units + "</body>\n</tmx>\n";
}

// Both texts go in as they are, without escaping. Callers write their own entities and inline
// tags, and can put in markup that is meant to fail. With the default tags a unit ends up as
// source en and target zh in the memory.
QByteArray unit(const QByteArray& source, const QByteArray& target,
                const QByteArray& targetTag = "zh-CN", const QByteArray& sourceTag = "en-US") {
    return "<tu><tuv xml:lang=\"" + sourceTag + "\"><seg>" + source +
           "</seg></tuv><tuv xml:lang=\"" + targetTag + "\"><seg>" + target + "</seg></tuv></tu>\n";
}

// A device that takes limit bytes and then fails as a full disk does.
class FailingDevice : public QIODevice {
public:
    explicit FailingDevice(qint64 limit)
        : m_limit(limit) {
        open(QIODevice::WriteOnly);
    }

protected:
    // QIODevice declares this pure virtual, so it must exist even though the device is opened for
    // writing alone.
    qint64 readData(char*, qint64) override { return -1; }
    // A write is taken whole or refused whole, and a refused one is not counted. With a limit of
    // 60 and 50 bytes taken, a write of 10 still passes while one of 11 fails. The error string
    // set here is the exact text the export has to report.
    qint64 writeData(const char*, qint64 size) override {
        if (m_written + size > m_limit) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        m_written += size;
        return size;
    }

private:
    qint64 m_limit;
    qint64 m_written = 0;
};

// A Python 3 that has translate-toolkit, or empty.
QString toolkitPython() {
    // The system interpreter comes second, so a python3 found first on the PATH that lacks the
    // module does not by itself cause the toolkit cases to be skipped.
    for (const QString& python : {QStandardPaths::findExecutable(QStringLiteral("python3")),
                                  QStringLiteral("/usr/bin/python3")}) {
        if (python.isEmpty())
            continue;
        QProcess probe;
        probe.start(python, {QStringLiteral("-c"), QStringLiteral("import translate.storage.tmx")});
        // A start that fails, a timeout, a crash and an import error all count as not having the
        // toolkit, and the loop goes on to the next candidate.
        if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return python;
    }
    return {};
}

// Runs a Python script; its standard output, or nothing when it failed.
std::optional<QByteArray> runPython(const QString& python, const QString& script,
                                    const QStringList& args) {
    QProcess p;
    // Python's error output goes straight to the test's own, so a traceback shows up in the log
    // and standard output holds nothing but what the script prints.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With -c, Python puts the arguments that follow into sys.argv from index 1 on, which is where
    // the scripts look for the file name.
    p.start(python, QStringList{QStringLiteral("-c"), script} + args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    // An empty result here is still a success: the script that writes a file prints nothing.
    // Callers therefore test the optional itself and not its length.
    return p.readAllStandardOutput();
}

} // namespace

// Qt Test runs each private slot as a case and feeds it the rows of the slot with the same name
// plus _data. The two names must stay in step, or a case loses its rows.
class TestTmx : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();

    void standardTagsOfTheServiceCodes_data();
    void standardTagsOfTheServiceCodes();
    void serviceCodesOfTags_data();
    void serviceCodesOfTags();
    void scriptsThatNameOneLanguage_data();
    void scriptsThatNameOneLanguage();

    void exportImportsBackToTheSameEntries();
    void exportLeavesOutWhatNoPairHoldsAndCountsIt();
    void exportToAFailingDeviceSaysWhy_data();
    void exportToAFailingDeviceSaysWhy();
    void failedOrStoppedExportLeavesTheFileAsItWas();

    void inlineCodesAreDroppedTheirTextKept_data();
    void inlineCodesAreDroppedTheirTextKept();
    void aDoctypeThatOnlyNamesTheDtdIsRead();
    void aTargetOfWhiteSpaceAloneIsSkipped();
    void refusedFilesStoreNothing_data();
    void refusedFilesStoreNothing();
    void conflictsAreCountedAndLeftUnlessReplacing_data();
    void conflictsAreCountedAndLeftUnlessReplacing();
    void stoppedImportStoresNothing();
    void stopWhileAnotherWindowHoldsTheMemory();

    void translateToolkitReadsEveryExportedUnit();
    void aFileTranslateToolkitWroteImports();

    void commandLine_data();
    void commandLine();

private:
    // Two memories built on this folder share the same storage. The lock case relies on that, and
    // the export case picks another folder to get an empty memory.
    QString folder() const { return m_dir->filePath(QStringLiteral("memory")); }
    QString path(const char* name) const { return m_dir->filePath(QString::fromUtf8(name)); }
    // A memory with entries for zh: English, Japanese and unknown sources; and one for en.
    void fill(TranslationMemory& memory);
    TmxExchange::Imported importBytes(TranslationMemory& memory, const QByteArray& bytes,
                                      bool replace = false);

    // Replaced before each case and each data row, which also deletes the former folder with its
    // files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this ahead of every data row as well, so a row cannot find entries or files that
// an earlier row left behind.
void TestTmx::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Six entries are for zh: four from en, one from jp and one with no source language. A seventh is
// for en. The counts expected in the export cases come from these numbers, so a new entry here
// changes them. A QVERIFY that fails in here returns from this helper alone; the case is marked as
// failed but runs on.
void TestTmx::fill(TranslationMemory& memory) {
    QVERIFY(memory.open());
    QVERIFY(memory.store({service, "zh", "Hello"}, "你好", "en"));
    QVERIFY(memory.store({service, "zh", "Tabs\tand \"quotes\" & <angles> 'too'"},
                         "制表符\t与「引号」& <尖括号>", "en"));
    QVERIFY(memory.store({service, "zh", "Outer spaces kept in the translation"},
                         "  保留外侧空格  ", "en"));
    // XML parsers turn a raw carriage return into a line feed, so this translation survives the
    // round trip only when the writer puts the \r out as a character reference. The emoji lies
    // outside the 16-bit range and takes two QChars.
    QVERIFY(memory.store({service, "zh", "Two lines\nand emoji 😀"}, "换行\r与表情 😀", "en"));
    QVERIFY(memory.store({service, "zh", "日本語の文"}, "日语句子", "jp"));
    QVERIFY(memory.store({service, "zh", "Bonjour"}, "你好（法）")); // source not known
    QVERIFY(memory.store({service, "en", "中文"}, "Chinese", "zh"));
}

TmxExchange::Imported TestTmx::importBytes(TranslationMemory& memory, const QByteArray& bytes,
                                           bool replace) {
    QBuffer buffer;
    // The data has to be set before open(), because QBuffer refuses setData() while it is open.
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return TmxExchange::importFrom(memory, service, &buffer, replace);
}

void TestTmx::standardTagsOfTheServiceCodes_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("tag");
    QTest::newRow("中文") << "zh"
                          << "zh-CN";
    QTest::newRow("繁体中文") << "cht"
                              << "zh-TW";
    QTest::newRow("英文") << "en"
                          << "en";
    QTest::newRow("日文") << "jp"
                          << "ja";
    QTest::newRow("韩语") << "kor"
                          << "ko";
    QTest::newRow("俄语") << "ru"
                          << "ru";
    QTest::newRow("文言文") << "wyw"
                            << "lzh";
    QTest::newRow("a detected source: French") << "fra"
                                               << "fr";
    QTest::newRow("a detected source: Spanish") << "spa"
                                                << "es";
    QTest::newRow("a detected source: Cantonese") << "yue"
                                                  << "yue";
}

// Checks both directions, so every row must be one to one: jp gives ja and ja gives jp again. Tags
// that merely lead to a code, such as en-GB, belong in the next table.
void TestTmx::standardTagsOfTheServiceCodes() {
    QFETCH(QString, code);
    QFETCH(QString, tag);
    QCOMPARE(LanguageTags::tagOf(code), tag);
    QCOMPARE(LanguageTags::codeOf(tag), code);
}

// These tags are read but not written back, so only the way from tag to code is checked. Case, an
// underscore in place of the hyphen, and a region that does not matter must not change the result.
void TestTmx::serviceCodesOfTags_data() {
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("code");
    QTest::newRow("a region") << "en-GB"
                              << "en";
    QTest::newRow("upper case") << "EN-US"
                                << "en";
    QTest::newRow("an underscore") << "ko_KR"
                                   << "kor";
    QTest::newRow("Chinese alone") << "zh"
                                   << "zh";
    QTest::newRow("simplified script") << "zh-Hans-CN"
                                       << "zh";
    // For Chinese the language part alone is not enough: the script Hant here, or the region HK in
    // the next row, turns zh into cht.
    QTest::newRow("traditional script") << "zh-Hant"
                                        << "cht";
    QTest::newRow("Hong Kong") << "zh-HK"
                               << "cht";
    QTest::newRow("Japanese of Japan") << "ja-JP"
                                       << "jp";
    // The second part has to be looked at before falling back on the first, or zh-yue would come
    // out as zh.
    QTest::newRow("Cantonese by its macrolanguage") << "zh-yue"
                                                    << "yue";
    QTest::newRow("a language the service lacks") << "sw"
                                                  << "";
    QTest::newRow("none") << ""
                          << "";
}

void TestTmx::serviceCodesOfTags() {
    QFETCH(QString, tag);
    QFETCH(QString, code);
    QCOMPARE(LanguageTags::codeOf(tag), code);
}

void TestTmx::scriptsThatNameOneLanguage_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("language");
    QTest::newRow("Han") << "翻译记忆"
                         << "zh";
    // Latin letters beside Han do not count against it, since product names are common in Chinese
    // text.
    QTest::newRow("Han with Latin") << "Windows 系统"
                                    << "zh";
    QTest::newRow("kana alone") << "カタカナ"
                                << "jp";
    // Han characters occur in Japanese too, so any kana must outweigh them. Judged by its Han
    // characters alone, this text would come out as zh.
    QTest::newRow("kana with Han") << "日本語のテキスト"
                                   << "jp";
    QTest::newRow("Hangul") << "한국어"
                            << "kor";
    // The digits belong to no script in particular and must not disturb the answer.
    QTest::newRow("Cyrillic") << "Русский 2024"
                              << "ru";
    QTest::newRow("Latin alone: many languages") << "Bonjour"
                                                 << "";
    QTest::newRow("digits alone") << "2024"
                                  << "";
    QTest::newRow("Cyrillic and Han") << "Русский 中文"
                                      << "";
}

void TestTmx::scriptsThatNameOneLanguage() {
    QFETCH(QString, text);
    QFETCH(QString, language);
    QCOMPARE(LanguageTags::ofScript(text), language);
}

void TestTmx::exportImportsBackToTheSameEntries() {
    TranslationMemory memory(folder());
    fill(memory);
    const Entries before = entriesOf(memory);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    // With no source language given, the export picks one by itself. Of the six zh entries four
    // are from en, so en wins and 4 units are written; the jp entry and the one of unknown source
    // stay out.
    const TmxExchange::Exported exported = TmxExchange::exportTo(memory, service, "zh", {}, &out);
    QVERIFY2(exported.ok, qPrintable(TmxReport::reason(exported.why)));
    QCOMPARE(exported.source, QStringLiteral("en")); // what most entries for zh are from
    QCOMPARE(exported.written, 4);
    const QByteArray tmx = out.data();
    QVERIFY(tmx.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    QVERIFY(tmx.contains("<tmx version=\"1.4\">"));
    QVERIFY(tmx.contains("segtype=\"paragraph\""));
    QVERIFY(tmx.contains("srclang=\"en\""));
    QVERIFY(tmx.contains("<tuv xml:lang=\"zh-CN\">"));
    QVERIFY(tmx.contains("<prop type=\"x-origin\">machine</prop>"));
    QVERIFY(!tmx.contains("<!DOCTYPE"));

    TranslationMemory fresh(m_dir->filePath(QStringLiteral("fresh")));
    QVERIFY(fresh.open());
    QBuffer in;
    in.setData(tmx);
    in.open(QIODevice::ReadOnly);
    const TmxExchange::Imported imported = TmxExchange::importFrom(fresh, service, &in, false);
    QVERIFY2(imported.ok, qPrintable(TmxReport::reason(imported.why)));
    QCOMPARE(imported.added, 4);
    // The snapshot also holds the entries the export leaves out, so the expected set is cut down
    // to target zh and source en before comparing.
    Entries expected;
    for (const auto& [key, value] : before)
        if (key.first == QLatin1String("zh") && value.second == QLatin1String("en"))
            expected[key] = value;
    const Entries after = entriesOf(fresh);
    for (const auto& [key, value] : expected) {
        // This check comes before at(), which would throw for a missing key. Comparing entry by
        // entry also lets a failure name the text concerned.
        QVERIFY2(after.count(key), qPrintable(key.second));
        QCOMPARE(after.at(key).first, value.first);
        QCOMPARE(after.at(key).second, value.second);
    }
    // The loop finds missing or altered entries; only the equal size rules out extra ones.
    QCOMPARE(after.size(), expected.size());
    // Imported back into the memory it came from, every entry is there already.
    in.seek(0);
    const TmxExchange::Imported again = TmxExchange::importFrom(memory, service, &in, false);
    QCOMPARE(again.same, 4);
    QCOMPARE(again.added + again.conflicts + again.replaced, 0);
}

void TestTmx::exportLeavesOutWhatNoPairHoldsAndCountsIt() {
    TranslationMemory memory(folder());
    fill(memory);
    // U+0001 is not allowed in XML 1.0, not even as a character reference, so this entry cannot be
    // written and must be counted instead. It raises the entries for zh to seven, five of them
    // from en.
    QVERIFY(
        memory.store({service, "zh", QStringLiteral("Control \x01 character")}, "控制字符", "en"));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    const TmxExchange::Exported exported = TmxExchange::exportTo(memory, service, "zh", "jp", &out);
    QVERIFY2(exported.ok, qPrintable(TmxReport::reason(exported.why)));
    // The three counts add up to the seven entries for zh: 1 from jp is written, 1 has no known
    // source and 5 are from en. The entry with the control character counts here as another
    // source, since its language already rules it out.
    QCOMPARE(exported.written, 1);
    QCOMPARE(exported.unknown, 1);
    QCOMPARE(exported.otherSource, 5);
    const QString line = TmxReport::line(exported, QStringLiteral("out.tmx"));
    QVERIFY2(line.contains(QStringLiteral("1 条翻译记忆（ja → zh-CN）")), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("源语言不明而未导出的 1 条")), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("其他源语言的 5 条")), qPrintable(line));

    // Clearing the array leaves the device's position at the old end, so seek(0) is needed for the
    // next export to start at the beginning.
    out.buffer().clear();
    out.seek(0);
    const TmxExchange::Exported english = TmxExchange::exportTo(memory, service, "zh", "en", &out);
    // Now the five entries from en are the chosen ones: 4 are written and the one with the control
    // character lands in notXml.
    QCOMPARE(english.written, 4);
    QCOMPARE(english.notXml, 1);
    QVERIFY(!out.data().contains("Control"));

    // A target whose entries name no language has nothing to export.
    QVERIFY(memory.store({service, "kor", "Bonjour"}, "안녕"));
    const TmxExchange::Exported none = TmxExchange::exportTo(memory, service, "kor", {}, &out);
    QVERIFY(!none.ok);
    QVERIFY(!TmxReport::reason(none.why).isEmpty());
}

void TestTmx::exportToAFailingDeviceSaysWhy_data() {
    QTest::addColumn<qint64>("limit");
    // The XML declaration alone is 38 bytes long, so a limit of 60 is reached shortly after it,
    // before any unit.
    QTest::newRow("in the header") << qint64(60);
    QTest::newRow("in the units") << qint64(900);
    QTest::newRow("at the end") << qint64(-200); // this many bytes before the whole file
}

void TestTmx::exportToAFailingDeviceSaysWhy() {
    QFETCH(qint64, limit);
    TranslationMemory memory(folder());
    fill(memory);
    // A full export first gives the real size, so that the last row can fail 200 bytes before the
    // end however long the file is. It also shows that the same export succeeds when the device
    // does not fail.
    QBuffer whole;
    whole.open(QIODevice::WriteOnly);
    QVERIFY(TmxExchange::exportTo(memory, service, "zh", "en", &whole).ok);
    FailingDevice device(limit > 0 ? limit : whole.size() + limit);
    const TmxExchange::Exported exported =
        TmxExchange::exportTo(memory, service, "zh", "en", &device);
    QVERIFY(!exported.ok);
    // The reason must be the device's own words and not a general message, since they tell the
    // user what to do.
    QCOMPARE(TmxReport::reason(exported.why), QStringLiteral("No space left on device"));
    QVERIFY(
        TmxReport::line(exported, "out.tmx").contains(QStringLiteral("No space left on device")));
}

void TestTmx::failedOrStoppedExportLeavesTheFileAsItWas() {
    TranslationMemory memory(folder());
    fill(memory);
    const QString target = path("kept.tmx");
    QFile old(target);
    // The text is 15 bytes long; checking the count makes sure there is a file to preserve before
    // the export is tried.
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("the user's file") == 15);
    old.close();
    // The flag is set before the export starts, so the outcome does not depend on timing.
    const std::atomic_bool stop{true};
    const TmxExchange::Exported stopped =
        TmxExchange::exportFile(memory, service, "zh", "en", target, {}, &stop);
    QVERIFY(!stopped.ok);
    QVERIFY(stopped.cancelled);
    QCOMPARE(SystemProbe::readFile(target), QByteArray("the user's file"));
    // The pattern ends in a star so that a temporary file named after the target would be found
    // too. A stopped export must leave none.
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("kept.tmx*")}, QDir::Files),
             QStringList{"kept.tmx"});

    const TmxExchange::Exported missing =
        TmxExchange::exportFile(memory, service, "zh", "en", path("no/such/folder/x.tmx"));
    QVERIFY(!missing.ok);
    // The wording comes from the system and may vary, so only its presence is checked.
    QVERIFY(!TmxReport::reason(missing.why).isEmpty());

    // The same target is written at last, which shows that the stopped attempt did not leave it
    // blocked and that a finished export does replace the old content.
    const TmxExchange::Exported done = TmxExchange::exportFile(memory, service, "zh", "en", target);
    QVERIFY2(done.ok, qPrintable(TmxReport::reason(done.why)));
    QVERIFY(SystemProbe::readFile(target).contains("<tmx version=\"1.4\">"));
}

void TestTmx::inlineCodesAreDroppedTheirTextKept_data() {
    QTest::addColumn<QByteArray>("seg");
    QTest::addColumn<QString>("text");
    // The content of bpt and ept is formatting code, here an escaped b tag, and goes away with the
    // element. The spaces around the pair are text and stay.
    QTest::newRow("paired codes") << QByteArray("Press <bpt i=\"1\">&lt;b&gt;</bpt>Save<ept "
                                                "i=\"1\">&lt;/b&gt;</ept> now")
                                  << "Press Save now";
    // One space from each side of the placeholder remains, hence the two in the middle of the
    // expected text.
    QTest::newRow("a placeholder")
        << QByteArray("Page <ph x=\"1\">{PAGE}</ph> of 9") << "Page  of 9";
    QTest::newRow("an isolated code")
        << QByteArray("<it pos=\"begin\">&lt;i&gt;</it>Italic") << "Italic";
    // Unlike the elements in the rows above, hi encloses real text, so only its tags are dropped.
    QTest::newRow("highlighted text")
        << QByteArray("A <hi type=\"term\">term</hi> here") << "A term here";
    QTest::newRow("entities and a character reference")
        << QByteArray("Fish &amp; chips &lt;&#x4E2D;&gt;") << "Fish & chips <中>";
    // Line by line: the first is trimmed to Two, the empty second one disappears, and in the third
    // the carriage return becomes a space, giving "lines , one" with its outer spaces gone.
    QTest::newRow("the sent-text rule: a line each, outer spaces dropped")
        << QByteArray("  Two \n\nlines&#13;, one  ") << "Two\nlines , one";
}

void TestTmx::inlineCodesAreDroppedTheirTextKept() {
    QFETCH(QByteArray, seg);
    QFETCH(QString, text);
    TranslationMemory memory(folder());
    QVERIFY(memory.open());
    const TmxExchange::Imported imported = importBytes(memory, tmxOf(unit(seg, "译文")));
    QVERIFY2(imported.ok, qPrintable(TmxReport::reason(imported.why)));
    QCOMPARE(imported.added, 1);
    // The source text is part of the key, so the lookup finds the entry only if the import reduced
    // the segment to exactly the expected text.
    QCOMPARE(memory.find({service, "zh", text}), std::optional<QString>("译文"));
}

void TestTmx::aDoctypeThatOnlyNamesTheDtdIsRead() {
    // As CAT tools and translate-toolkit write it; the DTD is never fetched nor read.
    QByteArray file = tmxOf(unit("Apple", "苹果"));
    // This puts the DOCTYPE between the XML declaration and the root element, the place XML
    // requires. It declares nothing itself, unlike the refused DOCTYPE below, which brings an
    // entity of its own.
    file.replace("<tmx version", "<!DOCTYPE tmx SYSTEM \"tmx14.dtd\">\n<tmx version");
    TranslationMemory memory(folder());
    QVERIFY(memory.open());
    const TmxExchange::Imported imported = importBytes(memory, file);
    QVERIFY2(imported.ok, qPrintable(TmxReport::reason(imported.why)));
    QCOMPARE(memory.find({service, "zh", "Apple"}), std::optional<QString>("苹果"));
}

// A target segment of white space alone is no translation: taken, it would blank every paragraph
// of its source in every later run without a request.
void TestTmx::aTargetOfWhiteSpaceAloneIsSkipped() {
    TranslationMemory memory(folder());
    QVERIFY(memory.open());
    const TmxExchange::Imported imported = importBytes(
        memory, tmxOf(unit("Apple", "苹果") + unit("Pear", " \n\t") + unit("Plum", "")));
    QVERIFY2(imported.ok, qPrintable(TmxReport::reason(imported.why)));
    // The units without a usable translation are passed over one at a time; they neither make the
    // file invalid nor keep Apple from being stored.
    QCOMPARE(imported.added, 1);
    QCOMPARE(imported.skipped, 2);
    QCOMPARE(memory.find({service, "zh", "Pear"}), std::nullopt);
}

void TestTmx::refusedFilesStoreNothing_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("said");
    // Where a row includes these two units, they come before the fault or inside the faulty
    // document, so a reader that stored units as it went would already have something to undo.
    const QByteArray good = unit("Apple", "苹果") + unit("Pear", "梨");
    QTest::newRow("a tag left open")
        << tmxOf(good + "<tu><tuv xml:lang=\"en\"><seg>x</tuv></tu>\n") << "第 7 行第 35 列";
    QTest::newRow("cut short") << tmxOf(good).left(tmxOf(good).size() - 20) << "第 6 行";
    // XML itself knows only amp, lt, gt, quot and apos; nbsp is an HTML entity and is an error
    // without a declaration.
    QTest::newRow("an undeclared entity") << tmxOf(good + unit("&nbsp;", "空格")) << "第 7 行";
    // Declaring an entity inside the DOCTYPE is what gets this file refused, as nested entities
    // can grow to an enormous size when expanded.
    QTest::newRow("a DOCTYPE") << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE tmx [<!ENTITY a "
                                             "\"aaaaaaaa\">]>\n<tmx version=\"1.4\"><body>" +
                                             good + "</body></tmx>")
                               << "DOCTYPE";
    QTest::newRow("another root") << QByteArray("<?xml version=\"1.0\"?>\n<xliff version=\"1.2\"/>")
                                  << "<xliff>";
    QTest::newRow("another version")
        << QByteArray("<tmx version=\"1.1\"><body>" + good + "</body></tmx>") << "1.1";
    QTest::newRow("no version") << QByteArray("<tmx><body>" + good + "</body></tmx>") << "1.4";
    QTest::newRow("not XML at all") << QByteArray("PK\x03\x04 a zip file") << "第 1 行";
}

void TestTmx::refusedFilesStoreNothing() {
    QFETCH(QByteArray, file);
    QFETCH(QString, said);
    TranslationMemory memory(folder());
    QVERIFY(memory.open());
    // Apple is in the files as well, with another translation. As the import below is told to
    // replace, a unit stored too early would overwrite this entry and show up in the comparison.
    QVERIFY(memory.store({service, "zh", "Apple"}, "苹果（旧）", "en"));
    const Entries before = entriesOf(memory);
    const TmxExchange::Imported imported = importBytes(memory, file, true);
    QVERIFY(!imported.ok);
    QVERIFY(!imported.cancelled);
    QVERIFY2(TmxReport::reason(imported.why).contains(said),
             qPrintable(TmxReport::reason(imported.why)));
    QVERIFY2(TmxReport::line(imported, "a.tmx").contains(QStringLiteral("翻译记忆保持原样")),
             qPrintable(TmxReport::line(imported, "a.tmx")));
    QCOMPARE(entriesOf(memory), before);
    QVERIFY(memory.storing());
}

void TestTmx::conflictsAreCountedAndLeftUnlessReplacing_data() {
    QTest::addColumn<bool>("replace");
    QTest::newRow("kept as it was") << false;
    QTest::newRow("replaced, as chosen") << true;
}

void TestTmx::conflictsAreCountedAndLeftUnlessReplacing() {
    QFETCH(bool, replace);
    TranslationMemory memory(folder());
    QVERIFY(memory.open());
    QVERIFY(memory.store({service, "zh", "Apple"}, "苹果（机器）", "en"));
    QVERIFY(memory.store({service, "zh", "Pear"}, "梨", "en"));
    // Six units, one for each outcome: Apple differs from the memory, Pear is the same, Plum is
    // new, and Fig, Alone and Long are skipped. Long is a single character over the limit, so it
    // tests the boundary itself.
    const QByteArray file = tmxOf(unit("Apple", "苹果") + unit("Pear", "梨") +
                                  unit("Plum", "李子") + unit("Fig", "Figue", "fr-FR") +
                                  "<tu><tuv xml:lang=\"en\"><seg>Alone</seg></tuv></tu>\n" +
                                  unit("Long", QByteArray(TmxReader::maxSegmentChars + 1, 'x')));
    const TmxExchange::Imported imported = importBytes(memory, file, replace);
    QVERIFY2(imported.ok, qPrintable(TmxReport::reason(imported.why)));
    QCOMPARE(imported.added, 1);
    QCOMPARE(imported.same, 1);
    // The same unit, Apple, moves from one counter to the other; it is never counted in both.
    QCOMPARE(imported.conflicts, replace ? 0 : 1);
    QCOMPARE(imported.replaced, replace ? 1 : 0);
    // A language no target of the window, a source alone, a translation longer than any
    // paragraph sent.
    QCOMPARE(imported.skipped, 3);
    QCOMPARE(memory.find({service, "zh", "Apple"}),
             std::optional<QString>(replace ? "苹果" : "苹果（机器）"));
    QCOMPARE(memory.find({service, "zh", "Plum"}), std::optional<QString>("李子"));
    const QString line = TmxReport::line(imported, QStringLiteral("a.tmx"));
    QVERIFY2(line.contains(QStringLiteral("导入 1 条新译文")), qPrintable(line));
    // The sentence about differing translations is part of the line even when the count is 0, as
    // it is when replacing.
    QVERIFY2(line.contains(QStringLiteral("%1 条与记忆中的译文不同").arg(replace ? 0 : 1)),
             qPrintable(line));
}

void TestTmx::stoppedImportStoresNothing() {
    TranslationMemory memory(folder());
    QVERIFY(memory.open());
    QByteArray units;
    // The file is made long so that progress is reported while there is still something left to
    // import; the stop is given from within that report.
    for (int i = 0; i < 10000; ++i)
        units += unit("Text " + QByteArray::number(i), "文本 " + QByteArray::number(i));
    QBuffer buffer;
    buffer.setData(tmxOf(units));
    buffer.open(QIODevice::ReadOnly);
    std::atomic_bool stop{false};
    int told = 0;
    const TmxExchange::Imported imported = TmxExchange::importFrom(
        memory, service, &buffer, false,
        [&](qint64, qint64) {
            ++told;
            stop = true;
        },
        &stop);
    // If progress were never reported, the flag would stay false and the import would simply
    // finish, so this is checked first.
    QVERIFY(told > 0);
    QVERIFY(!imported.ok);
    QVERIFY(imported.cancelled);
    QCOMPARE(TmxReport::line(imported, "a.tmx"), QStringLiteral("导入已停止，翻译记忆保持原样。"));
    // Units may have been read before the stop was noticed. None of them may remain, because an
    // import takes effect as a whole or not at all.
    QVERIFY(entriesOf(memory).empty());
    QVERIFY(memory.storing());
}

void TestTmx::stopWhileAnotherWindowHoldsTheMemory() {
    TranslationMemory memory(folder());
    QVERIFY(memory.open());
    // A second memory on the same folder stands in for another window; its open transaction holds
    // the lock that the import would need.
    TranslationMemory other(folder());
    QVERIFY(other.open());
    QVERIFY(other.begin()); // another window's import, say, under way
    const std::atomic_bool stop{true};
    QBuffer buffer;
    buffer.setData(tmxOf(unit("Apple", "苹果")));
    buffer.open(QIODevice::ReadOnly);
    // Told to stop, it does not wait for the lock.
    const TmxExchange::Imported imported =
        TmxExchange::importFrom(memory, service, &buffer, false, {}, &stop);
    QVERIFY(!imported.ok);
    QVERIFY(imported.cancelled);
    // Ends the other transaction before the memory is read, so the check looks at settled content.
    other.rollback();
    QVERIFY(entriesOf(memory).empty());
    QVERIFY(memory.storing());
}

void TestTmx::translateToolkitReadsEveryExportedUnit() {
    const QString python = toolkitPython();
    if (python.isEmpty())
        QSKIP("translate-toolkit is not installed (scripts/install-deps.sh --test)");
    TranslationMemory memory(folder());
    fill(memory);
    const QString file = path("export.tmx");
    const TmxExchange::Exported exported =
        TmxExchange::exportFile(memory, service, "zh", "en", file);
    QVERIFY2(exported.ok, qPrintable(TmxReport::reason(exported.why)));
    const QString script = QStringLiteral(
        "import json, sys\n"
        "from translate.storage import tmx\n"
        "with open(sys.argv[1], 'rb') as f:\n"
        "    store = tmx.tmxfile(f)\n"
        "units = []\n"
        "for u in store.units:\n"
        "    langs = [n.get('{http://www.w3.org/XML/1998/namespace}lang')\n"
        "             for n in u.getlanguageNodes()]\n"
        "    units.append({'source': u.source, 'target': u.target, 'langs': langs})\n"
        "print(json.dumps(units))\n");
    // The script prints one JSON object for each unit, with the source, the target and the
    // language tags in document order.
    const std::optional<QByteArray> out = runPython(python, script, {file});
    QVERIFY(out);
    const QJsonArray units = QJsonDocument::fromJson(*out).array();
    // Compared before the units go into a map, where two units with the same source would merge
    // into one and hide a duplicate.
    QCOMPARE(units.size(), exported.written);
    Entries read;
    for (const QJsonValue& u : units) {
        const QJsonObject o = u.toObject();
        // The order counts too: the source variant comes first and the target second.
        QCOMPARE(o.value("langs").toArray(), (QJsonArray{"en", "zh-CN"}));
        read[{"zh", o.value("source").toString()}] = {o.value("target").toString(), "en"};
    }
    Entries expected;
    for (const auto& [key, value] : entriesOf(memory))
        if (key.first == QLatin1String("zh") && value.second == QLatin1String("en"))
            expected[key] = value;
    QCOMPARE(read, expected);
}

void TestTmx::aFileTranslateToolkitWroteImports() {
    const QString python = toolkitPython();
    if (python.isEmpty())
        QSKIP("translate-toolkit is not installed (scripts/install-deps.sh --test)");
    const QString file = path("toolkit.tmx");
    const QString script = QStringLiteral(
        "import sys\n"
        "from translate.storage import tmx\n"
        "store = tmx.tmxfile(sourcelanguage='en-US', targetlanguage='ja-JP')\n"
        "store.addtranslation('Save the file', 'en-US', 'ファイルを保存', 'ja-JP')\n"
        "store.addtranslation('Fish & <chips>', 'en-US', 'フィッシュ＆チップス', 'ja-JP')\n"
        "store.addtranslation('Close', 'en-US', '閉じる', 'ja-JP')\n"
        "with open(sys.argv[1], 'wb') as f:\n"
        "    store.serialize(f)\n");
    QVERIFY(runPython(python, script, {file}));
    TranslationMemory memory(folder());
    // The memory is handed over without a call to open(), unlike in the cases above that import
    // from a buffer.
    const TmxExchange::Imported imported = TmxExchange::importFile(memory, service, file, false);
    QVERIFY2(imported.ok, qPrintable(TmxReport::reason(imported.why)));
    QCOMPARE(imported.added, 3);
    // The toolkit's region tags come back as service codes, en-US as en and ja-JP as jp, and the
    // escaped characters in the second source are plain again.
    const Entries expected = {{{"jp", "Save the file"}, {"ファイルを保存", "en"}},
                              {{"jp", "Fish & <chips>"}, {"フィッシュ＆チップス", "en"}},
                              {{"jp", "Close"}, {"閉じる", "en"}}};
    QCOMPARE(entriesOf(memory), expected);
}

void TestTmx::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");   // 0, or any failure
    QTest::addColumn<QString>("said"); // in the one line of output, or the reason
    QTest::newRow("help lists the options") << QStringList{"--help"} << 0 << "--import-tmx <FILE>";
    QTest::newRow("import") << QStringList{"--import-tmx", "in.tmx"} << 0 << "导入 2 条新译文";
    // The case imports in.tmx before it exports. Of its two entries only Apple is for zh, as
    // Pear's target is ja, so 1 is exported.
    QTest::newRow("export") << QStringList{"--export-tmx", "out.tmx", "--to", "zh"} << 0
                            << "已将 1 条翻译记忆（en → zh-CN）导出到";
    QTest::newRow("export without a target")
        << QStringList{"--export-tmx", "out.tmx"} << 1 << "--to";
    // The code fra is known as a detected source language and has a tag, but that does not make it
    // a target one can choose.
    QTest::newRow("export to a code the window lacks")
        << QStringList{"--export-tmx", "out.tmx", "--to", "fra"} << 1 << "fra";
    QTest::newRow("a malformed file")
        << QStringList{"--import-tmx", "broken.tmx"} << 1 << "第 2 行";
    QTest::newRow("a missing file")
        << QStringList{"--import-tmx", "missing.tmx"} << 1 << "missing.tmx";
}

void TestTmx::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, said);
    QDir work(m_dir->path());
    QFile in(work.filePath("in.tmx"));
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.write(tmxOf(unit("Apple", "苹果") + unit("Pear", "梨", "ja")));
    in.close();
    QFile broken(work.filePath("broken.tmx"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("<tmx version=\"1.4\"><body>\n<tu></body></tmx>");
    broken.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // These folders keep the program away from the user's real memory and settings. Since they
    // stay the same for all runs within a row, an export finds what the import before it stored.
    env.insert("XDG_DATA_HOME", work.filePath("data"));
    env.insert("XDG_CONFIG_HOME", work.filePath("config"));
    env.insert("XDG_CACHE_HOME", work.filePath("cache"));
    // No display: the command line needs none.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // Without this, a platform set for the test run could hide that the program tries to start its
    // graphical part.
    env.remove("QT_QPA_PLATFORM");
    // Gives -1 when the program does not start, hangs or crashes. The check on the status accepts
    // 0 or a positive code, so -1 fails in both directions and a crash cannot pass for an expected
    // error.
    const auto run = [&](const QStringList& args, QByteArray* out, QByteArray* err) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(work.path());
        p.start(QStringLiteral(DOCX_TRANSLATOR), args);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
            return -1;
        *out = p.readAllStandardOutput();
        *err = p.readAllStandardError();
        return p.exitCode();
    };
    QByteArray out, err;
    // An export needs something in the memory. What this first run prints is overwritten by the
    // run under test.
    if (arguments.first() == QLatin1String("--export-tmx"))
        QCOMPARE(run({"--import-tmx", "in.tmx"}, &out, &err), 0);
    const int code = run(arguments, &out, &err);
    QVERIFY2(status == 0 ? code == 0 : code > 0, qPrintable(QString::number(code) + err));
    // Success is reported on standard output and failure on standard error, so the status decides
    // which one is searched.
    const QString text = QString::fromUtf8(status == 0 ? out : err);
    QVERIFY2(text.contains(said), qPrintable(text));
    // The help text runs over many lines and is left out of the rule for a single line.
    if (arguments.first() != QLatin1String("--help")) {
        // One line of what was done, or of why not, and nothing on the other stream.
        QCOMPARE(text.count(QLatin1Char('\n')), 1);
        QVERIFY((status == 0 ? err : out).isEmpty());
    }
}

// Starts the cases with a QCoreApplication, so no display is needed. The moc file is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTmx)
#include "test_tmx.moc"
