#pragma once

#include "files/Failure.h"

#include <QString>

#include <optional>

// Where a team's shared translation memory lives: a PostgreSQL address without its password,
// `postgresql://user@host:5432/db`, kept in the settings as memory/server. Only two query
// items are understood: sslmode and sslrootcert (the CA file the server's certificate must
// chain to). A host that is not this machine is reached only over TLS with the certificate and
// the host name verified (sslmode=verify-full): an address asking for less is refused, since the
// texts and the password would travel readable or to whoever answers.
class SharedMemoryAddress {
public:
    static constexpr const char* setting = "memory/server";

    // The address, or SharedAddressUnusable naming the address, because of what is wrong.
    static Outcome<SharedMemoryAddress> parse(const QString& text);
    // memory/server from the settings: nullopt when it is unset or empty.
    static Outcome<std::optional<SharedMemoryAddress>> fromSettings();

    QString host() const { return m_host; }
    int port() const { return m_port; }
    QString user() const { return m_user; }
    QString database() const { return m_database; }
    QString sslMode() const { return m_sslMode; }
    QString rootCertificate() const { return m_rootCert; }
    // 127.0.0.0/8, ::1 or localhost: the only hosts that may be reached without verify-full.
    bool isLocal() const { return m_local; }

    // postgresql://user@host:port/db: for the log and the window; never holds a password.
    QString display() const;
    // The credential store's key for this address's password: one password per user, host,
    // port and database.
    QString credentialKey() const;
    // The connection options for Qt's PostgreSQL driver (without host, port, user, database
    // and password, which it takes apart): TLS, time-outs, the program's name.
    QString connectOptions() const;

private:
    QString m_host;
    int m_port = 5432;
    QString m_user;
    QString m_database;
    QString m_sslMode;
    QString m_rootCert;
    bool m_local = false;
};
