// The glossary's rule on a text as sent: which terms match where, what replaces them, and the
// check of a translation for the required forms.
#include "job/Glossary.h"
#include "job/TermMatcher.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <tuple>

namespace {

// "source=required;source=required"
QVector<Glossary::Term> termsOf(const QString& spec) {
    // The position of a pair in the string becomes the term's index, which Applied::terms and
    // missingIn() speak of. "甲=A;乙=B" makes 甲 index 0 and 乙 index 1.
    QVector<Glossary::Term> terms;
    // Skipping empty parts lets the row "no terms" pass an empty string and get an empty glossary.
    // Otherwise it would build one term with an empty source.
    for (const QString& pair : spec.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // The split is at the first '=', so a required form may hold that sign but a source may
        // not.
        const int at = pair.indexOf(QLatin1Char('='));
        terms << Glossary::Term{pair.left(at), pair.mid(at + 1)};
    }
    return terms;
}

} // namespace

// Most tests build a Glossary from a short string with termsOf(), run apply() and compare the
// text, the count or the term indexes it returns. The last one goes a layer lower and holds
// TermMatcher against a plain search.
class TestGlossary : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void apply_data();
    void apply();
    void textWithoutTermsIsTheSameString();
    void termsAreListedOnceInTheOrderMet();
    void missingFormsAreFound_data();
    void missingFormsAreFound();
    void targetPicksItsEntries();
    void matcherFindsWhatASearchFinds();
};

// Each row is a glossary, a text, the text after substitution and the number of matches replaced.
// The rows are small rules on their own, so a failing name tells which rule broke.
void TestGlossary::apply_data() {
    QTest::addColumn<QString>("terms");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("replacements");

    // Scripts that space their words: whole words only.
    QTest::newRow("whole word") << "net=网"
                                << "the net is down"
                                << "the 网 is down" << 1;
    // One letter touching either end is enough to refuse a match: "network" has it after the term,
    // "subnet" before it, "nets" after it.
    QTest::newRow("not inside a word") << "net=网"
                                       << "network and subnet and nets"
                                       << "network and subnet and nets" << 0;
    // The start and the end of the text count as word boundaries, just as a space does.
    QTest::newRow("at the start and the end") << "net=网"
                                              << "net to net"
                                              << "网 to 网" << 2;
    QTest::newRow("text is the term") << "net=网"
                                      << "net"
                                      << "网" << 1;
    // Brackets, full stop, quotes and hyphen do not join words, so all four are matches,
    // "net-based" included.
    QTest::newRow("punctuation beside") << "net=网"
                                        << "(net), net. \"net\"; net-based"
                                        << "(网), 网. \"网\"; 网-based" << 4;
    // The digit 9 right after "ISO" makes "ISO9001" one word. In "ISO 9001" the space ends the
    // word, and only that one is replaced.
    QTest::newRow("digits join a word") << "ISO=国际标准"
                                        << "ISO9001 and ISO 9001"
                                        << "ISO9001 and 国际标准 9001" << 1;
    QTest::newRow("underscore joins a word") << "id=标识"
                                             << "user_id or id"
                                             << "user_id or 标识" << 1;
    // U+0301 is a combining accent drawn over the e before it. A match on the four plain letters
    // would leave the accent hanging on the last character of the required form.
    QTest::newRow("accent after the term") << "cafe=咖啡馆"
                                           << "cafe\u0301 or cafe"
                                           << "cafe\u0301 or 咖啡馆" << 1;
    QTest::newRow("cyrillic word") << "сеть=网络"
                                   << "сети и сеть"
                                   << "сети и 网络" << 1;
    // The boundary is asked for at the two ends of the whole term. The r after "New York" refuses
    // the second place, while the space inside the term is matched as it stands.
    QTest::newRow("term of several words") << "New York=纽约"
                                           << "New York, New Yorker"
                                           << "纽约, New Yorker" << 1;
    // A term that ends in punctuation needs no boundary on that side: the + is no part of a word,
    // so the digits in "C++11" do not block it.
    QTest::newRow("term ending in punctuation") << "C++=C加加"
                                                << "C++11 and C++"
                                                << "C加加11 and C加加" << 2;
    // A Chinese character beside a Latin term does not join it. The 公司 already in the text stays,
    // which is why it stands twice in the first result.
    QTest::newRow("latin beside Chinese") << "Apple=苹果公司"
                                          << "Apple公司发布了Apple手机"
                                          << "苹果公司公司发布了苹果公司手机" << 2;

    // Chinese, Japanese and Korean: any position.
    QTest::newRow("chinese inside a sentence") << "网络=network"
                                               << "计算机网络安全"
                                               << "计算机network安全" << 1;
    QTest::newRow("chinese at both ends") << "数据=data"
                                          << "数据与数据"
                                          << "data与data" << 2;
    QTest::newRow("japanese") << "東京=Tokyo"
                              << "東京都の東京駅"
                              << "Tokyo都のTokyo駅" << 2;
    // Korean puts particles straight after the noun, so a whole-word rule would miss 회사 in both
    // places. The particles 는 and 의 stay in the text.
    QTest::newRow("korean before a particle") << "회사=company"
                                              << "회사는 회사의"
                                              << "company는 company의" << 2;
    QTest::newRow("full-width punctuation") << "合同=contract"
                                            << "《合同》，合同。"
                                            << "《contract》，contract。" << 2;

    // Case as written.
    QTest::newRow("case as written") << "Apple=苹果公司"
                                     << "apple APPLE Apple"
                                     << "apple APPLE 苹果公司" << 1;
    // Word is replaced by itself and still counts. The number is that of matches, not of changes
    // to the text.
    QTest::newRow("two cases, two terms") << "Word=Word;word=单词"
                                          << "Word word"
                                          << "Word 单词" << 2;

    // Overlaps: the longest first, never inside or across another.
    QTest::newRow("longest first") << "York=约克;New York=纽约"
                                   << "New York and York"
                                   << "纽约 and 约克" << 2;
    // Both terms start at the same character. The four characters of 机器学习 beat the two of 机器,
    // which is then matched only where it stands alone at the end.
    QTest::newRow("shorter inside is not matched") << "机器=machine;机器学习=ML"
                                                   << "机器学习和机器"
                                                   << "ML和machine" << 2;
    // Length goes before position: 甲乙 starts at 0 with two characters, 乙丙丁 at 1 with three. The
    // second wins, and 甲 is left as it was. A plain scan from left to right would give "x丙丁".
    QTest::newRow("overlap: the longer wins") << "甲乙=x;乙丙丁=y"
                                              << "甲乙丙丁"
                                              << "甲y" << 1;
    // "York City" has nine characters and "New York" eight, so the later one wins and "New " stays
    // untranslated.
    QTest::newRow("overlap of words: the longer wins") << "New York=纽约;York City=约克城"
                                                       << "New York City"
                                                       << "New 约克城" << 1;
    // Both terms have two characters and share 国. The one starting at 0 is taken, and 人 is left
    // over.
    QTest::newRow("overlap of equal length: the first wins") << "中国=China;国人=people"
                                                             << "中国人"
                                                             << "China人" << 1;
    // Matches are sought in the text as sent, not in the result. Replacing term after term would
    // turn the first a into b and then into c, giving "c c".
    QTest::newRow("required form is not matched again") << "a=b;b=c"
                                                        << "a b"
                                                        << "b c" << 2;
    QTest::newRow("adjacent matches") << "甲=A;乙=B"
                                      << "甲乙甲"
                                      << "ABA" << 3;
    // The emoji takes two UTF-16 units in a QString, and both must go together. The letters on
    // either side do not block it.
    QTest::newRow("surrogate pair term") << "\U0001F600=smile"
                                         << "a\U0001F600b"
                                         << "asmileb" << 1;
    QTest::newRow("no terms") << ""
                              << "anything"
                              << "anything" << 0;
    QTest::newRow("empty text") << "a=b"
                                << ""
                                << "" << 0;
}

// Runs one row. The list of terms must be empty exactly when nothing was replaced, as a caller may
// test either.
void TestGlossary::apply() {
    QFETCH(QString, terms);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(int, replacements);
    const Glossary glossary(termsOf(terms));
    const Glossary::Applied applied = glossary.apply(text);
    QCOMPARE(applied.text, expected);
    QCOMPARE(applied.replacements, replacements);
    QCOMPARE(applied.terms.isEmpty(), replacements == 0);
}

void TestGlossary::textWithoutTermsIsTheSameString() {
    // A paragraph without terms costs no copy: most of a book's are such.
    const Glossary glossary(termsOf(QStringLiteral("net=网;数据=data")));
    // "net" occurs twice here, but inside words. Even a text whose candidates are all refused has
    // to come back untouched.
    const QString text = QStringLiteral("network of subnets");
    const Glossary::Applied applied = glossary.apply(text);
    // Comparing the strings would pass for a copy as well. isSharedWith() is true only while both
    // use the same data.
    QVERIFY(applied.text.isSharedWith(text));
}

void TestGlossary::termsAreListedOnceInTheOrderMet() {
    const Glossary glossary(termsOf(QStringLiteral("甲=A;乙=B;丙=C")));
    // 乙 is met first and has index 1, then 甲 with index 0, hence {1, 0}. All five characters are
    // replacements, and 丙 does not occur, so it is not listed.
    const Glossary::Applied applied = glossary.apply(QStringLiteral("乙甲乙乙甲"));
    QCOMPARE(applied.replacements, 5);
    QCOMPARE(applied.terms, (QVector<int>{1, 0}));
    QCOMPARE(glossary.term(applied.terms[0]).required, QStringLiteral("B"));
}

void TestGlossary::missingFormsAreFound_data() {
    QTest::addColumn<QString>("translation");
    QTest::addColumn<QStringList>("missing"); // sources
    QTest::newRow("both kept") << "The 网络 and the 数据库." << QStringList{};
    QTest::newRow("one lost") << "The network and the 数据库." << QStringList{"network"};
    QTest::newRow("both lost") << "The network and the database." << QStringList{"network", "db"};
    // Case as written: the service writing it otherwise is a miss.
    QTest::newRow("case changed") << "The 网络 and the 數據庫." << QStringList{"db"};
}

void TestGlossary::missingFormsAreFound() {
    QFETCH(QString, translation);
    QFETCH(QStringList, missing);
    // The third term is in the glossary but not in the text below, so apply() does not list it. No
    // row expects it as missing, though none of the translations holds its required form.
    const Glossary glossary(termsOf(QStringLiteral("network=网络;db=数据库;unused=x")));
    const Glossary::Applied applied = glossary.apply(QStringLiteral("network and db"));
    QStringList found;
    // missingIn() is given the indexes apply() returned. The found sources are compared in that
    // order, "network" before "db".
    for (const int index : glossary.missingIn(applied.terms, translation))
        found << glossary.term(index).source;
    QCOMPARE(found, missing);
}

void TestGlossary::targetPicksItsEntries() {
    // An entry without a target goes for every language, one with a target for that language
    // alone. The term "net" may therefore stand twice, with different translations.
    const QVector<GlossaryEntry> entries = {
        {QStringLiteral("Acme"), QStringLiteral("艾克米"), QString(), 1},
        {QStringLiteral("net"), QStringLiteral("网络"), QStringLiteral("zh"), 2},
        {QStringLiteral("net"), QStringLiteral("ネット"), QStringLiteral("jp"), 3},
    };
    QCOMPARE(Glossary::forTarget(entries, QStringLiteral("zh")).apply("Acme net").text,
             QStringLiteral("艾克米 网络"));
    QCOMPARE(Glossary::forTarget(entries, QStringLiteral("jp")).apply("Acme net").text,
             QStringLiteral("艾克米 ネット"));
    // No entry names en, so only Acme is left, and "net" goes through unchanged.
    QCOMPARE(Glossary::forTarget(entries, QStringLiteral("en")).apply("Acme net").text,
             QStringLiteral("艾克米 net"));
    QCOMPARE(Glossary::forTarget(entries, QStringLiteral("en")).size(), 1);
}

// Compares the matcher with the slow way of trying each pattern at each position. Here matches may
// overlap and lie inside words: choosing among them is not the matcher's work.
void TestGlossary::matcherFindsWhatASearchFinds() {
    // Random patterns and texts over three letters meet every shape of overlap and suffix.
    QRandomGenerator random(20270104);
    const auto word = [&random](int maxLength) {
        QString w;
        // bounded() leaves out its upper limit, so with the 1 added a length runs from 1 to
        // maxLength and a word is never empty.
        const int length = 1 + int(random.bounded(maxLength));
        for (int i = 0; i < length; ++i)
            w += QChar(u'a' + char16_t(random.bounded(3)));
        return w;
    };
    for (int round = 0; round < 200; ++round) {
        QStringList patterns;
        const int count = 1 + int(random.bounded(12));
        for (int i = 0; i < count; ++i)
            patterns << word(5);
        const QString text = word(60);
        std::vector<TermMatcher::Match> found;
        TermMatcher(patterns).findAll(text, &found);
        using Key = std::tuple<int, int, QString>;
        // The key holds the pattern's text instead of its index. Short random words often repeat,
        // and then it does not matter which of the equal patterns is reported.
        std::vector<Key> got;
        for (const TermMatcher::Match& m : found) {
            QCOMPARE(text.mid(m.start, m.length), patterns[m.pattern]);
            got.emplace_back(m.start, m.length, patterns[m.pattern]);
        }
        std::vector<Key> expected;
        for (int start = 0; start < text.size(); ++start) {
            // A pattern listed twice is expected once per start, so the matcher must not report it
            // for each copy. For patterns a, ab, a and the text "ab" the list is (0, 1, a) and (0,
            // 2, ab).
            QStringList seen;
            for (const QString& p : qAsConst(patterns))
                if (!seen.contains(p) && text.midRef(start).startsWith(p)) {
                    seen << p;
                    expected.emplace_back(start, p.size(), p);
                }
        }
        // The order of the matches is not part of this check, so both lists are sorted before they
        // are compared.
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        QVERIFY2(got == expected, qPrintable(patterns.join(',') + " in " + text));
    }
}

QTEST_APPLESS_MAIN(TestGlossary)
#include "test_glossary.moc"
