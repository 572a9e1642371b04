/*
 * Runs a private PostgreSQL server on the loopback address, with its data, certificates and log in
 * one folder, and gives tests superuser access to it. start() does the setup once, in a fixed
 * order: certificates, password file, ownership, initdb, port. It ends in restart(), which
 * launches the process and waits until it accepts connections. start() must come first, since the
 * other methods use the folder and port it prepared; after stop(), restart() brings the same data
 * back on the same port. exec() and value() open a new connection for each call, and the helpers
 * for users, databases and access rules build on them.
 */
#include "support/PostgresServer.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTest>
#include <QVersionNumber>

#include <atomic>
#include <csignal>
#include <unistd.h>

namespace {

// Qt keeps connections in a registry by name for the whole process, and a repeated name would
// replace the earlier connection. The counter makes each name new, also when several threads ask
// at once.
std::atomic_int adminConnections{0};

// Used only when the tests run as root, because initdb and postgres refuse to run as root.
const char* serverUser = "nobody";
const char* serverGroup = "nogroup";

} // namespace

// The body runs before any member is destroyed, so the server has ended before its folder object
// goes.
PostgresServer::~PostgresServer() {
    stop();
}

QString PostgresServer::binFolder() {
    // Debian keeps each major version's programs apart; the newest one installed.
    const QDir root(QStringLiteral("/usr/lib/postgresql"));
    // Starts as the null version, which is lower than any number. Versions compare by number: 15
    // beats 9.6, where text order would choose 9.6. A folder without bin/postgres, or whose name
    // is no number, is passed over; with none left the result is empty.
    QVersionNumber best;
    QString found;
    for (const QString& v : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QVersionNumber n = QVersionNumber::fromString(v);
        if (QFile::exists(root.filePath(v + QStringLiteral("/bin/postgres"))) && n > best) {
            best = n;
            found = root.filePath(v + QStringLiteral("/bin"));
        }
    }
    return found;
}

QString PostgresServer::caFile() const {
    return m_dir.filePath(QStringLiteral("certs/ca.crt"));
}

// This CA signs nothing for the server, so a client given it as its root certificate must refuse
// the connection.
QString PostgresServer::untrustedCaFile() const {
    return m_dir.filePath(QStringLiteral("certs/other-ca.crt"));
}

QStringList PostgresServer::asServerUser(const QString& program, const QStringList& args) const {
    // The first element of the result is the program to start, the rest its arguments. stop()
    // sends its signal to that process, so a wrapper that stayed in between would receive it
    // instead of the server.
    if (!m_root)
        return QStringList{program} + args;
    // setpriv replaces itself with the program: its process is the server's own.
    return QStringList{QStringLiteral("setpriv"),
                       QStringLiteral("--reuid=%1").arg(QLatin1String(serverUser)),
                       QStringLiteral("--regid=%1").arg(QLatin1String(serverGroup)),
                       QStringLiteral("--clear-groups"), program} +
           args;
}

// Blocks until the program ends, for two minutes at most. Anything but a normal exit with code 0
// is a failure, and error then holds the command and its output, stderr included. serverSide
// chooses the account the program runs under.
bool PostgresServer::run(const QString& program, const QStringList& args, bool serverSide,
                         QString* error) {
    const QStringList command =
        serverSide ? asServerUser(program, args) : QStringList{program} + args;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(command.first(), command.mid(1));
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = command.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                     QString::fromLocal8Bit(p.readAll());
        return false;
    }
    return true;
}

// error must not be null here, unlike in restart(). Each step needs the files of the ones before
// it, so the first failure ends the setup.
bool PostgresServer::start(QString* error) {
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString bin = binFolder();
    if (bin.isEmpty()) {
        *error = QStringLiteral("PostgreSQL is not installed (Debian's postgresql package; "
                                "scripts/install-deps.sh --test installs it)");
        return false;
    }
    // Set before the first call of asServerUser(), which decides by it whether to change the
    // account.
    m_root = ::geteuid() == 0;
    const QString certs = m_dir.filePath(QStringLiteral("certs"));
    QDir().mkpath(certs);
    QFile ext(certs + QStringLiteral("/server.ext"));
    // verify-full compares the host a client connects to with the certificate. address() uses the
    // numeric loopback address, so the IP entry is needed besides the name.
    if (!ext.open(QIODevice::WriteOnly) ||
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n") < 0)
        return false;
    // openssl reads this file from another process, so the buffered text has to be written out
    // first.
    ext.close();
    const QString ec = QStringLiteral("ec");
    const QStringList curve = {QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1")};
    // Makes a self-signed certificate and its key, named after the CA. -nodes leaves the key
    // without a passphrase, since nobody is there to type one.
    const auto makeCa = [&](const QString& name) {
        return run(QStringLiteral("openssl"),
                   QStringList{QStringLiteral("req"), QStringLiteral("-x509"),
                               QStringLiteral("-newkey"), ec} +
                       curve +
                       QStringList{QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                   certs + QLatin1Char('/') + name + QStringLiteral(".key"),
                                   QStringLiteral("-out"),
                                   certs + QLatin1Char('/') + name + QStringLiteral(".crt"),
                                   QStringLiteral("-days"), QStringLiteral("2"),
                                   QStringLiteral("-subj"), QStringLiteral("/CN=") + name},
                   false, error);
    };
    // The server's request is signed with ca only. The chain of || stops at the first step that
    // fails, with its output in error.
    if (!makeCa(QStringLiteral("ca")) || !makeCa(QStringLiteral("other-ca")) ||
        !run(QStringLiteral("openssl"),
             QStringList{QStringLiteral("req"), QStringLiteral("-newkey"), ec} + curve +
                 QStringList{QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                             certs + QStringLiteral("/server.key"), QStringLiteral("-out"),
                             certs + QStringLiteral("/server.csr"), QStringLiteral("-subj"),
                             QStringLiteral("/CN=localhost")},
             false, error) ||
        !run(QStringLiteral("openssl"),
             {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
              certs + QStringLiteral("/server.csr"), QStringLiteral("-CA"), caFile(),
              QStringLiteral("-CAkey"), certs + QStringLiteral("/ca.key"),
              QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
              certs + QStringLiteral("/server.crt"), QStringLiteral("-days"), QStringLiteral("2"),
              QStringLiteral("-extfile"), ext.fileName()},
             false, error))
        return false;
    // postgres refuses to start with a key file that others can access.
    QFile::setPermissions(certs + QStringLiteral("/server.key"),
                          QFile::ReadOwner | QFile::WriteOwner);

    const QString pwfile = m_dir.filePath(QStringLiteral("pw"));
    QFile pw(pwfile);
    if (!pw.open(QIODevice::WriteOnly) || pw.write(superuserPassword().toUtf8() + '\n') < 0)
        return false;
    pw.close();
    // Certificates and CA files stay readable for the clients; the server's key and data are
    // the server user's alone.
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                            QFile::ExeGroup);
    // Has to follow the last file written above and precede initdb, which runs as the server user
    // and must read the password file and create the data folder here. Without root the files
    // already belong to the right account.
    if (m_root &&
        !run(QStringLiteral("chown"),
             {QStringLiteral("-R"),
              QStringLiteral("%1:%2").arg(QLatin1String(serverUser), QLatin1String(serverGroup)),
              m_dir.path()},
             false, error))
        return false;

    // TCP clients must give a password, which is why exec() and value() set one; connections
    // through the local socket need none.
    if (!run(bin + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-U"),
              superuser(), QStringLiteral("--pwfile=") + pwfile,
              QStringLiteral("--auth-local=trust"), QStringLiteral("--auth-host=scram-sha-256"),
              QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"),
              QStringLiteral("--no-sync")},
             true, error))
        return false;

    // A port nobody listens on now.
    {
        // Port 0 lets the system choose a free one. The block closes the probe before postgres
        // binds the same port.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0)) {
            *error = QStringLiteral("no free port");
            return false;
        }
        m_port = probe.serverPort();
    }
    return restart(error);
}

// Only starts the server: one that still runs has to be stopped first, since m_server handles a
// single process.
bool PostgresServer::restart(QString* error) {
    QString ignored;
    if (!error)
        error = &ignored;
    const QString bin = binFolder();
    const QString certs = m_dir.filePath(QStringLiteral("certs"));
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the output of earlier runs, and waitReady() quotes this file when the server
    // does not come up.
    m_server.setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")), QIODevice::Append);
    // The socket goes into the private folder, so no system folder has to be writable. m_durable
    // is read at each start, so a change takes effect with the next restart(). lc_messages=C keeps
    // the server's messages in English whatever the machine's language.
    const QStringList command =
        asServerUser(bin + QStringLiteral("/postgres"),
                     {QStringLiteral("-D"),
                      m_dir.filePath(QStringLiteral("data")),
                      QStringLiteral("-p"),
                      QString::number(m_port),
                      QStringLiteral("-k"),
                      m_dir.path(),
                      QStringLiteral("-c"),
                      QStringLiteral("listen_addresses=127.0.0.1"),
                      QStringLiteral("-c"),
                      QStringLiteral("ssl=on"),
                      QStringLiteral("-c"),
                      QStringLiteral("ssl_cert_file=") + certs + QStringLiteral("/server.crt"),
                      QStringLiteral("-c"),
                      QStringLiteral("ssl_key_file=") + certs + QStringLiteral("/server.key"),
                      QStringLiteral("-c"),
                      m_durable ? QStringLiteral("fsync=on") : QStringLiteral("fsync=off"),
                      QStringLiteral("-c"),
                      QStringLiteral("max_connections=60"),
                      QStringLiteral("-c"),
                      QStringLiteral("lc_messages=C")});
    m_server.start(command.first(), command.mid(1));
    // This tells only that the process was launched; whether it accepts connections is for
    // waitReady() to find out.
    if (!m_server.waitForStarted()) {
        *error = QStringLiteral("postgres did not start: ") + m_server.errorString();
        return false;
    }
    return waitReady(error);
}

bool PostgresServer::waitReady(QString* error) {
    const QString isReady = binFolder() + QStringLiteral("/pg_isready");
    const bool ready = QTest::qWaitFor(
        [&] {
            // A server that has already ended also stops the wait, instead of using up the 60
            // seconds; the check after the wait tells the two cases apart.
            if (m_server.state() != QProcess::Running)
                return true;
            QProcess p;
            p.start(isReady,
                    {QStringLiteral("-q"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                     QStringLiteral("-p"), QString::number(m_port)});
            // pg_isready exits with 0 only when the server accepts connections, not while it is
            // still starting up.
            return p.waitForFinished() && p.exitCode() == 0;
        },
        60000);
    if (!ready || m_server.state() != QProcess::Running) {
        QFile log(m_dir.filePath(QStringLiteral("server.log")));
        log.open(QIODevice::ReadOnly);
        *error =
            QStringLiteral("postgres did not come up: ") + QString::fromLocal8Bit(log.readAll());
        return false;
    }
    return true;
}

void PostgresServer::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if (m_server.state() == QProcess::NotRunning)
        return;
    // SIGINT: the fast shutdown, which ends every client's session at once.
    ::kill(pid_t(m_server.processId()), SIGINT);
    // After 30 seconds without an orderly end the process is killed, and waited for again so that
    // it is gone on return.
    if (!m_server.waitForFinished(30000)) {
        m_server.kill();
        m_server.waitForFinished();
    }
}

// Runs the statements one by one up to the first that fails; those before it keep their effect.
// The text is split at every semicolon, so none may stand inside a literal or a function body.
bool PostgresServer::exec(const QString& sql, const QString& database, QString* error) {
    const QString name = QStringLiteral("fixture-admin-%1").arg(++adminConnections);
    bool ok = true;
    {
        // db and the query have to be destroyed before removeDatabase(), or Qt warns that the
        // connection is still in use; hence the inner block.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(m_port);
        db.setDatabaseName(database);
        db.setUserName(superuser());
        db.setPassword(superuserPassword());
        if (!db.open()) {
            ok = false;
            if (error)
                *error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            for (const QString& statement : sql.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
                if (statement.trimmed().isEmpty())
                    continue;
                if (!q.exec(statement)) {
                    ok = false;
                    if (error)
                        *error = statement + QStringLiteral(": ") + q.lastError().text();
                    break;
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Gives the first column of the first row. The result is an invalid QVariant when the connection
// or query fails or no row comes back. Unlike exec(), it sends the text whole.
QVariant PostgresServer::value(const QString& sql, const QString& database) {
    const QString name = QStringLiteral("fixture-admin-%1").arg(++adminConnections);
    QVariant result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(m_port);
        db.setDatabaseName(database);
        db.setUserName(superuser());
        db.setPassword(superuserPassword());
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                result = q.value(0);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// Both values go into the SQL as they are: no double quote in the name, no single quote in the
// password, and no semicolon in either, because exec() would cut the statement there.
bool PostgresServer::addUser(const QString& user, const QString& password) {
    return exec(QStringLiteral("CREATE ROLE \"%1\" LOGIN PASSWORD '%2'").arg(user, password));
}

// The owner must exist already, so call addUser() first. The limits on names are the same.
bool PostgresServer::addDatabase(const QString& database, const QString& owner) {
    return exec(QStringLiteral("CREATE DATABASE \"%1\" OWNER \"%2\"").arg(database, owner));
}

// Puts a reject rule for this user above the existing ones, which are kept. It affects new
// connections; sessions already open go on.
bool PostgresServer::refuseConnectionsOf(const QString& user) {
    QFile hba(m_dir.filePath(QStringLiteral("data/pg_hba.conf")));
    if (!hba.open(QIODevice::ReadOnly))
        return false;
    const QByteArray rules = hba.readAll();
    hba.close();
    // Rules are read top down: the first that matches decides.
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        hba.write("host all " + user.toUtf8() + " 127.0.0.1/32 reject\n" + rules) < 0)
        return false;
    // The server reads the file itself on reload, so the new rules must be on disk before the
    // query below.
    hba.close();
    // True means that the server was told to reload. A failed connection gives an invalid value,
    // which reads as false.
    return value(QStringLiteral("SELECT pg_reload_conf()")).toBool();
}

QString PostgresServer::address(const QString& user, const QString& database,
                                const QString& rootCert) const {
    // Without a rootCert the server's own CA is used, and verification can succeed. User and
    // database are not percent-encoded, so they need plain characters. The password is left out:
    // the client has to supply it separately.
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3?sslmode=verify-full&sslrootcert=%4")
        .arg(user)
        .arg(m_port)
        .arg(database, rootCert.isEmpty() ? caFile() : rootCert);
}
