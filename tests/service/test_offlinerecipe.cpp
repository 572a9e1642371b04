/*
 * Checks the offline instructions against the real settings reader and the ignore rules against
 * git itself. The first test cuts the INI block out of the reference, writes it unchanged to a
 * settings file in a temporary folder and reads the service address back through ServiceSettings.
 * The second asks git about one path per row and is skipped where git or a checkout is lacking.
 * Both find their input through SOURCE_DIR, which the build must define.
 */
#include "service/ServiceSettings.h"
#include "support/FailureSentence.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The reference's way of trying the tool without an account, taken as a user takes it: the
// settings lines copied into a new settings file, and scripts/run.sh leaving its key file and
// copies in the checkout.
class TestOfflineRecipe : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void settingsLinesPointAtTheStandIn();
    void checkoutIgnoresWhatRunLeaves_data();
    void checkoutIgnoresWhatRunLeaves();
};

void TestOfflineRecipe::settingsLinesPointAtTheStandIn() {
    QFile readme(QStringLiteral(SOURCE_DIR "/docs/reference.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const int recipe = text.indexOf(QLatin1String("## Trying it offline"));
    QVERIFY(recipe >= 0);
    // Matching starts at the heading, so an INI block earlier in the text is not taken. The lazy
    // group stops at the first closing fence, and the dot has to match line breaks because the
    // block spans lines.
    const QRegularExpressionMatch block =
        QRegularExpression(QStringLiteral("```ini\\n(.*?)```"),
                           QRegularExpression::DotMatchesEverythingOption)
            .match(text, recipe);
    QVERIFY2(block.hasMatch(), "no INI lines in the offline recipe");

    QTemporaryDir config;
    QVERIFY(config.isValid());
    // Must come before the QSettings object below, whose file name is worked out from this path.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    const QString file =
        QSettings(ServiceSettings::organization, ServiceSettings::application).fileName();
    // Stops before anything is written if the path was not redirected, as the user's own settings
    // file would be overwritten.
    QVERIFY(file.startsWith(config.path()));
    // QFile::open creates a file but not its folders.
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile settings(file);
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(block.captured(1).toUtf8());
    settings.close();

    QUrl url;
    QString problem;
    QVERIFY2(succeeded(ServiceSettings::readBaseUrl(&url), &problem), qPrintable(problem));
    QCOMPARE(url, QUrl(QStringLiteral("http://127.0.0.1:8765")));
}

void TestOfflineRecipe::checkoutIgnoresWhatRunLeaves_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ignored");
    QTest::newRow("key file") << "key1.txt" << true;
    QTest::newRow("a translated copy") << "translated-report.docx" << true;
    QTest::newRow("a Chinese name") << "translated-年度报告.docx" << true;
    QTest::newRow("the project's own files") << "README.md" << false;
    // Same prefix and extension as a translated copy, but below the top folder: the ignore rule
    // must not reach it.
    QTest::newRow("a test's fixture in a folder") << "tests/docx/translated-fixture.docx" << false;
}

void TestOfflineRecipe::checkoutIgnoresWhatRunLeaves() {
    QFETCH(QString, path);
    QFETCH(bool, ignored);
    if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty())
        QSKIP("needs git");
    QProcess git;
    git.setWorkingDirectory(QStringLiteral(SOURCE_DIR));
    git.start(QStringLiteral("git"), {QStringLiteral("rev-parse"), QStringLiteral("--git-dir")});
    if (!git.waitForFinished(10000) || git.exitCode() != 0)
        QSKIP("the sources are not a git checkout");
    // --no-index: as for a file that is not in the index yet, as these are.
    git.start(QStringLiteral("git"), {QStringLiteral("check-ignore"), QStringLiteral("--no-index"),
                                      QStringLiteral("-q"), QStringLiteral("--"), path});
    QVERIFY(git.waitForFinished(10000));
    // check-ignore exits with 0 for an ignored path and 1 for one that is not; a fatal error gives
    // 128, which fails either kind of row.
    QCOMPARE(git.exitCode(), ignored ? 0 : 1);
}

QTEST_GUILESS_MAIN(TestOfflineRecipe)
#include "test_offlinerecipe.moc"
