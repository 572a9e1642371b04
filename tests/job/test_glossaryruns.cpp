// A run with a glossary and with the service's term base, against the stand-in: what is sent,
// what the copy holds, what the log says, and what the memory sends again.
#include "job/GlossaryReader.h"
#include "job/WorkThread.h"
#include "service/ServiceSettings.h"
#include "standin/StandInService.h"
#include "support/DocxBuilder.h"
#include "support/JobLines.h"
#include "support/JobRun.h"
#include "support/ServiceSandbox.h"

#include <QTest>

using namespace std::chrono_literals;
// Lets the tier go through a QVariant, which addColumn() and QFETCH need for a type of our own.
Q_DECLARE_METATYPE(ServiceTier)

namespace {
const QString appid = QStringLiteral("20270104000038");
const QString secret = QStringLiteral("glossary-secret");

// An empty text still makes a paragraph. The tests need such gaps to check that paragraphs are
// numbered and kept in place.
QString paragraphs(const QStringList& texts) {
    QString xml;
    for (const QString& t : texts)
        xml += DocxBuilder::paragraph(t);
    return xml;
}

// "term=translation;..." for every target.
QVector<GlossaryEntry> glossaryOf(const QString& spec) {
    QVector<GlossaryEntry> entries;
    int line = 0;
    for (const QString& pair : spec.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int at = pair.indexOf(QLatin1Char('='));
        // Lines are numbered from 1, as a file's would be, and the empty target makes each entry
        // count for every language.
        entries << GlossaryEntry{pair.left(at), pair.mid(at + 1), QString(), ++line};
    }
    return entries;
}

// Knows both kinds of line about lost terms: the one that names a paragraph and the summary at the
// end. The plan line, which also speaks of the glossary, matches neither.
bool isGlossaryLine(const QString& line) {
    return line.contains(QStringLiteral("未按术语表译出")) ||
           line.contains(QStringLiteral("术语表要求的译法"));
}

} // namespace

class TestGlossaryRuns : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void standInReceivesTheSubstitutedText_data();
    void standInReceivesTheSubstitutedText();
    void lostRequiredFormIsNamedOnce();
    void failedParagraphIsNotATermMissed();
    void editedGlossarySendsOnlyTheTouchedParagraphs();
    void severalDocumentsCountTheirTerms();
    void termsBuiltForAnotherTargetAreNotUsed();
    void termBaseIsAskedForAndFiledApart();

private:
    // By default the copy holds each original with its translation below it, and the target is
    // English. Mode 0 leaves the translation alone, and dst 2 is Japanese.
    QStringList runJob(const QString& input, int mode = 1, int dst = 1);
    QString writeInput(const QString& name, const QStringList& texts);
    QStringList sentTexts() const;

    ServiceSandbox sandbox{appid, secret};
    // Refers to the service inside the sandbox, so the sandbox has to be declared, and thus built,
    // before it.
    StandInService& service = sandbox.service;
    WorkThread job;
};

void TestGlossaryRuns::initTestCase() {
    QVERIFY(sandbox.setUp());
    // This path is relative to the current folder, while writeInput() writes under
    // sandbox.workDir. Both have to be the same place, so the call comes after setUp().
    QVERIFY(QDir().mkpath(QStringLiteral("inputs")));
    // Short pauses and no waits for retries keep the many small runs quick.
    job.setPause(1ms);
    job.setRetryWaits({});
}

void TestGlossaryRuns::init() {
    service.setFault(StandInService::Fault::None);
    service.setPhrasebook({});
    service.clearRequests();
    // The tests share texts such as "net one". Without this, a later test could be served from the
    // memory of an earlier one and find nothing sent.
    QVERIFY(sandbox.forgetMemory());
    job.glossary.reset();
    // The prepared terms and the target they were built for belong together, so they are cleared
    // together.
    job.builtGlossary = Glossary();
    job.builtGlossaryTarget.clear();
    job.termBase = false;
    job.tier = ServiceTier::Paragraph;
    // Only the test with two documents fills this list. Left in place, it would still be set when
    // the next test runs its single file.
    job.fpaths.clear();
}

// Gives an empty path when the document could not be written.
QString TestGlossaryRuns::writeInput(const QString& name, const QStringList& texts) {
    const QString path = sandbox.workDir.filePath(QStringLiteral("inputs/") + name);
    return DocxBuilder::write(path, paragraphs(texts)) ? path : QString();
}

QStringList TestGlossaryRuns::runJob(const QString& input, int mode, int dst) {
    job.appid = appid;
    job.secretkey = secret;
    job.modelindex = mode;
    job.dstindex = dst;
    job.fpath = input;
    QStringList messages = runToEnd(job);
    messages.removeOne(ServiceSettings::unencryptedNotice(service.baseUrl()));
    return messages;
}

QStringList TestGlossaryRuns::sentTexts() const {
    QStringList texts;
    for (const StandInService::Record& r : service.requests())
        texts << r.q.split(QLatin1Char('\n'));
    return texts;
}

void TestGlossaryRuns::standInReceivesTheSubstitutedText_data() {
    QTest::addColumn<ServiceTier>("tier");
    QTest::newRow("a paragraph a request") << ServiceTier::Paragraph;
    QTest::newRow("packed queries") << ServiceTier::Advanced;
}

void TestGlossaryRuns::standInReceivesTheSubstitutedText() {
    QFETCH(ServiceTier, tier);
    job.tier = tier;
    // The terms meet a text with punctuation after the term, a word that merely contains "net", an
    // empty paragraph, a Chinese phrase and a paragraph that is nothing but the term.
    job.glossary = glossaryOf(QStringLiteral("net=网;数据=data;Acme Corp=艾克米公司"));
    const QString input =
        writeInput(QStringLiteral("terms.docx"),
                   {"The net is up at Acme Corp.", "No network here.", "", "网络和数据", "net"});
    const QStringList messages = runJob(input);
    QCOMPARE(JobLines::ending(messages), QStringLiteral("ok"));
    // Four texts for five paragraphs: the empty one is not sent. "No network here." goes as it is,
    // since "net" is only part of a word there.
    QCOMPARE(sentTexts(),
             (QStringList{"The 网 is up at 艾克米公司.", "No network here.", "网络和data", "网"}));
    // Every form the service keeps as it is arrives in the copy; the original stays as it was.
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()),
             (QStringList{"The net is up at Acme Corp.\n[en] The 网 is up at 艾克米公司.",
                          "No network here.\n[en] No network here.", "",
                          "网络和数据\n[en] 网络和data", "net\n[en] 网"}));
    // The 45 characters are 21 for "The 网 is up at 艾克米公司.", 16 for "No network here.", 7 for
    // "网络和data" and 1 for "网". Counting the originals would give another sum.
    const QStringList plan = JobLines::plan(messages);
    QCOMPARE(plan.size(), 1);
    // The characters are those sent, the terms replaced counted.
    QVERIFY2(plan[0].startsWith(QStringLiteral("本次需翻译 4 段，共 45 个字符；")),
             qPrintable(plan[0]));
    // The four replacements are net and Acme Corp in the first paragraph, 数据 in the fourth and net
    // in the last.
    QVERIFY2(
        plan[0].endsWith(QStringLiteral("术语表中有 3 个术语用于所选的目标语言，替换了 4 处。")),
        qPrintable(plan[0]));
    // The plan is the only line to mention the glossary, as every required form came back and no
    // paragraph has to be named.
    QCOMPARE(messages.filter(QRegularExpression(QStringLiteral("术语表"))).size(), 1);
}

void TestGlossaryRuns::lostRequiredFormIsNamedOnce() {
    job.glossary = glossaryOf(QStringLiteral("net=网;Acme=艾克米;数据=data"));
    // The service translated the required forms away in the second paragraph with terms.
    service.setPhrasebook({{QStringLiteral("The 网 of 艾克米 and the 网"),
                            QStringLiteral("The network of Acme and the network")}});
    // Three paragraphs hold terms, but only the third loses them. The first and the last come back
    // with their required forms, so they must not be named.
    const QString input =
        writeInput(QStringLiteral("lost.docx"),
                   {"数据", "", "The net of Acme and the net", "plain", "The net of Acme"});
    const QStringList messages = runJob(input, 0);
    QCOMPARE(JobLines::ending(messages), QStringLiteral("ok"));
    // Collects the glossary lines in the order they were logged, so the comparison also fails on
    // an extra line or a wrong order.
    QStringList glossaryLines;
    for (const QString& line : messages)
        if (isGlossaryLine(line))
            glossaryLines << line;
    // Numbered as the document's paragraphs, empty ones included; each term named once.
    QCOMPARE(glossaryLines,
             (QStringList{"第 3 段的术语 “net”（应译为“网”）、“Acme”（应译为“艾克米”） "
                          "未按术语表译出。",
                          "注意：有 1 段的译文中缺少术语表要求的译法（见上），"
                          "请在译文中核对这些段落。"}));
    // The summary comes with the run's other summary lines, before "ok".
    QCOMPARE(messages.indexOf(glossaryLines.last()), messages.size() - 2);
    // A lost term is reported, not repaired: the copy holds the service's wording as it came.
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()),
             (QStringList{"[en] data", "", "The network of Acme and the network", "[en] plain",
                          "[en] The 网 of 艾克米"}));
}

void TestGlossaryRuns::failedParagraphIsNotATermMissed() {
    job.glossary = glossaryOf(QStringLiteral("net=网"));
    // One fault is queued and each paragraph has its own request, so "net one" fails and "net two"
    // is answered normally.
    service.queueFaults({StandInService::Fault::NotJson});
    const QString input = writeInput(QStringLiteral("failed.docx"), {"net one", "net two"});
    const QStringList messages = runJob(input, 0);
    QCOMPARE(JobLines::ending(messages), QStringLiteral("ok"));
    QVERIFY(!JobLines::failures(messages).isEmpty());
    // The first paragraph now reads "error" and so lacks 网, yet no term may be named for it: there
    // is no translation to check.
    for (const QString& line : messages)
        QVERIFY2(!isGlossaryLine(line), qPrintable(line));
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()), (QStringList{"error", "[en] 网 two"}));
}

void TestGlossaryRuns::editedGlossarySendsOnlyTheTouchedParagraphs() {
    const QString input = writeInput(QStringLiteral("edited.docx"),
                                     {"net one", "Acme two", "plain three", "net and Acme"});
    job.glossary = glossaryOf(QStringLiteral("net=网;Acme=艾克米"));
    // The first run fills the memory that the later runs in this test draw on.
    QCOMPARE(JobLines::ending(runJob(input)), QStringLiteral("ok"));
    QCOMPARE(sentTexts(), (QStringList{"网 one", "艾克米 two", "plain three", "网 and 艾克米"}));

    // One translation changed: the paragraphs that hold it go again, and nothing else.
    service.clearRequests();
    // The memory goes by the text after substitution. "Acme two" and "plain three" are sent in the
    // same words as before and are found there, while both texts with net are new.
    job.glossary = glossaryOf(QStringLiteral("net=网络;Acme=艾克米"));
    QStringList messages = runJob(input);
    QCOMPARE(JobLines::ending(messages), QStringLiteral("ok"));
    QCOMPARE(sentTexts(), (QStringList{"网络 one", "网络 and 艾克米"}));
    // The copy is complete all the same, with remembered and new translations side by side.
    QCOMPARE(DocxBuilder::paragraphTexts(job.savedPath()),
             (QStringList{"net one\n[en] 网络 one", "Acme two\n[en] 艾克米 two",
                          "plain three\n[en] plain three", "net and Acme\n[en] 网络 and 艾克米"}));

    // Unchanged: nothing is sent.
    service.clearRequests();
    QCOMPARE(JobLines::ending(runJob(input)), QStringLiteral("ok"));
    QCOMPARE(sentTexts(), QStringList{});

    // Without a glossary the paragraphs with terms are new texts again; the plain one is not.
    job.glossary.reset();
    // Without terms the originals are sent, and three of them were never sent in that form. "plain
    // three" reads the same with and without a glossary, so it is still remembered.
    messages = runJob(input);
    QCOMPARE(sentTexts(), (QStringList{"net one", "Acme two", "net and Acme"}));
    // A run without a glossary says nothing about terms in its plan.
    QVERIFY(!JobLines::plan(messages).constFirst().contains(QStringLiteral("术语")));
}

void TestGlossaryRuns::severalDocumentsCountTheirTerms() {
    job.glossary = glossaryOf(QStringLiteral("net=网"));
    const QString first = writeInput(QStringLiteral("first.docx"), {"net a", "net b"});
    const QString second = writeInput(QStringLiteral("second.docx"), {"net a", "c net net"});
    job.fpaths = QStringList{first, second};
    const QStringList messages = runJob(first);
    // There is one "ok" for each document, but a single plan for the whole run, checked next.
    QCOMPARE(messages.count(QStringLiteral("ok")), 2);
    const QStringList plan = JobLines::plan(messages);
    QCOMPARE(plan.size(), 1);
    // The second document's "net a" comes from the memory, as the first sent it.
    QVERIFY2(plan[0].startsWith(QStringLiteral("2 个文档共需翻译 3 段，")), qPrintable(plan[0]));
    // The five are one each for "net a" and "net b" in the first document, then one for "net a"
    // and two for "c net net" in the second. The paragraph that is not sent again still counts.
    QVERIFY2(
        plan[0].endsWith(QStringLiteral("术语表中有 1 个术语用于所选的目标语言，替换了 5 处。")),
        qPrintable(plan[0]));
    QCOMPARE(sentTexts(), (QStringList{"网 a", "网 b", "c 网 网"}));
}

void TestGlossaryRuns::termsBuiltForAnotherTargetAreNotUsed() {
    // The window built the terms for the target shown at the click; the user then chose
    // another before the check was done.
    QVector<GlossaryEntry> entries = glossaryOf(QStringLiteral("net=网"));
    entries << GlossaryEntry{QStringLiteral("net"), QStringLiteral("ネット"), QStringLiteral("jp"),
                             2};
    // Narrows the first entry to English. Left without a target it would count for Japanese too,
    // where the second entry gives the same term another translation.
    entries[0].target = QStringLiteral("en");
    job.glossary = entries;
    // The prepared terms are for Japanese, while the first run below is into English.
    job.builtGlossary = Glossary::forTarget(entries, QStringLiteral("jp"));
    job.builtGlossaryTarget = QStringLiteral("jp");
    const QString input = writeInput(QStringLiteral("target.docx"), {"the net"});
    // The targets differ, so the terms have to come from job.glossary for English. Using the
    // prepared ones would send "the ネット".
    QCOMPARE(JobLines::ending(runJob(input, 0, 1)), QStringLiteral("ok"));
    QCOMPARE(sentTexts(), QStringList{"the 网"});
    service.clearRequests();
    // Now the target is the one the prepared terms were built for, and the Japanese form is sent.
    QCOMPARE(JobLines::ending(runJob(input, 0, 2)), QStringLiteral("ok"));
    QCOMPARE(sentTexts(), QStringList{"the ネット"});
    job.builtGlossary = Glossary();
    job.builtGlossaryTarget.clear();
}

void TestGlossaryRuns::termBaseIsAskedForAndFiledApart() {
    const QString input = writeInput(QStringLiteral("termbase.docx"), {"one", "two"});
    // A first run without the term base, so that the memory holds both texts when the flag is
    // turned on.
    QCOMPARE(JobLines::ending(runJob(input)), QStringLiteral("ok"));
    for (const StandInService::Record& r : service.requests()) {
        QVERIFY(!r.needIntervene);
        // The signature closes the query when the flag is off, so nothing of the term base is
        // sent, not even a zero.
        QVERIFY(r.rawQuery.endsWith("&sign=" + r.sign.toUtf8()));
    }

    // Translations made with the term base are not those made without: all go again.
    service.clearRequests();
    job.termBase = true;
    QCOMPARE(JobLines::ending(runJob(input)), QStringLiteral("ok"));
    QCOMPARE(sentTexts(), (QStringList{"one", "two"}));
    for (const StandInService::Record& r : service.requests()) {
        QVERIFY(r.needIntervene);
        QVERIFY(r.signatureValid); // the flag is not signed
        // The flag comes after the signature.
        QVERIFY(r.rawQuery.endsWith("&needIntervene=1"));
    }
    service.clearRequests();
    // Translations made with the term base are remembered too: the same run again sends nothing.
    QCOMPARE(JobLines::ending(runJob(input)), QStringLiteral("ok"));
    QCOMPARE(sentTexts(), QStringList{});

    // Packed queries ask for it too.
    QVERIFY(sandbox.forgetMemory());
    job.tier = ServiceTier::Premium;
    QCOMPARE(JobLines::ending(runJob(input)), QStringLiteral("ok"));
    // This tier packs both paragraphs into one request, so a single flag covers them.
    QCOMPARE(service.requests().size(), 1);
    QVERIFY(service.requests().constFirst().needIntervene);

    // And without it, the memory still has what was translated without it.
    service.clearRequests();
    job.termBase = false;
    job.tier = ServiceTier::Paragraph;
    // Starts from an empty memory, then runs without, with and again without the term base.
    QVERIFY(sandbox.forgetMemory());
    QCOMPARE(JobLines::ending(runJob(input)), QStringLiteral("ok"));
    service.clearRequests();
    job.termBase = true;
    QCOMPARE(JobLines::ending(runJob(input)), QStringLiteral("ok"));
    QCOMPARE(sentTexts(), (QStringList{"one", "two"}));
    service.clearRequests();
    job.termBase = false;
    // Nothing is sent, so the run with the term base in between did not replace what the run
    // before it had stored.
    QCOMPARE(JobLines::ending(runJob(input)), QStringLiteral("ok"));
    QCOMPARE(sentTexts(), QStringList{});
}

// This one needs an application object, unlike the other glossary tests, because the job talks to
// a service over the network.
QTEST_MAIN(TestGlossaryRuns)
#include "test_glossaryruns.moc"
