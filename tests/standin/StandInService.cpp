#include "standin/StandInService.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using Fault = StandInService::Fault;

const char* const faultNameTable[] = {
    "none",
    "delay",
    "not-json",
    "http500-html",
    "close-connection",
    "no-trans-result",
    "access-limit",
    "drip-slow",
    "trans-result-not-array",
    "dst-not-string",
    "huge-body",
};

const char* const parameterOrder[] = {"appid", "q", "from", "to", "salt", "sign"};

constexpr int hugeBodySize = 3 * 512 * 1024; // half again the client's 1 MiB cap
constexpr size_t dripPiece = 4;

// Written independently of the client: what RFC 3986 allows a value to look like when only
// unreserved characters stay as they are and every escape uses uppercase hex.
bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool isUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool strictlyEncoded(const QByteArray& value) {
    for (int i = 0; i < value.size(); ++i) {
        if (isUnreserved(value[i]))
            continue;
        if (value[i] != '%' || i + 2 >= value.size() || !isUpperHex(value[i + 1]) ||
            !isUpperHex(value[i + 2]))
            return false;
        const char decoded = char(value.mid(i + 1, 2).toInt(nullptr, 16));
        if (isUnreserved(decoded)) // an escape where none belongs
            return false;
        i += 2;
    }
    return true;
}

QString detectLanguage(const QString& text) {
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF))
            return QStringLiteral("zh");
        if (u >= 0x3040 && u <= 0x30FF)
            return QStringLiteral("jp");
        if (u >= 0xAC00 && u <= 0xD7AF)
            return QStringLiteral("kor");
        if (u >= 0x0400 && u <= 0x04FF)
            return QStringLiteral("ru");
    }
    return QStringLiteral("en");
}

QJsonObject serviceError(const char* code, const char* message) {
    return {{QStringLiteral("error_code"), QLatin1String(code)},
            {QStringLiteral("error_msg"), QLatin1String(message)}};
}

std::string json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// httplib does not hand a handler its socket; find it by the connection's two ports so the
// connection can be cut without a single byte of answer.
int connectionSocket(int localPort, int remotePort) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int found = -1;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0')
            continue;
        sockaddr_in local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != localPort)
            continue;
        if (getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
            ntohs(peer.sin_port) != remotePort)
            continue;
        found = int(fd);
        break;
    }
    closedir(dir);
    return found;
}

} // namespace

class StandInService::Server {
public:
    Server(QString appid, QString secretKey)
        : m_appid(std::move(appid))
        , m_secretKey(std::move(secretKey)) {}

    ~Server() { stop(); }

    bool start(quint16 port) {
        stop();
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = false;
        }
        m_http = std::make_unique<httplib::Server>();
        // One request per connection, so stop() never waits on an idle keep-alive.
        m_http->set_keep_alive_max_count(1);
        m_http->set_read_timeout(2, 0);
        m_http->Get(StandInPath,
                    [this](const httplib::Request& request, httplib::Response& response) {
                        handle(request, response);
                    });
        int bound = port;
        if (port == 0)
            bound = m_http->bind_to_any_port("127.0.0.1");
        else if (!m_http->bind_to_port("127.0.0.1", port))
            bound = -1;
        if (bound <= 0) {
            m_http.reset();
            return false;
        }
        m_port = quint16(bound);
        m_thread = std::thread([this] { m_http->listen_after_bind(); });
        // stop() only reaches a server whose loop is already running.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!m_http->is_running()) {
            if (std::chrono::steady_clock::now() > giveUp) {
                stop();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    void stop() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_http)
            m_http->stop();
        if (m_thread.joinable())
            m_thread.join();
        m_http.reset();
    }

    quint16 port() const { return m_port; }

    void setFault(Fault fault) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_fault = fault;
        m_queue.clear();
    }

    void queueFaults(const QVector<Fault>& faults) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.insert(m_queue.end(), faults.begin(), faults.end());
    }

    void setPhrasebook(const QHash<QString, QString>& phrasebook) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_phrasebook = phrasebook;
    }

    void setDelay(int msecs) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_delay = std::chrono::milliseconds(msecs);
    }

    int delay() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_delay.count());
    }

    QVector<Record> requests() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_records;
    }

    void clearRequests() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_records.clear();
    }

    void setObserver(std::function<void(const Record&)> observer) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_observer = std::move(observer);
    }

private:
    static constexpr const char* StandInPath = "/api/trans/vip/translate";

    struct Parsed {
        Record record;
        bool wellFormed = false;
    };

    Parsed parse(const QByteArray& rawQuery) const {
        Parsed parsed;
        Record& record = parsed.record;
        record.rawQuery = rawQuery;
        const QList<QByteArray> pairs = rawQuery.split('&');
        bool inOrder = pairs.size() == 6;
        QByteArray raw[6];
        bool seen[6] = {};
        for (int i = 0; i < pairs.size(); ++i) {
            const int equals = pairs[i].indexOf('=');
            const QByteArray key = pairs[i].left(equals);
            const QByteArray value = equals < 0 ? QByteArray() : pairs[i].mid(equals + 1);
            if (i >= 6 || equals < 0 || key != parameterOrder[i] || value.isEmpty() ||
                !strictlyEncoded(value))
                inOrder = false;
            for (int k = 0; k < 6; ++k) {
                if (key == parameterOrder[k] && !seen[k]) {
                    seen[k] = true;
                    raw[k] = QByteArray::fromPercentEncoding(value);
                }
            }
        }
        record.appid = QString::fromUtf8(raw[0]);
        record.q = QString::fromUtf8(raw[1]);
        record.from = QString::fromUtf8(raw[2]);
        record.to = QString::fromUtf8(raw[3]);
        record.salt = QString::fromUtf8(raw[4]);
        record.sign = QString::fromUtf8(raw[5]);
        // Over the decoded bytes as they arrived, not over anything the client computed.
        const QByteArray expected =
            QCryptographicHash::hash(raw[0] + raw[1] + raw[4] + m_secretKey.toUtf8(),
                                     QCryptographicHash::Md5)
                .toHex();
        record.signatureValid = raw[5] == expected;
        parsed.wellFormed = inOrder;
        return parsed;
    }

    QJsonObject answer(const Parsed& parsed) const {
        const Record& r = parsed.record;
        if (!parsed.wellFormed)
            return serviceError("54000", "PARAM_FROM_TO_OR_Q_EMPTY");
        if (r.appid != m_appid)
            return serviceError("52003", "UNAUTHORIZED USER");
        if (!r.signatureValid)
            return serviceError("54001", "Invalid Sign");
        const QString from = r.from == QLatin1String("auto") ? detectLanguage(r.q) : r.from;
        QString dst;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            dst = m_phrasebook.value(r.q);
        }
        if (dst.isEmpty())
            dst = QStringLiteral("[%1] %2").arg(r.to, r.q);
        const QJsonObject result{{QStringLiteral("src"), r.q}, {QStringLiteral("dst"), dst}};
        return {{QStringLiteral("from"), from},
                {QStringLiteral("to"), r.to},
                {QStringLiteral("trans_result"), QJsonArray{result}}};
    }

    Fault takeFault() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.empty())
            return m_fault;
        const Fault fault = m_queue.front();
        m_queue.pop_front();
        return fault;
    }

    // False when the service is stopping.
    bool sleep(std::chrono::milliseconds duration) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return !m_wake.wait_for(lock, duration, [this] { return m_stopping; });
    }

    void handle(const httplib::Request& request, httplib::Response& response) {
        const auto received = std::chrono::steady_clock::now();
        const Fault fault = takeFault();
        const size_t question = request.target.find('?');
        const QByteArray rawQuery =
            question == std::string::npos
                ? QByteArray()
                : QByteArray::fromStdString(request.target.substr(question + 1));
        Parsed parsed = parse(rawQuery);
        parsed.record.received = received;
        std::function<void(const Record&)> observer;
        std::chrono::milliseconds delay;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_records.append(parsed.record);
            observer = m_observer;
            delay = m_delay;
        }
        if (observer)
            observer(parsed.record);

        QJsonObject reply = answer(parsed);
        const QString q = parsed.record.q;
        switch (fault) {
        case Fault::None:
            break;
        case Fault::Delay:
            if (!sleep(delay))
                return;
            break;
        case Fault::NotJson:
            response.set_content("this is not JSON", "text/plain");
            return;
        case Fault::Http500Html:
            response.status = 500;
            response.set_content("<html><body><h1>500 Internal Server Error</h1></body></html>",
                                 "text/html");
            return;
        case Fault::CloseConnection: {
            const int socket = connectionSocket(request.local_port, request.remote_port);
            if (socket >= 0)
                ::shutdown(socket, SHUT_RDWR);
            return;
        }
        case Fault::NoTransResult:
            reply = {{QStringLiteral("from"), QStringLiteral("en")},
                     {QStringLiteral("to"), QStringLiteral("zh")}};
            break;
        case Fault::AccessLimit:
            reply = serviceError("54003", "Invalid Access Limit");
            break;
        case Fault::DripSlow:
            drip(json(reply), delay, response);
            return;
        case Fault::TransResultNotArray:
            reply[QStringLiteral("trans_result")] =
                QJsonObject{{QStringLiteral("src"), q}, {QStringLiteral("dst"), q}};
            break;
        case Fault::DstNotString:
            reply[QStringLiteral("trans_result")] =
                QJsonArray{QJsonObject{{QStringLiteral("src"), q}, {QStringLiteral("dst"), 42}}};
            break;
        case Fault::HugeBody:
            reply[QStringLiteral("padding")] = QString(hugeBodySize, QLatin1Char('x'));
            break;
        }
        response.set_content(json(reply), "application/json");
    }

    // Each piece comes well within the client's silence time-out; the whole takes `total`.
    void drip(std::string body, std::chrono::milliseconds total, httplib::Response& response) {
        const size_t pieces = (body.size() + dripPiece - 1) / dripPiece;
        const auto interval = total / std::max<size_t>(pieces, 1);
        const size_t length = body.size();
        response.set_content_provider(length, "application/json",
                                      [this, body = std::move(body), interval](
                                          size_t offset, size_t left, httplib::DataSink& sink) {
                                          if (offset > 0 && !sleep(interval))
                                              return false;
                                          return sink.write(body.data() + offset,
                                                            std::min(dripPiece, left));
                                      });
    }

    const QString m_appid;
    const QString m_secretKey;
    std::unique_ptr<httplib::Server> m_http;
    std::thread m_thread;
    quint16 m_port = 0;

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_wake;
    bool m_stopping = false;
    Fault m_fault = Fault::None;
    std::deque<Fault> m_queue;
    std::chrono::milliseconds m_delay{StandInService::defaultDelay};
    QVector<Record> m_records;
    std::function<void(const Record&)> m_observer;
    QHash<QString, QString> m_phrasebook;
};

StandInService::StandInService(const QString& appid, const QString& secretKey)
    : m_server(std::make_unique<Server>(appid, secretKey)) {}

StandInService::~StandInService() = default;

bool StandInService::start(quint16 port) {
    return m_server->start(port);
}

void StandInService::stop() {
    m_server->stop();
}

QUrl StandInService::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()));
}

void StandInService::setFault(Fault fault) {
    m_server->setFault(fault);
}

void StandInService::queueFaults(const QVector<Fault>& faults) {
    m_server->queueFaults(faults);
}

void StandInService::setPhrasebook(const QHash<QString, QString>& phrasebook) {
    m_server->setPhrasebook(phrasebook);
}

void StandInService::setDelay(int msecs) {
    m_server->setDelay(msecs);
}

int StandInService::delay() const {
    return m_server->delay();
}

QVector<StandInService::Record> StandInService::requests() const {
    return m_server->requests();
}

void StandInService::clearRequests() {
    m_server->clearRequests();
}

void StandInService::setRequestObserver(std::function<void(const Record&)> observer) {
    m_server->setObserver(std::move(observer));
}

QStringList StandInService::faultNames() {
    QStringList names;
    for (const char* name : faultNameTable)
        names << QLatin1String(name);
    return names;
}

std::optional<StandInService::Fault> StandInService::faultFromName(const QString& name) {
    const int index = faultNames().indexOf(name);
    if (index < 0)
        return std::nullopt;
    return Fault(index);
}
