// scripts/with-keyring.sh runs a command against a private, unlocked keyring: the command's
// exit status is the script's, and the keyring's scratch folder is gone afterwards.

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// The script runs as a child process whose TMPDIR is an otherwise empty folder, so whatever it
// leaves on disk shows up in that folder's listing.
class TestKeyringScript : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // QSKIP at this point, before the first test, skips the whole class: a machine without one
        // of these tools reports a skip instead of a failure.
        for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "gdbus"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps.sh "
                                                "--test installs it)")
                                     .arg(QString::fromLatin1(tool))));
        }
    }

    void leavesNothingBehind_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("command succeeds") << 0;
        // Not 1, which the test commands in the shell line return when a condition is false; a
        // missing folder would otherwise pass for the expected failure.
        QTest::newRow("command fails") << 3;
    }

    void leavesNothingBehind() {
        QFETCH(int, status);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());

        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The command sees the private keyring's folder, then ends with the given status.
        const QString command = QStringLiteral("test -d \"$KEYRING_SCRATCH/runtime\" && "
                                               "test -n \"$DBUS_SESSION_BUS_ADDRESS\" && exit %1")
                                    .arg(status);
        script.start(QStringLiteral("bash"), {QStringLiteral(WITH_KEYRING_SCRIPT),
                                              QStringLiteral("sh"), QStringLiteral("-c"), command});
        QVERIFY(script.waitForFinished(60000));
        QCOMPARE(script.exitStatus(), QProcess::NormalExit);
        QCOMPARE(script.exitCode(), status);
        // Hidden entries count as well, so a leftover dot folder fails the test too.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }
};

// No widget is created, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestKeyringScript)
#include "test_keyringscript.moc"
