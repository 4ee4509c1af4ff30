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
#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>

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

} // namespace

int main(int argc, char **argv) {
    // The event loop plenk-server runs on (see server/main.cpp); QT_NO_GLIB= (empty) measures
    // the GLib loop of the desktop app instead.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    return plenk::bench::run(argc, argv);
}
