#include "standin/StandInService.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

#include <zlib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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
    "gzip-bomb",
    "service-error",
    "drop-last-line",
    "spaced-src",
    "empty-first-dst",
};

// Both the order a request must keep and the meaning of the indexes in parse(), where 0 is appid,
// 1 is q, 4 is salt and 5 is sign.
const char* const parameterOrder[] = {"appid", "q", "from", "to", "salt", "sign"};

constexpr int hugeBodySize = 3 * 512 * 1024; // half again the client's 1 MiB cap
constexpr size_t dripPiece = 4;
constexpr size_t maxRequestLine = StandInService::maxRequestLine;
constexpr size_t maxHeaderBytes = 64 * 1024;
constexpr size_t connectionThreads = 48; // six managers of six connections, and more
const char* const formType = "application/x-www-form-urlencoded";
// A type httplib does not treat as a form. hideForm() writes it into the request and the POST
// handler looks for it, so both depend on this one spelling.
const char* const hiddenFormType = "application/x-standin-form";

// Written independently of the client: what RFC 3986 allows a value to look like when only
// unreserved characters stay as they are and every escape uses uppercase hex.
bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool isUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Examples: "a%26b" passes; "%2b" fails for its lowercase digit, "%2" for being cut short and
// "%41" because "A" needs no escape. An empty value passes here, and parse() rejects it
// separately.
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
        // Steps over the two digits; the loop's own increment steps over the percent sign.
        i += 2;
    }
    return true;
}

// The first character that falls in one of the ranges decides, so "ok 中" is "zh", and so is
// Japanese text that begins with a Chinese character. Characters outside the 16-bit range arrive
// as two surrogates and match nothing.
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

// handle() recognises a refusal by the presence of error_code, so each refusal has to be built
// with that member.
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
    // One entry per open descriptor of this process, named by its number. The directory's own
    // descriptor is listed as well; it is no socket, so getsockname() fails on it and it is
    // skipped.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int found = -1;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers.
        if (end == entry->d_name || *end != '\0')
            continue;
        sockaddr_in local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        // Both ports are needed. The server's connections share its local port, and a client in
        // the same process has a socket with the two ports the other way round: 8080 to 50000 on
        // one side, 50000 to 8080 on the other.
        if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != localPort)
            continue;
        if (getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
            ntohs(peer.sin_port) != remotePort)
            continue;
        // The descriptor still belongs to the server. A caller may shut it down but not close it,
        // or the number could be reused before the server closes it again.
        found = int(fd);
        break;
    }
    closedir(dir);
    return found;
}

// About 2 MiB of gzip that inflates to 2 GiB of zeros. Made from one compressed MiB: after a
// full flush a deflate stream needs nothing that came before, so the piece can be repeated.
const std::string& gzipBomb() {
    // Built on first use and then kept. The language makes concurrent first calls from several
    // handler threads wait for one construction.
    static const std::string bomb = [] {
        constexpr uLong piece = 1 << 20;
        constexpr int pieces = 2048;
        const std::vector<Bytef> zeros(piece, 0);

        z_stream z{};
        // Negative window bits give a bare deflate stream without zlib's header and checksum,
        // because the gzip header and trailer are written by hand around it.
        deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
        // deflateBound() assumes a stream that is finished in one call; the extra bytes leave room
        // for the marker that the flush adds.
        std::string compressed(deflateBound(&z, piece) + 64, '\0');
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = uInt(piece);
        z.next_out = reinterpret_cast<Bytef*>(compressed.data());
        z.avail_out = uInt(compressed.size());
        // The flush ends the piece on a whole byte and does not mark a last block, so another copy
        // can follow directly.
        deflate(&z, Z_FULL_FLUSH);
        // avail_out is what deflate() left unused, so this cuts the buffer to the bytes written.
        compressed.resize(compressed.size() - z.avail_out);
        deflateEnd(&z);

        const uLong pieceCrc = crc32(0, zeros.data(), uInt(piece));
        // The checksum of nothing, to start from. Combining it with the piece's checksum 2048
        // times gives that of the whole 2 GiB without running over them.
        uLong crc = crc32(0, nullptr, 0);
        const char header[] = {0x1f, char(0x8b), 8, 0, 0, 0, 0, 0, 2, char(0xff)};
        std::string out(header, sizeof header);
        // The 16 covers what follows the pieces: 5 bytes of last block and 8 of trailer.
        out.reserve(out.size() + compressed.size() * pieces + 16);
        for (int i = 0; i < pieces; ++i) {
            out += compressed;
            crc = crc32_combine(crc, pieceCrc, piece);
        }
        const char lastBlock[] = {1, 0, 0, char(0xff), char(0xff)}; // final, stored, empty
        out.append(lastBlock, sizeof lastBlock);
        const quint32 size = quint32(quint64(piece) * pieces); // ISIZE is modulo 2^32
        // The gzip trailer: the checksum, then the size, each with its lowest byte first. The size
        // is 2^20 times 2^11, or 2^31, which still fits in 32 bits.
        for (const quint32 word : {quint32(crc), size})
            for (int shift = 0; shift < 32; shift += 8)
                out += char((word >> shift) & 0xff);
        return out;
    }();
    return bomb;
}

// Reads the request line itself, so that its limit is the stand-in's own and not whatever
// cpp-httplib was built with, and hands httplib the line without its query, which the server
// then puts back before routing. Everything after the line passes through unchanged.
class LongRequestLineStream : public httplib::Stream {
public:
    // The socket is borrowed: the stream reads and writes it, and LongRequestLineServer closes it
    // afterwards.
    LongRequestLineStream(int socket, int readMsecs, int writeMsecs)
        : m_socket(socket)
        , m_readMsecs(readMsecs)
        , m_writeMsecs(writeMsecs) {}

    // False when the client sent nothing. A line over the limit is handed over whole, so
    // that httplib refuses it with 414.
    bool readRequestLine() {
        size_t end = std::string::npos;
        while ((end = m_pending.find("\r\n")) == std::string::npos &&
               m_pending.size() <= maxRequestLine) {
            // The client stopped midway or went silent. What did arrive is still handed to httplib
            // to judge; with nothing at all there is no request to process.
            if (!fill())
                return !m_pending.empty();
        }
        // fill() brings up to 4096 bytes at a time, so the line's end can turn up beyond the
        // limit; such a line counts as too long as well.
        if (end == std::string::npos || end > maxRequestLine)
            return true;
        // Has to run while the request line is still whole. It changes bytes after the line's end
        // only, so end stays right.
        hideForm(end);
        const std::string line = m_pending.substr(0, end);
        const size_t method = line.find(' ');
        const size_t version = line.rfind(' ');
        const size_t question = line.find('?');
        // A line without a query, or one not in the usual three parts, goes to httplib untouched.
        // m_target then stays empty and restoreTarget() does nothing.
        if (method == std::string::npos || version <= method || question == std::string::npos ||
            question > version)
            return true;
        // For "GET /p?a=b HTTP/1.1" the target is "/p?a=b" and the query "a=b", and httplib gets
        // to read "GET /p HTTP/1.1" followed by the headers.
        m_target = line.substr(method + 1, version - method - 1);
        m_query = line.substr(question + 1, version - question - 1);
        m_pending = line.substr(0, question) + line.substr(version) + m_pending.substr(end);
        return true;
    }

    void restoreTarget(httplib::Request& request) const {
        if (m_target.empty())
            return;
        // The handlers take the raw query from target, and the parameters are filled in as if
        // httplib had parsed the long line itself.
        request.target = m_target;
        request.params.clear();
        httplib::detail::parse_query_text(m_query, request.params);
    }

    // Bytes already in m_pending count as readable. Asking the socket alone would wait for data
    // that has long been taken from it.
    bool is_readable() const override { return !m_pending.empty() || wait(POLLIN, m_readMsecs); }
    bool is_writable() const override { return wait(POLLOUT, m_writeMsecs); }

    ssize_t read(char* ptr, size_t size) override {
        // Hands out what is pending before touching the socket again, so bytes keep their order. A
        // time-out, a closed connection and an error all come back as -1.
        if (m_pending.empty() && !fill())
            return -1;
        const size_t n = std::min(size, m_pending.size());
        m_pending.copy(ptr, n);
        m_pending.erase(0, n);
        return ssize_t(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable())
            return -1;
        // With MSG_NOSIGNAL a client that has hung up causes an error here; otherwise SIGPIPE
        // would end the whole test process.
        return ::send(m_socket, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(&getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(&getsockname, ip, port);
    }
    socket_t socket() const override { return m_socket; }

private:
    bool wait(short events, int msecs) const {
        pollfd fd{m_socket, events, 0};
        // poll() gives 0 on a time-out and -1 on an error, and both mean not ready. A hang-up
        // counts as ready, and the next recv() or send() then reports it.
        return ::poll(&fd, 1, msecs) > 0;
    }

    // Makes one recv() call. False means that the time ran out, the client closed its side or the
    // read failed; m_pending is then unchanged.
    bool fill() {
        if (!wait(POLLIN, m_readMsecs))
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        m_pending.append(buffer, size_t(n));
        return true;
    }

    // httplib refuses a form body over 8 KiB, a limit built into the library: the form's type
    // is renamed on its way in, and the handler takes the new name for a form.
    void hideForm(size_t lineEnd) {
        // The search starts at the line's own CRLF, so a request without headers, where two CRLFs
        // follow the line at once, is recognised too. Bytes read on the way stay in m_pending,
        // even when this gives up.
        size_t headersEnd = std::string::npos;
        while ((headersEnd = m_pending.find("\r\n\r\n", lineEnd)) == std::string::npos &&
               m_pending.size() <= maxHeaderBytes) {
            if (!fill())
                return;
        }
        if (headersEnd == std::string::npos)
            return;
        // A lowercase copy to search in, since header names ignore case. Lowering keeps the
        // length, so a position in the copy is also valid in m_pending.
        std::string headers = m_pending.substr(lineEnd, headersEnd - lineEnd);
        for (char& c : headers)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // The leading CRLF ties the match to the start of a header line. The copy begins with the
        // request line's CRLF, so the first header can match as well.
        const std::string field = std::string("\r\ncontent-type:");
        size_t at = headers.find(field);
        if (at == std::string::npos)
            return;
        at += field.size();
        while (at < headers.size() && headers[at] == ' ')
            ++at;
        // Compares the beginning only, so a type with "; charset=UTF-8" behind it is renamed too
        // and keeps that ending.
        if (headers.compare(at, std::strlen(formType), formType) != 0)
            return;
        // The new name has another length, which does no harm: Content-Length counts the body and
        // not the headers.
        m_pending.replace(lineEnd + at, std::strlen(formType), hiddenFormType);
    }

    // Serves both ends, depending on whether getpeername or getsockname is passed in. On failure
    // ip and port keep the values they had.
    void address(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_in in{};
        socklen_t size = sizeof in;
        if (name(m_socket, reinterpret_cast<sockaddr*>(&in), &size) != 0 ||
            in.sin_family != AF_INET)
            return;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(in.sin_port);
    }

    const int m_socket;
    const int m_readMsecs;
    const int m_writeMsecs;
    std::string m_pending; // read from the socket, not yet handed to httplib
    // Empty unless readRequestLine() cut a query off the line.
    std::string m_target;
    std::string m_query;
};

// One request per connection, read through LongRequestLineStream.
class LongRequestLineServer : public httplib::Server {
public:
    // Called once the answer to a request has been written out and its connection closed.
    explicit LongRequestLineServer(std::function<void()> answered)
        : m_answered(std::move(answered)) {}

private:
    // Runs on one of httplib's worker threads for each accepted connection. The time-outs become
    // milliseconds for poll(): the 2 s set in start() are 2000.
    bool process_and_close_socket(socket_t socket) override {
        LongRequestLineStream stream(socket,
                                     int(read_timeout_sec_ * 1000 + read_timeout_usec_ / 1000),
                                     int(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
        // Filled in by process_request() and not used afterwards, because the connection is closed
        // below in either case.
        bool closed = true;
        const bool served =
            stream.readRequestLine() &&
            process_request(stream, true, closed, [&stream](httplib::Request& request) {
                stream.restoreTarget(request);
            });
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
        // After the close on purpose: an observer that then asks openConnections() no longer finds
        // this connection.
        if (served)
            m_answered();
        return served;
    }

    const std::function<void()> m_answered;
};

// httplib's own socket options add SO_REUSEPORT, which lets a second server bind a port that
// one is listening on, and the two then share the requests. SO_REUSEADDR alone still allows a
// restart while old connections linger, but refuses a port in use.
void reuseAddressOnly(socket_t socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Why binding 127.0.0.1:port fails, found by trying it once more: httplib keeps no reason.
QString bindProblem(quint16 port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // The probe uses the server's own option, so that it meets the same refusal and not one caused
    // by old connections that still linger.
    reuseAddressOnly(probe);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = 0;
    // errno is saved at once because the close() below may overwrite it.
    if (::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(probe, 1) != 0)
        error = errno;
    ::close(probe);
    if (error == EADDRINUSE)
        return QStringLiteral("port already in use");
    if (error != 0)
        return QString::fromLocal8Bit(std::strerror(error));
    // The probe itself succeeded, for instance because the port was freed in the meantime, so no
    // reason can be named.
    return QStringLiteral("the port could not be bound");
}

} // namespace

class StandInService::Server {
public:
    Server(QString appid, QString secretKey)
        : m_appid(std::move(appid))
        , m_secretKey(std::move(secretKey)) {}

    // Joins the server thread before the members it uses are destroyed.
    ~Server() { stop(); }

    bool start(quint16 port, QString* error) {
        stop();
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = false;
        }
        // One request per connection, so stop() never waits on an idle keep-alive.
        m_http = std::make_unique<LongRequestLineServer>([this] { answered(); });
        m_http->set_read_timeout(2, 0);
        // A thread for every connection a client may hold open, as a front end has: with
        // cpp-httplib's few, a connection would wait behind others' keep-alive, and its request
        // would be counted late, bunched with the next.
        m_http->new_task_queue = [] {
            return new httplib::ThreadPool(connectionThreads);
        };
        m_http->set_socket_options(reuseAddressOnly);
        m_http->Get(StandInPath,
                    [this](const httplib::Request& request, httplib::Response& response) {
                        const size_t question = request.target.find('?');
                        handle("GET",
                               question == std::string::npos
                                   ? QByteArray()
                                   : QByteArray::fromStdString(request.target.substr(question + 1)),
                               request, response);
                    });
        m_http->Post(
            StandInPath, [this](const httplib::Request& request, httplib::Response& response) {
                // A form only (its type renamed on the way in): a body of another
                // type carries no fields.
                const bool form =
                    request.get_header_value("Content-Type").rfind(hiddenFormType, 0) == 0;
                handle("POST", form ? QByteArray::fromStdString(request.body) : QByteArray(),
                       request, response);
            });
        int bound = port;
        if (port == 0)
            bound = m_http->bind_to_any_port("127.0.0.1");
        else if (!m_http->bind_to_port("127.0.0.1", port))
            bound = -1;
        if (bound <= 0) {
            m_http.reset();
            if (error)
                *error = bindProblem(port);
            return false;
        }
        m_port = quint16(bound);
        m_thread = std::thread([this] { m_http->listen_after_bind(); });
        // stop() only reaches a server whose loop is already running.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!m_http->is_running()) {
            if (std::chrono::steady_clock::now() > giveUp) {
                stop();
                if (error)
                    *error = QStringLiteral("the server did not start");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    void stop() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // The flag and the wake-up come first. A handler in a 60 s delay or a hold would
            // otherwise keep its worker busy, and the join below would wait for it. Calling this
            // twice, or before start(), does nothing further.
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
        // Setting a standing fault drops the queued ones, so the next request gets this fault and
        // not a leftover.
        m_queue.clear();
    }

    void queueFaults(const QVector<Fault>& faults) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Queued faults apply to one request each, in order, and take precedence over the standing
        // fault. More can be added while some are waiting.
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

    void setErrorCode(const QString& code) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_errorCode = code;
    }

    void setLimits(int charsPerQuery, int queriesPerSecond) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_charsPerQuery = charsPerQuery;
        m_queriesPerSecond = queriesPerSecond;
        m_answered.clear();
        m_rateRefusals = 0;
    }

    int rateRefusals() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_rateRefusals;
    }

    QVector<Record> requests() const {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Returned by value, so the caller keeps a fixed picture while handlers go on adding
        // records.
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

    void setAnswerObserver(std::function<void()> observer) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_answerObserver = std::move(observer);
    }

    void holdAfter(int count) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // After holdAfter(1) the next request is answered and the ones after it wait for
        // release(). A negative count is taken as 0, which holds from the next request on.
        m_answeredBeforeHold = std::max(count, 0);
        m_holding = true;
    }

    void release() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_holding = false;
        }
        // Wakes all the waiting handlers, and each checks m_holding for itself. A handler in a
        // delay wakes too and sleeps on for the rest of its time.
        m_wake.notify_all();
    }

private:
    static constexpr const char* StandInPath = "/api/trans/vip/translate";

    // The record is filled as far as the query allows even when wellFormed is false, so a test can
    // inspect a request that is refused.
    struct Parsed {
        Record record;
        bool wellFormed = false;
    };

    Parsed parse(const QByteArray& rawQuery) const {
        Parsed parsed;
        Record& record = parsed.record;
        record.rawQuery = rawQuery;
        QList<QByteArray> pairs = rawQuery.split('&');
        // The term base is asked for after the six fields, outside the signature.
        if (pairs.size() == 7 && pairs.last() == "needIntervene=1") {
            record.needIntervene = true;
            pairs.removeLast();
        }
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
        // The first check that fails names the error: form, then appid, then signature. A request
        // with both a wrong appid and a wrong signature gets 52003.
        if (!parsed.wellFormed)
            return serviceError("54000", "PARAM_FROM_TO_OR_Q_EMPTY");
        if (r.appid != m_appid)
            return serviceError("52003", "UNAUTHORIZED USER");
        if (!r.signatureValid)
            return serviceError("54001", "Invalid Sign");
        const QString from = r.from == QLatin1String("auto") ? detectLanguage(r.q) : r.from;
        QJsonArray results;
        // One result per line, blank ones included: "a\nb" gives two entries and "a\n" does too.
        for (const QString& line : r.q.split(QLatin1Char('\n'))) {
            QString dst;
            {
                // Held for the lookup alone, since a test may change the phrasebook while a
                // request is being answered.
                const std::lock_guard<std::mutex> lock(m_mutex);
                dst = m_phrasebook.value(line);
            }
            // A missing entry and an empty one both fall back, "apple" into en becoming "[en]
            // apple". Filling both places in one call leaves a "%1" or "%2" inside the text alone.
            if (dst.isEmpty())
                dst = QStringLiteral("[%1] %2").arg(r.to, line);
            results.append(
                QJsonObject{{QStringLiteral("src"), line}, {QStringLiteral("dst"), dst}});
        }
        return {{QStringLiteral("from"), from},
                {QStringLiteral("to"), r.to},
                {QStringLiteral("trans_result"), results}};
    }

    Fault takeFault() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Each request, refused or not, uses up one queued fault; once the queue is empty the
        // standing fault applies.
        if (m_queue.empty())
            return m_fault;
        const Fault fault = m_queue.front();
        m_queue.pop_front();
        return fault;
    }

    void answered() {
        std::function<void()> observer;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            // Copied under the lock and called outside it, so that the observer may call the
            // service's own methods: the mutex is not recursive and would deadlock.
            observer = m_answerObserver;
        }
        if (observer)
            observer();
    }

    // False when the service is stopping.
    bool sleep(std::chrono::milliseconds duration) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // wait_for() returns the predicate's value, true when stopping and false when the time
        // simply ran out. The predicate also keeps release() and chance wake-ups from ending the
        // sleep early.
        return !m_wake.wait_for(lock, duration, [this] { return m_stopping; });
    }

    // The tier's refusal of a request that is well formed and signed, if any. Counts the
    // request when it is let through.
    std::optional<QJsonObject> overLimit(const Record& r,
                                         std::chrono::steady_clock::time_point received) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_charsPerQuery > 0 && r.q.size() > m_charsPerQuery)
            return serviceError("54000", "q longer than the tier takes");
        if (m_queriesPerSecond > 0) {
            // As a front end counts: never more than the rate's queries accepted in any window of
            // one second, however the requests of several connections interleave. Each window of
            // rate + 1 accepted queries that would hold this one must span a second at least.
            const auto at = std::upper_bound(m_answered.begin(), m_answered.end(), received);
            const auto p = std::distance(m_answered.begin(), at);
            std::vector<std::chrono::steady_clock::time_point> times(m_answered.begin(), at);
            times.push_back(received);
            times.insert(times.end(), at, m_answered.end());
            const auto n = std::ptrdiff_t(m_queriesPerSecond);
            for (auto k = std::max<std::ptrdiff_t>(0, p - n);
                 k <= p && k + n < std::ptrdiff_t(times.size()); ++k)
                if (times[size_t(k + n)] - times[size_t(k)] < std::chrono::seconds(1)) {
                    ++m_rateRefusals;
                    return serviceError("54003", "Invalid Access Limit");
                }
            m_answered.insert(at, received);
            // A request that arrived long ago may be answered late, but not seconds late.
            while (!m_answered.empty() && received - m_answered.front() > std::chrono::seconds(5))
                m_answered.pop_front();
        }
        return std::nullopt;
    }

    void handle(const char* method, const QByteArray& rawQuery, const httplib::Request& request,
                httplib::Response& response) {
        const auto received = std::chrono::steady_clock::now();
        const Fault fault = takeFault();
        Parsed parsed = parse(rawQuery);
        parsed.record.method = method;
        parsed.record.received = received;
        parsed.record.acceptEncoding =
            QByteArray::fromStdString(request.get_header_value("Accept-Encoding"));
        std::function<void(const Record&)> observer;
        std::chrono::milliseconds delay;
        bool held = false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_records.append(parsed.record);
            observer = m_observer;
            delay = m_delay;
            if (m_holding && m_answeredBeforeHold > 0)
                --m_answeredBeforeHold;
            else
                held = m_holding;
        }
        if (observer)
            observer(parsed.record);
        if (held) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_holding || m_stopping; });
            if (m_stopping)
                return;
        }

        QJsonObject reply = answer(parsed);
        if (!reply.contains(QLatin1String("error_code")))
            if (const auto refused = overLimit(parsed.record, received))
                reply = *refused;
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
        case Fault::DropLastLine: {
            QJsonArray results = reply.value(QStringLiteral("trans_result")).toArray();
            if (results.size() > 1)
                results.removeLast();
            reply[QStringLiteral("trans_result")] = results;
            break;
        }
        case Fault::SpacedSrc:
        case Fault::EmptyFirstDst: {
            QJsonArray results = reply.value(QStringLiteral("trans_result")).toArray();
            for (int i = 0; i < results.size(); ++i) {
                QJsonObject r = results.at(i).toObject();
                if (fault == Fault::SpacedSrc)
                    r[QStringLiteral("src")] =
                        r.value(QStringLiteral("src")).toString().simplified();
                else if (i == 0)
                    r[QStringLiteral("dst")] = QString();
                results[i] = r;
            }
            reply[QStringLiteral("trans_result")] = results;
            break;
        }
        case Fault::ServiceError: {
            const std::lock_guard<std::mutex> lock(m_mutex);
            reply = {{QStringLiteral("error_code"), m_errorCode},
                     {QStringLiteral("error_msg"), QStringLiteral("as the test asked")}};
            break;
        }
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
        case Fault::GzipBomb:
            // Sent as it is whatever the client accepts; the charset keeps httplib from
            // compressing it once more.
            response.set_header("Content-Encoding", "gzip");
            response.set_content(gzipBomb(), "application/json; charset=utf-8");
            return;
        }
        response.set_content(json(reply), "application/json");
    }

    // Each piece comes well within the client's silence time-out; the whole takes `total`.
    void drip(std::string body, std::chrono::milliseconds total, httplib::Response& response) {
        // Rounded up, so a shorter last piece counts: 100 bytes make 25 pieces and 101 make 26. A
        // total of 5 s over 25 pieces gives an interval of 200 ms.
        const size_t pieces = (body.size() + dripPiece - 1) / dripPiece;
        const auto interval = total / std::max<size_t>(pieces, 1);
        // Taken before the body moves into the lambda, after which the string here can no longer
        // be relied on.
        const size_t length = body.size();
        response.set_content_provider(length, "application/json",
                                      [this, body = std::move(body), interval](
                                          size_t offset, size_t left, httplib::DataSink& sink) {
                                          // The first piece goes out at once and the others wait.
                                          // False tells httplib to break the reply off, so stop()
                                          // need not sit through the rest of the drip.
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
    std::function<void()> m_answerObserver;
    QHash<QString, QString> m_phrasebook;
    bool m_holding = false;
    int m_answeredBeforeHold = 0;
    QString m_errorCode = QStringLiteral("52001");
    int m_charsPerQuery = 0;
    int m_queriesPerSecond = 0;
    std::deque<std::chrono::steady_clock::time_point> m_answered; // accepted lately, in order
    int m_rateRefusals = 0;
};

StandInService::StandInService(const QString& appid, const QString& secretKey)
    : m_server(std::make_unique<Server>(appid, secretKey)) {}

// Defined here, where Server is a complete type, because destroying the unique_ptr needs its
// destructor.
StandInService::~StandInService() = default;

bool StandInService::start(quint16 port, QString* error) {
    return m_server->start(port, error);
}

void StandInService::stop() {
    m_server->stop();
}

QUrl StandInService::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()));
}

// Starts a second service on a free port and stops it again, so the address is well formed but
// nothing of this service listens there. The result is an empty URL if that start fails.
QUrl StandInService::closedAddress() {
    StandInService closed{QString(), QString()};
    if (!closed.start())
        return QUrl();
    closed.stop();
    return closed.baseUrl();
}

void StandInService::reset() {
    // Observers go first. An answer observer is looked up when a reply is finished, so a handler
    // released below no longer calls into the previous test's variables. setFault() also empties
    // the queue, while the phrasebook and the running server stay as they are.
    setRequestObserver(nullptr);
    setAnswerObserver(nullptr);
    releaseReplies();
    setFault(Fault::None);
    setDelay(defaultDelay);
    setErrorCode(QStringLiteral("52001"));
    setLimits(0, 0);
    clearRequests();
}

void StandInService::setErrorCode(const QString& code) {
    m_server->setErrorCode(code);
}

void StandInService::setLimits(int charsPerQuery, int queriesPerSecond) {
    m_server->setLimits(charsPerQuery, queriesPerSecond);
}

int StandInService::rateRefusals() const {
    return m_server->rateRefusals();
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

void StandInService::setAnswerObserver(std::function<void()> observer) {
    m_server->setAnswerObserver(std::move(observer));
}

void StandInService::holdRepliesAfter(int count) {
    m_server->holdAfter(count);
}

void StandInService::releaseReplies() {
    m_server->release();
}

int StandInService::openConnections() const {
    // Lists this machine's IPv4 connections. A result of -1 means that the table could not be
    // read, which is not the same as 0 open connections.
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    // Lines of "sl local rem st ...", addresses as hex IP:PORT. A connection the stand-in has
    // not closed is established (waiting to be accepted, or being served), or half-open with a
    // handshake to finish, or closed by the client only; the rest are on their way out.
    const QByteArray local =
        QByteArray("0100007F:") +
        QByteArray::number(m_server->port(), 16).toUpper().rightJustified(4, '0');
    int open = 0;
    table.readLine(); // the header
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() < 4 || fields[1] != local)
            continue;
        // In the order tested: established, handshake not finished, and closed by the client only.
        // The listening socket itself has another state and is not counted.
        if (const QByteArray state = fields[3]; state == "01" || state == "03" || state == "08")
            ++open;
    }
    return open;
}

QStringList StandInService::faultNames() {
    QStringList names;
    for (const char* name : faultNameTable)
        names << QLatin1String(name);
    return names;
}

std::optional<StandInService::Fault> StandInService::faultFromName(const QString& name) {
    // The match is exact, case included. "huge-body" is found at index 10 and becomes Fault(10);
    // an unknown name gives no value instead of Fault::None.
    const int index = faultNames().indexOf(name);
    if (index < 0)
        return std::nullopt;
    return Fault(index);
}
