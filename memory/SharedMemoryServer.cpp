#include "memory/SharedMemoryServer.h"

#include "memory/MemoryKey.h"

#include <QCryptographicHash>
#include <QNetworkProxy>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QVariant>

#include <atomic>

namespace {

const QString placeholder = QStringLiteral("error");
// Serialises the creation and upgrades of the tables between clients: "DxTM".
constexpr qint64 schemaLock = 0x4478544d;
// A statement that takes longer is given up: the run goes on without the server.
constexpr int statementTimeoutMsecs = 15000;
constexpr int connectMsecs = 5000;

// SQLSTATEs read from the server's answers.
const QString undefinedTable = QStringLiteral("42P01");
const QString insufficientPrivilege = QStringLiteral("42501");

std::atomic_int connectionCount{0};

bool mentions(const QString& text, std::initializer_list<QStringView> words) {
    for (const QStringView w : words)
        if (text.contains(w, Qt::CaseInsensitive))
            return true;
    return false;
}

// The words of libpq's and the server's Chinese messages (zh_CN), as code points since they
// are patterns to recognise, not texts for the user to be translated: certificate,
// authentication, password (two words), database.
constexpr char16_t certificateZh[] = {0x8bc1, 0x4e66, 0};
constexpr char16_t authenticationZh[] = {0x8ba4, 0x8bc1, 0};
constexpr char16_t passwordZh[] = {0x5bc6, 0x7801, 0};
constexpr char16_t passphraseZh[] = {0x53e3, 0x4ee4, 0};
constexpr char16_t databaseZh[] = {0x6570, 0x636e, 0x5e93, 0};

} // namespace

SharedMemoryServer::SharedMemoryServer()
    : m_connection(QStringLiteral("shared-memory-%1").arg(++connectionCount)) {}

SharedMemoryServer::~SharedMemoryServer() {
    close();
}

QByteArray SharedMemoryServer::keyOf(const QString& service, const QString& target,
                                     const QString& text) {
    return MemoryKey(service, target, text).sha256();
}

SharedMemoryServer::Failure SharedMemoryServer::connectionFailure(const QString& message) {
    // The host's rules name the file in every language, and may name TLS too: first.
    if (message.contains(QLatin1String("pg_hba.conf")))
        return Failure::Rights;
    if (mentions(message, {u"SSL", u"certificate", certificateZh, u"TLS"}))
        return Failure::Tls;
    if (mentions(message,
                 {u"password", u"authentication", authenticationZh, passwordZh, passphraseZh}))
        return Failure::Authentication;
    if (mentions(message, {u"database", databaseZh}))
        return Failure::Database;
    return Failure::Other;
}

bool SharedMemoryServer::fail(Failure failure, const QString& sentence) {
    m_failure = failure;
    m_error = sentence;
    return false;
}

bool SharedMemoryServer::failWith(const QSqlError& error) {
    if (error.nativeErrorCode() == insufficientPrivilege)
        return fail(Failure::Rights,
                    tr("用户 %1 在数据库 %2 中没有所需的权限（%3）。请管理员授予读取和存入 %4 "
                       "表的权限。")
                        .arg(m_address.user(), m_address.database(),
                             error.databaseText().simplified(), entriesTable()));
    return fail(Failure::Other,
                tr("团队共享的翻译记忆出错：%1").arg(error.databaseText().simplified()));
}

bool SharedMemoryServer::open(const SharedMemoryAddress& address, const QString& password) {
    close();
    m_address = address;
    m_failure = Failure::None;
    m_error.clear();
    if (connect(password))
        return true;
    close();
    return false;
}

bool SharedMemoryServer::connect(const QString& password) {
    const SharedMemoryAddress& address = m_address;
    const QString where = QStringLiteral("%1:%2").arg(address.host()).arg(address.port());

    // The host first, over TCP alone: its failure then reads the same in every language,
    // where libpq's messages follow the user's locale.
    {
        QTcpSocket probe;
        probe.setProxy(QNetworkProxy::NoProxy);
        probe.connectToHost(address.host(), quint16(address.port()));
        if (!probe.waitForConnected(connectMsecs))
            return fail(Failure::Host, tr("无法连接到服务器 %1（%2）。请检查服务器名和端口，"
                                          "以及服务器是否在运行、网络是否畅通。")
                                           .arg(where, probe.errorString()));
    }

    m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
    if (!m_db.isValid())
        return fail(Failure::Other, tr("本机缺少 Qt 的 PostgreSQL 驱动（libqt5sql5-psql）。"));
    m_db.setHostName(address.host());
    m_db.setPort(address.port());
    m_db.setDatabaseName(address.database());
    m_db.setUserName(address.user());
    m_db.setPassword(password);
    m_db.setConnectOptions(address.connectOptions());
    const bool opened = m_db.open();
    // The password is not kept past the connection it was given for.
    m_db.setPassword(QString());
    if (!opened) {
        const QString detail = m_db.lastError().databaseText().simplified();
        switch (connectionFailure(detail)) {
        case Failure::Rights:
            return fail(Failure::Rights,
                        tr("服务器 %1 不接受用户 %2 从这台电脑连接数据库 %3（服务器的 pg_hba.conf "
                           "中没有相应的规则：%4）。请管理员允许这台电脑以 TLS 和密码登录。")
                            .arg(where, address.user(), address.database(), detail));
        case Failure::Tls:
            return fail(Failure::Tls,
                        tr("与服务器 %1 的 TLS 连接失败：服务器的证书未能通过验证，或服务器不支持 "
                           "TLS（%2）。请检查证书颁发机构文件（sslrootcert）和服务器名。")
                            .arg(where, detail));
        case Failure::Authentication:
            return fail(Failure::Authentication,
                        tr("服务器 %1 拒绝了用户 %2 的登录：用户名或密码不对（%3）。")
                            .arg(where, address.user(), detail));
        case Failure::Database:
            return fail(Failure::Database,
                        tr("服务器 %1 上没有数据库 %2，或不允许用户 %3 "
                           "连接它（%4）。")
                            .arg(where, address.database(), address.user(), detail));
        default:
            break;
        }
        return fail(Failure::Other,
                    tr("无法连接团队共享的翻译记忆 %1：%2").arg(address.display(), detail));
    }
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SET statement_timeout = %1").arg(statementTimeoutMsecs)))
        return failWith(q.lastError());
    return prepareTables();
}

bool SharedMemoryServer::prepareTables() {
    QSqlQuery q(m_db);
    int version = -1;
    if (q.exec(QStringLiteral("SELECT version FROM ") + versionTable())) {
        version = q.next() ? q.value(0).toInt() : 0;
    } else if (q.lastError().nativeErrorCode() != undefinedTable) {
        return failWith(q.lastError());
    } else {
        version = 0;
    }
    q.finish();
    if (version < schemaVersion && !migrate(q, &version))
        return false;
    if (version > schemaVersion)
        return fail(Failure::Version,
                    tr("数据库 %1 中的团队共享的翻译记忆由较新版本的本程序建立（格式版本 %2，"
                       "本版本为 %3），本版本不使用它。")
                        .arg(m_address.database())
                        .arg(version)
                        .arg(schemaVersion));
    if (!checkRights(q))
        return false;
    // Prepared once: each lookup and store is then one round trip.
    m_lookup = std::make_unique<QSqlQuery>(m_db);
    m_lookup->setForwardOnly(true);
    // One parameter for all keys (hex digits and commas only), unpacked by the server: one
    // statement whatever the document's length. Rows come back with the key's place in the
    // list, not the key: a number is cheaper to read than a digest.
    if (!m_lookup->prepare(QStringLiteral("SELECT k.i, m.translation FROM "
                                          "unnest(string_to_array(?, ',')) WITH ORDINALITY AS "
                                          "k(hex, i) JOIN ") +
                           entriesTable() +
                           QStringLiteral(" AS m ON m.key = decode(k.hex, 'hex')")))
        return failWith(m_lookup->lastError());
    m_store = std::make_unique<QSqlQuery>(m_db);
    if (!m_store->prepare(QStringLiteral("INSERT INTO ") + entriesTable() +
                          QStringLiteral(" (key, service, target, source, translation) "
                                         "VALUES (decode(?, 'hex'), ?, ?, ?, ?) "
                                         "ON CONFLICT (key) DO NOTHING")))
        return failWith(m_store->lastError());
    return true;
}

bool SharedMemoryServer::migrate(QSqlQuery& q, int* version) {
    // Under the lock, the version read again: another client may have brought the tables up
    // to date meanwhile, and its version is the one the steps start from.
    bool done = m_db.transaction() &&
                q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(schemaLock)) &&
                q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ") + versionTable() +
                       QStringLiteral(" (version integer NOT NULL)")) &&
                q.exec(QStringLiteral("SELECT version FROM ") + versionTable());
    if (done) {
        *version = q.next() ? q.value(0).toInt() : 0;
        q.finish();
        if (*version >= schemaVersion) {
            m_db.rollback();
            return true;
        }
    }
    const int from = *version;
    for (int v = from; done && v < schemaVersion; ++v)
        done = upgradeFrom(q, v);
    if (done) {
        q.prepare(QStringLiteral("DELETE FROM ") + versionTable());
        done = q.exec();
        q.prepare(QStringLiteral("INSERT INTO ") + versionTable() +
                  QStringLiteral(" (version) VALUES (?)"));
        q.addBindValue(schemaVersion);
        done = done && q.exec();
    }
    if (done && m_db.commit()) {
        *version = schemaVersion;
        return true;
    }
    const QSqlError error = q.lastError().isValid() ? q.lastError() : m_db.lastError();
    m_db.rollback();
    if (error.nativeErrorCode() == insufficientPrivilege)
        return fail(
            Failure::Rights,
            from == 0 ? tr("数据库 %1 中还没有团队共享的翻译记忆的表，而用户 %2 无权建表。请管理员"
                           "建好这些表，或授予该用户在数据库中建表的权限。")
                            .arg(m_address.database(), m_address.user())
                      : tr("数据库 %1 中的团队共享的翻译记忆是旧的格式（版本 %2），而用户 %3 "
                           "无权升级它。请管理员升级这些表，或授予该用户相应的权限。")
                            .arg(m_address.database())
                            .arg(from)
                            .arg(m_address.user()));
    return failWith(error);
}

bool SharedMemoryServer::upgradeFrom(QSqlQuery& q, int version) {
    switch (version) {
    case 0: // no tables yet
        return q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ") + entriesTable() +
                      QStringLiteral(" (key bytea PRIMARY KEY, service text NOT NULL, "
                                     "target text NOT NULL, source text NOT NULL, "
                                     "translation text NOT NULL, "
                                     "stored timestamptz NOT NULL DEFAULT now(), "
                                     "stored_by text NOT NULL DEFAULT current_user)"));
    }
    return false;
}

bool SharedMemoryServer::checkRights(QSqlQuery& q) {
    q.prepare(QStringLiteral("SELECT has_table_privilege(?, 'SELECT'), "
                             "has_table_privilege(?, 'INSERT')"));
    q.addBindValue(entriesTable());
    q.addBindValue(entriesTable());
    if (!q.exec() || !q.next())
        return failWith(q.lastError());
    const bool mayRead = q.value(0).toBool();
    m_canStore = q.value(1).toBool();
    q.finish();
    if (!mayRead)
        return fail(Failure::Rights,
                    tr("用户 %1 无权读取数据库 %2 中的 %3 表。请管理员授予读取"
                       "（SELECT）和存入（INSERT）的权限。")
                        .arg(m_address.user(), m_address.database(), entriesTable()));
    return true;
}

std::optional<QHash<QString, QString>> SharedMemoryServer::lookup(const QString& service,
                                                                  const QString& target,
                                                                  const QStringList& texts) {
    if (!isOpen())
        return std::nullopt;
    QHash<QString, QString> found;
    QSet<QByteArray> seen;
    QStringList unique; // unique[i] is the text of the i-th key sent
    QStringList keys;
    for (const QString& text : texts) {
        const QByteArray key = keyOf(service, target, text);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        unique << text;
        keys << QString::fromLatin1(key.toHex());
    }
    if (keys.isEmpty())
        return found;
    QSqlQuery& q = *m_lookup;
    q.addBindValue(keys.join(QLatin1Char(',')));
    if (!q.exec()) {
        m_error = q.lastError().databaseText().simplified();
        return std::nullopt;
    }
    while (q.next()) {
        const qlonglong i = q.value(0).toLongLong() - 1;
        if (i >= 0 && i < unique.size())
            found.insert(unique[int(i)], q.value(1).toString());
    }
    q.finish();
    return found;
}

bool SharedMemoryServer::store(const Entry& e) {
    if (!isOpen() || !m_canStore)
        return false;
    if (e.translation == placeholder || e.translation.isEmpty() || e.text.isEmpty())
        return true; // nothing to keep: not a failure
    m_store->bindValue(0, QString::fromLatin1(keyOf(e.service, e.target, e.text).toHex()));
    m_store->bindValue(1, e.service);
    m_store->bindValue(2, e.target);
    m_store->bindValue(3, e.text);
    m_store->bindValue(4, e.translation);
    if (m_store->exec())
        return true;
    m_error = m_store->lastError().databaseText().simplified();
    return false;
}

bool SharedMemoryServer::storeAll(const QVector<Entry>& entries) {
    if (!isOpen() || !m_canStore)
        return false;
    if (entries.size() == 1) // one statement is atomic: spared two round trips
        return store(entries.first());
    if (!m_db.transaction()) {
        m_error = m_db.lastError().databaseText().simplified();
        return false;
    }
    for (const Entry& e : entries) {
        if (!store(e)) {
            m_db.rollback();
            return false;
        }
    }
    if (m_db.commit())
        return true;
    m_error = m_db.lastError().databaseText().simplified();
    m_db.rollback();
    return false;
}

void SharedMemoryServer::close() {
    m_store.reset();
    m_lookup.reset();
    m_canStore = false;
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
    }
}
