// Speed of the secure link against the older code path, on a real server on a loopback port in
// this process (the event loop plenk-server runs), in the same run:
//
// - handshakeServerSide: the server's part of one handshake (its CPace share, the ISK, the
//   session keys, checking Ta and making Tb), without I/O;
// - handshakeOverHttp: POST /link/hello and /link/confirm from a client thread, with the server
//   thread's CPU time per handshake;
// - statPlain / statSealed: the encrypted, authorised `stat` call as older peers send it, and
//   the same call sealed in a session (docs/protocol.md, "Sealed calls"), from two client
//   threads on kept connections. Beside requests/s (which follow the share of a core the
//   server gets on a shared machine), server_cpu_us is the server thread's CPU time per request.
//
// The clients are plain sockets on threads of their own; they seal, frame and check every
// answer (a sealed answer must open), so that nothing is counted that did not work.
#include "core/app_config.h"
#include "domain/data_service.h"
#include "protocol/link_client.h"
#include "protocol/link_crypto.h"
#include "server/link_server.h"
#include "store/wire_cipher.h"

#include "support/run.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace plenk;

namespace {

constexpr int kClients = 2;
constexpr int kCallsPerClient = 2000;
const QString kPassword = QStringLiteral("bench");

QByteArray codeOf(const QString &password) {
    return QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex();
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// One kept HTTP/1.1 connection with blocking reads: enough of a client for this server's
// answers (Content-Length or chunked bodies).
class Connection {
public:
    explicit Connection(quint16 port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)), m_host("127.0.0.1:" + QByteArray::number(port)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            std::abort();
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Connection() { ::close(m_fd); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    struct Answer {
        int status = 0;
        QByteArray body;
    };

    std::optional<Answer> post(const QByteArray &target, const QByteArray &type, const QByteArray &body,
                               const QByteArray &extraHeaders = {}) {
        const QByteArray request = "POST " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nContent-Type: " + type +
                                   "\r\n" + extraHeaders + "Content-Length: " + QByteArray::number(body.size()) +
                                   "\r\n\r\n" + body;
        for (qsizetype sent = 0; sent < request.size();) {
            const ssize_t n = ::send(m_fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                return std::nullopt;
            sent += n;
        }
        return readAnswer();
    }

    [[nodiscard]] const QByteArray &host() const { return m_host; }

private:
    bool fill() {
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        m_in += QByteArrayView(buffer, n);
        return true;
    }
    std::optional<QByteArray> line() {
        qsizetype end;
        while ((end = m_in.indexOf("\r\n")) < 0)
            if (!fill())
                return std::nullopt;
        QByteArray text = m_in.left(end);
        m_in.remove(0, end + 2);
        return text;
    }
    bool take(qsizetype count, QByteArray &into) {
        while (m_in.size() < count)
            if (!fill())
                return false;
        into += m_in.left(count);
        m_in.remove(0, count);
        return true;
    }
    std::optional<Answer> readAnswer() {
        const std::optional<QByteArray> status = line();
        if (!status)
            return std::nullopt;
        Answer answer;
        answer.status = status->split(' ').value(1).toInt();
        qsizetype length = -1;
        bool chunked = false;
        for (;;) {
            const std::optional<QByteArray> header = line();
            if (!header)
                return std::nullopt;
            if (header->isEmpty())
                break;
            const QByteArray name = header->left(header->indexOf(':')).trimmed().toLower();
            const QByteArray value = header->mid(header->indexOf(':') + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong();
            else if (name == "transfer-encoding" && value.toLower().contains("chunked"))
                chunked = true;
        }
        if (!chunked)
            return take(std::max<qsizetype>(length, 0), answer.body) ? std::optional(answer) : std::nullopt;
        for (;;) {
            const std::optional<QByteArray> size = line();
            if (!size)
                return std::nullopt;
            const qsizetype count = size->split(';').value(0).trimmed().toLongLong(nullptr, 16);
            if (count == 0) {
                if (!line()) // the empty line after the last chunk (no trailers are sent)
                    return std::nullopt;
                return answer;
            }
            QByteArray crlf;
            if (!take(count, answer.body) || !take(2, crlf))
                return std::nullopt;
        }
    }

    int m_fd;
    QByteArray m_host;
    QByteArray m_in;
};

// A session opened with the password over the connection.
struct Session {
    QString id;
    link::SessionKeys keys;
    quint64 counter = 0;
};

std::optional<Session> handshake(Connection &connection, const QString &node) {
    link::ClientHandshake client(link::passwordSecret(codeOf(kPassword)), node,
                                 QStringLiteral("http://") + QString::fromLatin1(connection.host()), {});
    const auto hello = connection.post("/link/hello", "application/json", client.helloBody());
    if (!hello || hello->status != 200)
        return std::nullopt;
    const std::optional<QByteArray> confirmBody = client.confirmBody(hello->body);
    if (!confirmBody)
        return std::nullopt;
    const auto confirm = connection.post("/link/confirm", "application/json", *confirmBody);
    if (!confirm || confirm->status != 200 || !client.verify(confirm->body))
        return std::nullopt;
    return Session{client.session(), client.keys(), 0};
}

// A real server in this process with its store, on a port the system picks.
struct Served {
    QTemporaryDir dir;
    DataService data{dir.path(), AppConfig{}};
    std::unique_ptr<LinkServer> server;

    Served() {
        LinkServer::Options options;
        options.data = &data;
        options.dataDirectory = dir.path();
        options.cipherIvText = AppConfig{}.cipherIvText();
        server = std::make_unique<LinkServer>(std::move(options));
        QCoro::waitFor(server->start(0, kPassword));
    }
    ~Served() {
        QCoro::waitFor(server->stop());
        QCoro::waitFor(data.closeConnections());
    }
    [[nodiscard]] quint16 port() const { return server->boundPort(); }
};

// One server for every benchmark of the run, so that the two paths meet the same one. Left to
// the end of the process: stopping it needs the event loop, which ends before statics do.
Served &served() {
    static auto *instance = new Served;
    return *instance;
}

// Runs `work` on kClients threads while this thread serves; answers the server thread's CPU
// seconds and whether every client finished its work.
std::pair<double, bool> serveWhile(const std::function<bool()> &work) {
    std::atomic<int> running{kClients};
    std::atomic<bool> failed{false};
    std::vector<std::thread> clients;
    const double cpuBefore = threadCpuSeconds();
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&] {
            if (!work())
                failed = true;
            --running;
        });
    while (running > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double cpu = threadCpuSeconds() - cpuBefore;
    for (std::thread &client : clients)
        client.join();
    return {cpu, !failed};
}

void report(benchmark::State &state, double serverCpu, qint64 requests) {
    state.counters["req/s"] = benchmark::Counter(double(requests), benchmark::Counter::kIsRate);
    state.counters["server_cpu_us"] = serverCpu * 1e6 / double(requests);
}

void handshakeServerSide(benchmark::State &state) {
    const QByteArray prs = link::passwordSecret(codeOf(kPassword));
    const QByteArray ci = link::channelId("k3n8d", "http://192.168.1.20:7790", {});
    const QByteArray sid = link::randomBytes(link::kSidSize);
    const link::CpaceShare client = *link::cpaceStart(prs, ci, sid);
    for (auto _ : state) {
        const std::optional<link::CpaceShare> own = link::cpaceStart(prs, ci, sid);
        const std::optional<QByteArray> isk = link::cpaceFinish(*own, false, client.share, sid);
        const link::SessionKeys keys = link::SessionKeys::derive(*isk, sid);
        benchmark::DoNotOptimize(link::equalInConstantTime(keys.clientTag(sid), keys.clientTag(sid)));
        benchmark::DoNotOptimize(keys.serverTag(sid));
    }
}
BENCHMARK(handshakeServerSide)->Unit(benchmark::kMicrosecond);

void handshakeOverHttp(benchmark::State &state) {
    Served &server = served();
    const QString node = server.server->nodeId();
    constexpr int kHandshakes = 100;
    double cpu = 0;
    for (auto _ : state) {
        const auto [seconds, ok] = serveWhile([&] {
            Connection connection(server.port());
            for (int i = 0; i < kHandshakes; ++i)
                if (!handshake(connection, node))
                    return false;
            return true;
        });
        if (!ok)
            state.SkipWithError("a handshake failed");
        cpu += seconds;
    }
    report(state, cpu, qint64(state.iterations()) * kClients * kHandshakes);
}
BENCHMARK(handshakeOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The `stat` call as older peers send it: the code in a header, the body under the address's key.
void statPlain(benchmark::State &state) {
    Served &server = served();
    const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(server.port());
    const QByteArray body = WireCipher(QString::fromLatin1(origin), AppConfig{}).encryptBytes("null");
    const QByteArray code = "auth_code: " + codeOf(kPassword) + "\r\n";
    double cpu = 0;
    for (auto _ : state) {
        const auto [seconds, ok] = serveWhile([&] {
            Connection connection(server.port());
            for (int i = 0; i < kCallsPerClient; ++i) {
                const auto answer = connection.post("/api/bench/plenk/stat", "text/plain; charset=utf-8", body, code);
                if (!answer || answer->status != 200 || answer->body.isEmpty())
                    return false;
            }
            return true;
        });
        if (!ok)
            state.SkipWithError("a plain call failed");
        cpu += seconds;
    }
    report(state, cpu, qint64(state.iterations()) * kClients * kCallsPerClient);
}
BENCHMARK(statPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same call sealed in a session of each client, every answer opened.
void statSealed(benchmark::State &state) {
    Served &server = served();
    const QString node = server.server->nodeId();
    const link::CallHead head{QStringLiteral("POST"), QStringLiteral("/api/bench/plenk/stat"),
                              QStringLiteral("application/json")};
    double cpu = 0;
    for (auto _ : state) {
        const auto [seconds, ok] = serveWhile([&] {
            Connection connection(server.port());
            std::optional<Session> session = handshake(connection, node);
            if (!session)
                return false;
            const QByteArray target = "/link/call?session=" + session->id.toLatin1();
            for (int i = 0; i < kCallsPerClient; ++i) {
                const quint64 n = ++session->counter;
                const auto answer = connection.post(target, "application/octet-stream",
                                                    link::sealCall(session->keys, session->id, n, head, "null"));
                if (!answer || answer->status != 200)
                    return false;
                link::AnswerReader reader(session->keys, session->id, n);
                if (!reader.push(answer->body) || !reader.finished() || reader.head()->status != 200 ||
                    reader.takeBody().isEmpty())
                    return false;
            }
            return true;
        });
        if (!ok)
            state.SkipWithError("a sealed call failed");
        cpu += seconds;
    }
    report(state, cpu, qint64(state.iterations()) * kClients * kCallsPerClient);
}
BENCHMARK(statSealed)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    // The event loop plenk-server runs on (see server/main.cpp).
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // The request log line of every call is the console's cost, not the server's.
    QLoggingCategory::setFilterRules(QStringLiteral("plenk.*.info=false"));
    return plenk::bench::run(argc, argv);
}
