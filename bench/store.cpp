// Speed of the record store: the cipher on 600-byte records, load of 10,000 records and
// putMany of 1,000 records, both through DataService::execute (worker thread, SQLite, cipher,
// JSON). Wall-clock time: the work runs on the store worker thread.
#include "core/app_config.h"
#include "domain/data_service.h"
#include "store/json_reader.h"
#include "store/stored_value_cipher.h"

#include "support/run.h"
#include "support/synthetic_data.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>

using namespace plenk;

namespace {

ResultEnvelope run(DataService &service, DbAction action, Json params = nullptr) {
    return QCoro::waitFor(service.execute(action, QStringLiteral("plenk"), QStringLiteral("bench"), std::move(params)));
}

// CPU time of every thread of the process: the work done, whatever else the machine runs.
double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void encryptRecord(benchmark::State &state) {
    const StoredValueCipher cipher{AppConfig{}};
    const std::string json = bench::taskRecord(1).dump();
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.encrypt(QByteArrayView(json.data(), static_cast<qsizetype>(json.size()))));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
    state.counters["record_bytes"] = static_cast<double>(json.size());
}
BENCHMARK(encryptRecord)->Apply(bench::withRange);

void decryptRecord(benchmark::State &state) {
    const StoredValueCipher cipher{AppConfig{}};
    const std::string json = bench::taskRecord(1).dump();
    const QByteArray stored = cipher.encrypt(QByteArrayView(json.data(), static_cast<qsizetype>(json.size())));
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.decrypt(QByteArrayView(stored)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(decryptRecord)->Apply(bench::withRange);

// The JSON share of a load, for comparison with the cipher.
void parseRecord(benchmark::State &state) {
    const std::string json = bench::taskRecord(1).dump();
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(json.begin(), json.end()));
}
BENCHMARK(parseRecord)->Apply(bench::withRange);

void readRecord(benchmark::State &state) {
    const std::string json = bench::taskRecord(1).dump();
    for (auto _ : state)
        benchmark::DoNotOptimize(readJson(json));
}
BENCHMARK(readRecord)->Apply(bench::withRange);

// A load of all task records: 10,000 (the budget) and 100,000.
void loadTasks(benchmark::State &state) {
    const auto count = size_t(state.range(0));
    QTemporaryDir dir;
    DataService service(dir.path(), AppConfig{});
    if (!run(service, DbAction::PutMany, bench::taskRecords(int(count))).success) {
        state.SkipWithError("seeding failed");
        return;
    }
    const double cpuStart = processCpuMs();
    for (auto _ : state) {
        ResultEnvelope envelope = run(service, DbAction::Load);
        if (!envelope.success || envelope.data.size() != count)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(envelope);
    }
    state.counters["all_threads_cpu_ms"] = (processCpuMs() - cpuStart) / static_cast<double>(state.iterations());
}
BENCHMARK(loadTasks)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(bench::withRange);

void putManyThousand(benchmark::State &state) {
    QTemporaryDir dir;
    DataService service(dir.path(), AppConfig{});
    const Json records = bench::taskRecords(1000);
    run(service, DbAction::Load); // opens the database outside the measurement
    const double cpuStart = processCpuMs();
    for (auto _ : state) {
        if (!run(service, DbAction::PutMany, records).success)
            state.SkipWithError("putMany failed");
    }
    state.counters["all_threads_cpu_ms"] = (processCpuMs() - cpuStart) / static_cast<double>(state.iterations());
}
BENCHMARK(putManyThousand)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(bench::withRange);

} // namespace

int main(int argc, char **argv) { return plenk::bench::run(argc, argv); }
