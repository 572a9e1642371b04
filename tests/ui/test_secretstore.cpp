/*
 * Checks SecretStore against the live system keyring and against two broken setups, one where the
 * bus cannot be reached and one where the store stays silent. Calls on a store return nothing to
 * test, so each case attaches an Answers recorder, waits on the event loop and compares the whole
 * recorded list, which pins wording, order and number of answers at once. The cases share one
 * keyring entry, which init deletes beforehand through QtKeychain directly. Which cases run in
 * full depends on the environment that BrokenStore reports.
 */
#include "support/BrokenStore.h"
#include "support/ServiceSandbox.h"
#include "support/StdoutCapture.h"
#include "ui/SecretStore.h"

#include <QtTest>
#include <qt5keychain/keychain.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The tests' own entry, never the product's.
const QString service = ServiceSandbox::storeService();

// Everything a store says, in order, as "signal" or "signal value".
class Answers {
public:
    // The connections last as long as the store and capture this, so the recorder must stay at its
    // address and the store must not emit after it is gone. Declare it after the store, as the
    // cases do.
    explicit Answers(SecretStore& store) {
        QObject::connect(&store, &SecretStore::secretRead, &store,
                         [this](const QString& secret) { list << "secretRead " + secret; });
        QObject::connect(&store, &SecretStore::secretMissing, &store,
                         [this] { list << QStringLiteral("secretMissing"); });
        QObject::connect(&store, &SecretStore::written, &store,
                         [this] { list << QStringLiteral("written"); });
        QObject::connect(&store, &SecretStore::failed, &store,
                         [this](const QString& line) { list << "failed " + line; });
    }

    // Runs the event loop until count answers are in, or gives false after ms milliseconds.
    // Surplus answers also satisfy it, so callers compare the full list afterwards.
    bool waitFor(int count, int ms = 10000) {
        return QTest::qWaitFor([&] { return list.size() >= count; }, ms);
    }

    QStringList list;
};

// The seconds come as text because the message shows fractions: a 200 ms limit is expected as
// "0.2", a zero limit as "0".
QString timeOutLine(const QString& prefix, const QString& seconds) {
    return "failed " + prefix + QStringLiteral("系统密钥环在 %1 秒内没有响应").arg(seconds);
}

const QString readPrefix = QStringLiteral("无法读取系统密钥环中的 SECRET KEY：");
const QString writePrefix = QStringLiteral("无法将 SECRET KEY 保存到系统密钥环：");

// Removes an entry behind the store's back; answers the job's error.
QKeychain::Error deleteEntry(QString* reason = nullptr, const QString& entryService = service) {
    auto* job = new QKeychain::DeletePasswordJob(entryService);
    // The job frees itself after finishing, so no path here deletes it, not even the one that
    // gives up waiting.
    job->setAutoDelete(true);
    job->setKey(SecretStore::entryKey());
    QKeychain::Error error = QKeychain::OtherError;
    bool done = false;
    // The guard cuts the connection should the job answer after we gave up on it.
    QObject guard;
    QObject::connect(job, &QKeychain::Job::finished, &guard, [&](QKeychain::Job* finished) {
        error = finished->error();
        if (reason) {
            *reason = finished->errorString();
        }
        done = true;
    });
    job->start();
    if (!QTest::qWaitFor([&] { return done; }, 10000)) {
        if (reason) {
            *reason = QStringLiteral("no answer within 10 s");
        }
        return QKeychain::OtherError;
    }
    return error;
}

QString otherService() {
    return service + QStringLiteral("-other");
}

} // namespace

// Qt Test runs the private slots in the order declared; the helpers above them are plain methods
// so that they are not taken for cases.
class TestSecretStore : public QObject {
    Q_OBJECT

private:
    // A failed check in this helper returns only from the helper. The calling case is marked as
    // failed but continues with its next line.
    void write(const QString& secret) {
        SecretStore store(service);
        Answers answers(store);
        store.write(secret);
        QVERIFY(answers.waitFor(1));
        QCOMPARE(answers.list, QStringList{"written"});
    }

    // Takes the answer with its signal name, so one helper covers both a found and a missing
    // entry.
    void expectRead(const QString& answer) {
        SecretStore store(service);
        Answers answers(store);
        store.read();
        QVERIFY(answers.waitFor(1));
        QCOMPARE(answers.list, QStringList{answer});
    }

private Q_SLOTS:
    void init() {
        if (!BrokenStore::reachable()) {
            return;
        }
        // Start each case from a store without the entry; this also proves the store answers.
        QString reason;
        const QKeychain::Error error = deleteEntry(&reason);
        // A missing entry is as good as a deleted one, and is what a case meets when the one
        // before it wrote nothing.
        if (error == QKeychain::NoError || error == QKeychain::EntryNotFound) {
            return;
        }
        // Only the number 1 turns the failure into a skip; an unset or non-numeric variable reads
        // as 0 and the case fails.
        if (qEnvironmentVariableIntValue("TRANSLATOR_ALLOW_NO_KEYRING") == 1) {
            QSKIP(qPrintable("no Secret Service (org.freedesktop.secrets) on the session bus: " +
                             reason));
        }
        QFAIL(qPrintable("no usable Secret Service (" + reason +
                         "); run the tests under scripts/with-keyring.sh"));
    }

    // init never removes the second service's entry, so it is deleted here, once, after the last
    // case.
    void cleanupTestCase() {
        if (BrokenStore::reachable()) {
            deleteEntry();
            deleteEntry(nullptr, otherService());
        }
    }

    // The rows target ways a value could be altered: trimming at either end, characters beyond the
    // 16-bit range, and escaping or quoting.
    void roundTrip_data() {
        QTest::addColumn<QString>("secret");
        QTest::newRow("plain") << QStringLiteral("Zx8kQ2mN0pLr4sT6");
        QTest::newRow("spaces kept") << QStringLiteral("  key with spaces \t");
        QTest::newRow("non-ASCII") << QStringLiteral("密钥-ключ-🔑");
        QTest::newRow("punctuation") << QStringLiteral("a=b&c%20d\\\"'<>");
    }

    void roundTrip() {
        QFETCH(QString, secret);
        write(secret);
        // A fresh object: the value lives in the store, not in the object that wrote it.
        expectRead("secretRead " + secret);
    }

    void overwriteReplaces() {
        write(QStringLiteral("first"));
        write(QStringLiteral("second"));
        expectRead(QStringLiteral("secretRead second"));
    }

    void entriesOfOtherServicesAreSeparate() {
        write(QStringLiteral("ours"));
        {
            // Written after "ours" and under the same key, so if the service name were ignored,
            // the final read would give "theirs".
            SecretStore other(otherService());
            Answers answers(other);
            other.write(QStringLiteral("theirs"));
            QVERIFY(answers.waitFor(1));
            QCOMPARE(answers.list, QStringList{"written"});
        }
        expectRead(QStringLiteral("secretRead ours"));
    }

    void readWithoutEntryIsMissing() { expectRead(QStringLiteral("secretMissing")); }

    void answersOncePerCall() {
        SecretStore store(service);
        store.setTimeout(1s);
        Answers answers(store);
        store.write(QStringLiteral("once"));
        // Issued before the write has answered, so reading "once" also shows that the two calls
        // take effect in order.
        store.read();
        QVERIFY(answers.waitFor(2));
        // Past the deadline of both calls: a stray time-out would show up now.
        QTest::qWait(1200);
        QCOMPARE(answers.list, (QStringList{"written", "secretRead once"}));
    }

    void lateAnswerIsDropped() {
        write(QStringLiteral("late"));
        SecretStore hasty(service);
        hasty.setTimeout(0ms);
        Answers hastyAnswers(hasty);
        hasty.read();

        // Jobs run one after another, so once this read answers, the hasty one has too.
        expectRead(QStringLiteral("secretRead late"));
        // Compared only now, so that a real answer arriving after the time-out would appear as a
        // second item.
        QCOMPARE(hastyAnswers.list, QStringList{timeOutLine(readPrefix, "0")});
    }

    void unreachableStoreFails() {
        if (!BrokenStore::busUnreachable()) {
            QSKIP("needs DBUS_SESSION_BUS_ADDRESS=" TRANSLATOR_UNREACHABLE_BUS " "
                  "(CTest entry test_secretstore_unreachable)");
        }
        StdoutCapture capture;
        SecretStore store(service);
        Answers answers(store);
        store.write(QStringLiteral("topsecret"));
        store.read();
        // The store itself reports the failure: the reasons below are not the time-out's.
        const bool answered = answers.waitFor(2);
        // Ends the capture before the first check, since Qt Test reports failures on standard
        // output by default and they would be swallowed.
        const QByteArray printed = capture.finish();
        QVERIFY(answered);
        // The user reads the reason in Chinese; the store's English detail goes to standard
        // output only.
        const QString reason = QStringLiteral("系统密钥环出错");
        QCOMPARE(answers.list,
                 (QStringList{"failed " + writePrefix + reason, "failed " + readPrefix + reason}));
        QVERIFY2(printed.contains("credential store write of \"docx-translator-tests\" failed "
                                  "(error 7): ") &&
                     printed.contains("credential store read of"),
                 printed.constData());
        QVERIFY2(!printed.contains("no detail"), printed.constData());
        // The value handed to the failed write must not leak into the log.
        QVERIFY(!printed.contains("topsecret"));
    }

    void silentStoreTimesOut() {
        if (!BrokenStore::silent()) {
            QSKIP("needs QT_NO_GLIB=1, under which the store never answers "
                  "(CTest entry test_secretstore_silent)");
        }
        SecretStore store(service);
        store.setTimeout(200ms);
        Answers answers(store);
        store.write(QStringLiteral("topsecret"));
        store.read();
        QVERIFY(answers.waitFor(2));
        // Leaves time for a surplus answer to show up as a third item.
        QTest::qWait(100);
        QCOMPARE(answers.list,
                 (QStringList{timeOutLine(writePrefix, "0.2"), timeOutLine(readPrefix, "0.2")}));
    }
};

// Supplies an application object without a GUI, which the event loop behind the waits needs.
QTEST_GUILESS_MAIN(TestSecretStore)
#include "test_secretstore.moc"
