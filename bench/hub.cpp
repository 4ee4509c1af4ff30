// Speed of the data hub's bookkeeping and of the request channel, in a process composed as the
// app composes it (a temporary data directory):
// - applyForeignPuts: 100 commits of another client, each a put of a task the hub already holds,
//   applied to a hub with 10,000 tasks (the live-channel path: find the record, merge it);
// - saveBurst: one save of each of 1,000 tasks the hub holds (what a bulk edit of the screens
//   does): the record is found and touched and its delayed write is (re)scheduled;
// - remoteStat: one `stat` action after another against this process's own server on a loopback
//   port, as a remote session sends them (encrypted body and answer, authorised).
#include "core/app_config.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "domain/data_hub.h"
#include "domain/data_service.h"
#include "remote/remote_client.h"
#include "remote/remote_credentials.h"
#include "server/authorisation.h"
#include "server/link_server.h"
#include "shell/composition.h"

#include "support/process.h"
#include "support/run.h"
#include "support/synthetic_data.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace plenk;

namespace {

void applyForeignPuts(benchmark::State &state) {
    bench::Process process;
    DataService &data = service<DataService>();
    QCoro::waitFor(data.execute(DbAction::PutMany, QStringLiteral("plenk"), QStringLiteral("other"),
                                bench::taskRecords(int(state.range(0)))));
    DataHub hub;
    QCoro::waitFor(hub.start());
    QRandomGenerator random(7);
    int sequence = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            const TaskPtr &held = hub.tasks()[random.bounded(quint32(hub.tasks().size()))];
            Json map = held->toJson();
            map["title"] = "改过的标题";
            CommitMessage commit{QStringLiteral("c%1").arg(++sequence), hub.lastCommitId(), QStringLiteral("other"),
                                 QStringLiteral("plenk"), QStringLiteral("put"), std::move(map)};
            QCoro::waitFor(hub.apply(std::move(commit)));
        }
    }
    state.counters["tasks"] = double(hub.tasks().size());
}
BENCHMARK(applyForeignPuts)->Arg(10000)->Unit(benchmark::kMillisecond)->Apply(bench::withRange);

void saveBurst(benchmark::State &state) {
    bench::Process process;
    DataService &data = service<DataService>();
    QCoro::waitFor(data.execute(DbAction::PutMany, QStringLiteral("plenk"), QStringLiteral("other"),
                                bench::taskRecords(int(state.range(0)))));
    auto hub = std::make_unique<DataHub>();
    QCoro::waitFor(hub->start());
    const std::vector<TaskPtr> held = hub->tasks();
    for (auto _ : state) {
        for (const TaskPtr &task : held)
            hub->save(task);
    }
    // No event is processed meanwhile: no delayed write is due; the hub goes with them pending.
    state.counters["pending"] = double(hub->pendingSaveCount());
    hub.reset();
}
BENCHMARK(saveBurst)->Arg(1000)->Unit(benchmark::kMillisecond)->Apply(bench::withRange);

void remoteStat(benchmark::State &state) {
    bench::Process process;
    LinkServer::Options options;
    options.data = &service<DataService>();
    options.dataDirectory = process.path();
    options.cipherIvText = service<AppConfig>().cipherIvText();
    LinkServer server(std::move(options));
    QCoro::waitFor(server.start(0, QStringLiteral("bench")));
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(server.boundPort());
    service<RemoteCredentials>().setAuthCode(authCodeOf(QStringLiteral("bench")));
    RemoteClient &client = service<RemoteClient>();
    for (auto _ : state) {
        const Json stat = QCoro::waitFor(client.actionAt(address, QStringLiteral("category"), DbAction::Stat, nullptr));
        if (!stat.is_object())
            state.SkipWithError("stat failed");
    }
    QCoro::waitFor(server.stop());
}
BENCHMARK(remoteStat)->Unit(benchmark::kMicrosecond)->UseRealTime()->Apply(bench::withRange);

} // namespace

int main(int argc, char **argv) {
    // The server's request log would measure the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("plenk.server.info=false"));
    return plenk::bench::run(argc, argv);
}
