// Speed of the record store: the cipher on 600-byte records, load of 10,000 records and
// putMany of 1,000 records, both through DataService::execute (worker thread, SQLite, cipher,
// JSON). Wall-clock time: the work runs on the store worker thread.
#include "core/app_config.h"
#include "domain/data_service.h"
#include "store/json_reader.h"
#include "store/stored_value_cipher.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <memory>

using namespace plenk;

namespace {

// A task as the app writes it, about 600 bytes of JSON.
Json taskRecord(int index) {
    const std::string content =
        "周会纪要：确认下季度目标，整理客户反馈，安排测试环境，补充接口文档，跟进发布计划。"
        "Follow up with the design review and the release checklist before Friday.";
    return Json{{"loaded", true},
                {"pid", nullptr},
                {"id", "t" + std::to_string(index) + "xKq3_Z"},
                {"title", "整理第" + std::to_string(index) + "周的工作报告"},
                {"content", content + content.substr(0, 60)},
                {"attachments", Json::array({"report.pdf"})},
                {"category", "c8Hq2LmZ1a"},
                {"order", index},
                {"onTop", index % 17 == 0},
                {"done", index % 3 == 0},
                {"doneAt", index % 3 == 0 ? Json("2024-05-02T18:04:11.532") : Json(nullptr)},
                {"createdAt", "2024-05-01T09:30:15.123"},
                {"updatedAt", "2024-05-01T09:30:15.123456"},
                {"lazyFields", ""}};
}

Json taskList(int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(taskRecord(i));
    return list;
}

ResultEnvelope run(DataService &service, DbAction action, Json params = nullptr) {
    return QCoro::waitFor(service.execute(action, QStringLiteral("plenk"), QStringLiteral("bench"), std::move(params)));
}

// CPU time of every thread of the process: the work done, whatever else the machine runs.
double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double minimum(const std::vector<double> &values) { return *std::min_element(values.begin(), values.end()); }
double maximum(const std::vector<double> &values) { return *std::max_element(values.begin(), values.end()); }

void withRange(benchmark::internal::Benchmark *benchmark) {
    benchmark->ComputeStatistics("min", minimum)->ComputeStatistics("max", maximum);
}

void encryptRecord(benchmark::State &state) {
    const StoredValueCipher cipher{AppConfig{}};
    const std::string json = taskRecord(1).dump();
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.encrypt(QByteArrayView(json.data(), static_cast<qsizetype>(json.size()))));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
    state.counters["record_bytes"] = static_cast<double>(json.size());
}
BENCHMARK(encryptRecord)->Apply(withRange);

void decryptRecord(benchmark::State &state) {
    const StoredValueCipher cipher{AppConfig{}};
    const std::string json = taskRecord(1).dump();
    const QByteArray stored = cipher.encrypt(QByteArrayView(json.data(), static_cast<qsizetype>(json.size())));
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.decrypt(QByteArrayView(stored)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(decryptRecord)->Apply(withRange);

// The JSON share of a load, for comparison with the cipher.
void parseRecord(benchmark::State &state) {
    const std::string json = taskRecord(1).dump();
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(json.begin(), json.end()));
}
BENCHMARK(parseRecord)->Apply(withRange);

void readRecord(benchmark::State &state) {
    const std::string json = taskRecord(1).dump();
    for (auto _ : state)
        benchmark::DoNotOptimize(readJson(json));
}
BENCHMARK(readRecord)->Apply(withRange);

void loadTenThousand(benchmark::State &state) {
    QTemporaryDir dir;
    DataService service(dir.path(), AppConfig{});
    if (!run(service, DbAction::PutMany, taskList(10000)).success) {
        state.SkipWithError("seeding failed");
        return;
    }
    const double cpuStart = processCpuMs();
    for (auto _ : state) {
        ResultEnvelope envelope = run(service, DbAction::Load);
        if (!envelope.success || envelope.data.size() != 10000)
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(envelope);
    }
    state.counters["all_threads_cpu_ms"] = (processCpuMs() - cpuStart) / static_cast<double>(state.iterations());
}
BENCHMARK(loadTenThousand)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(withRange);

void putManyThousand(benchmark::State &state) {
    QTemporaryDir dir;
    DataService service(dir.path(), AppConfig{});
    const Json records = taskList(1000);
    run(service, DbAction::Load); // opens the database outside the measurement
    const double cpuStart = processCpuMs();
    for (auto _ : state) {
        if (!run(service, DbAction::PutMany, records).success)
            state.SkipWithError("putMany failed");
    }
    state.counters["all_threads_cpu_ms"] = (processCpuMs() - cpuStart) / static_cast<double>(state.iterations());
}
BENCHMARK(putManyThousand)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(withRange);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
