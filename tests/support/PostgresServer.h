#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

// A real PostgreSQL server of the tests' own: a cluster made with initdb in a temporary folder,
// run by an unprivileged user (nobody when the tests run as root, since the server refuses
// root), listening on a free port of 127.0.0.1 only, with TLS on from a certificate authority
// made for the occasion (the server's certificate names 127.0.0.1 and localhost). A second
// authority, that signed nothing the server shows, stands for an untrusted one.
class PostgresServer {
public:
    static QString superuser() { return QStringLiteral("postgres"); }
    static QString superuserPassword() { return QStringLiteral("fixture-superuser-pw"); }

    PostgresServer() = default;
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Commits reach the disk before they return, as on a team's server; the tests leave that
    // out (fsync=off), being about what clients see. Call before start().
    void setDurable(bool durable) { m_durable = durable; }
    // Makes the certificates and the cluster, then starts the server. false with *error.
    bool start(QString* error);
    // Starts the server stopped by stop() again, on the same port and data.
    bool restart(QString* error = nullptr);
    // Fast shutdown: the clients' connections are cut, as when a server goes away.
    void stop();
    bool isRunning() const { return m_server.state() == QProcess::Running; }

    quint16 port() const { return m_port; }
    QString caFile() const;
    QString untrustedCaFile() const;
    QString folder() const { return m_dir.path(); }

    // Runs statements (';' between them) as the superuser in database; false with *error.
    bool exec(const QString& sql, const QString& database = QStringLiteral("postgres"),
              QString* error = nullptr);
    // The first column of the first row of a query run as the superuser.
    QVariant value(const QString& sql, const QString& database = QStringLiteral("postgres"));
    // A login user with a password, and a database owned by owner (empty: no database).
    bool addUser(const QString& user, const QString& password);
    bool addDatabase(const QString& database, const QString& owner);

    // The server refuses user's connections from this machine, as a pg_hba.conf rule can.
    bool refuseConnectionsOf(const QString& user);

    // postgresql://user@127.0.0.1:port/database, verifying the server against caFile (or
    // another authority file).
    QString address(const QString& user, const QString& database,
                    const QString& rootCert = QString()) const;

    // The folder of the server's programs (initdb, postgres, psql's own is on PATH).
    static QString binFolder();

private:
    bool run(const QString& program, const QStringList& args, bool asServerUser, QString* error);
    QStringList asServerUser(const QString& program, const QStringList& args) const;
    bool waitReady(QString* error);

    QTemporaryDir m_dir;
    QProcess m_server;
    quint16 m_port = 0;
    bool m_root = false;
    bool m_durable = false;
};
