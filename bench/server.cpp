// Speed of the cross-device server inside the process, on the event loop plenk-server runs:
// the request parser, and the time for one commit to reach 100 and 1,000 live-channel clients
// (clients on their own thread, so the server's event thread does only the server's work).
// Request throughput and latency over real connections are measured with wrk by
// bench/server_load.sh.
#include "core/app_config.h"
#include "domain/data_service.h"
#include "server/http/request_parser.h"
#include "server/link_server.h"

#include "support/run.h"
#include "support/synthetic_data.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace plenk;
using Clock = std::chrono::steady_clock;

namespace {

// An API call as the desktop client sends it.
const QByteArray kRequest = "POST /api/k3n8d/plenk/put HTTP/1.1\r\n"
                            "Host: 192.168.1.20:7790\r\n"
                            "auth_code: 5ebe2294ecd0e0f08eab7690d2a6ee69\r\n"
                            "Content-Type: text/plain; charset=utf-8\r\n"
                            "Accept-Encoding: gzip, deflate\r\n"
                            "Connection: Keep-Alive\r\n"
                            "Content-Length: 812\r\n\r\n" +
                            QByteArray(812, 'Q');

void parseApiRequest(benchmark::State &state) {
    for (auto _ : state) {
        ParseResult result = parseRequest(kRequest);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kRequest.size());
}
BENCHMARK(parseApiRequest)->Apply(bench::withRange);

// Live-channel clients on a thread of their own; records when the last of them got a commit.
class Audience final : public QObject {
public:
    std::atomic<int> received{0};
    std::atomic<int> open{0};
    std::atomic<Clock::rep> lastArrival{0};
    int expected = 0;

    void connectAll(const QUrl &url, int count) {
        expected = count;
        for (int i = 0; i < count; ++i) {
            auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
            connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
                if (text == QLatin1String("PONG")) {
                    ++open;
                    return;
                }
                if (++received == expected)
                    lastArrival = Clock::now().time_since_epoch().count();
            });
            socket->open(url);
        }
    }
};

void commitFanOut(benchmark::State &state) {
    const int clients = int(state.range(0));
    QTemporaryDir dir;
    DataService data(dir.path(), AppConfig{});
    LinkServer::Options options;
    options.data = &data;
    options.cipherIvText = AppConfig{}.cipherIvText();
    // Every client comes from 127.0.0.1; in use they come from many addresses.
    options.limits.maxConnectionsPerAddress = std::max(options.limits.maxConnectionsPerAddress, clients + 1);
    LinkServer server(options);
    QCoro::waitFor(server.start(0, QStringLiteral("bench")));

    QThread thread;
    auto *audience = new Audience;
    audience->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, audience, &QObject::deleteLater);
    thread.start();
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws?auth_code=%2")
                       .arg(server.boundPort())
                       .arg(authCodeOf(QStringLiteral("bench"))));
    QMetaObject::invokeMethod(audience, [audience, url, clients] { audience->connectAll(url, clients); });
    while (audience->open < clients)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    int index = 0;
    for (auto _ : state) {
        audience->received = 0;
        audience->lastArrival = 0;
        const Json task{{"id", "t" + std::to_string(index++)},
                        {"title", "整理本周的工作报告"},
                        {"createdAt", "2024-05-01T09:30:15.123"},
                        {"updatedAt", "2024-05-01T09:30:15.123"}};
        const auto start = Clock::now();
        QCoro::waitFor(data.execute(DbAction::Put, QStringLiteral("plenk"), QStringLiteral("bench"), task));
        // The arrival is stored after the count reaches the last client: wait for the stamp.
        while (audience->lastArrival == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const auto arrival = Clock::time_point(Clock::duration(audience->lastArrival.load()));
        state.SetIterationTime(std::chrono::duration<double>(arrival - start).count());
    }
    state.counters["clients"] = clients;
    thread.quit();
    thread.wait();
    QCoro::waitFor(server.stop());
}
BENCHMARK(commitFanOut)->Arg(100)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Apply(bench::withRange);

// Pipelined requests: `count` POST /info in one write on one connection, all answered in order.
// The time per request must not grow with the count: each request used to give the whole
// unparsed rest back to the socket byte by byte (16,000 cost 50 s of CPU). The client runs on
// threads of its own (one writes, one reads), so the process CPU is the server's and the
// client's; the rows differ only in the count.
void pipelinedInfo(benchmark::State &state) {
    const int count = int(state.range(0));
    QTemporaryDir dir;
    DataService data(dir.path(), AppConfig{});
    LinkServer::Options options;
    options.data = &data;
    options.cipherIvText = AppConfig{}.cipherIvText();
    LinkServer server(options);
    QCoro::waitFor(server.start(0, QStringLiteral("bench")));
    const quint16 port = server.boundPort();
    const QByteArray request = "POST /info HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
    const QByteArray all = request.repeated(count);
    const QByteArray answerEnd = "plenk 1.0";

    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::atomic<int> answered{0};
        std::thread client([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                std::abort();
            std::thread writer([&] {
                for (qsizetype sent = 0; sent < all.size();) {
                    const ssize_t n = ::send(fd, all.constData() + sent, size_t(all.size() - sent), MSG_NOSIGNAL);
                    if (n <= 0)
                        return;
                    sent += n;
                }
            });
            QByteArray tail;
            char buffer[65536];
            int seen = 0;
            while (seen < count) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                tail += QByteArrayView(buffer, n);
                qsizetype from = 0;
                for (qsizetype at; (at = tail.indexOf(answerEnd, from)) >= 0; from = at + answerEnd.size())
                    ++seen;
                tail.remove(0, std::max<qsizetype>(from, tail.size() - answerEnd.size()));
            }
            writer.join();
            ::close(fd);
            answered = seen;
            done = true;
        });
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        client.join();
        if (answered != count)
            state.SkipWithError("not every pipelined request was answered");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * all.size());
    state.counters["requests"] = count;
    // Seconds of the run per request (the column shows it in the unit Google Benchmark picks).
    state.counters["per_request"] =
        benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    QCoro::waitFor(server.stop());
}
BENCHMARK(pipelinedInfo)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    // The event loop plenk-server runs on (see server/main.cpp); QT_NO_GLIB= (empty) measures
    // the GLib loop of the desktop app instead.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // The request log line of every API call is the console's cost, not the server's.
    QLoggingCategory::setFilterRules(QStringLiteral("plenk.*.info=false"));
    return plenk::bench::run(argc, argv);
}
