// The task list recompute: display list and pane counts over 10,000 and 100,000 tasks in trees
// three levels deep across 50 categories, read from the task table the hub keeps; and what
// reading the whole table again costs (after tasks came or went).
#include "domain/task_queries.h"

#include "support/synthetic_data.h"

#include <benchmark/benchmark.h>


using namespace plenk;

namespace {

void displayList(benchmark::State &state, const QString &orderType, bool groupView) {
    const auto data = bench::makeTaskTrees(int(state.range(0)));
    const auto pane = queries::paneCategories(data.categories);
    const TaskTable table(data.tasks);
    for (auto _ : state) {
        auto entries = queries::displaySlots(table, pane, QStringLiteral("-1"), {orderType, groupView});
        benchmark::DoNotOptimize(entries);
    }
}

void BM_DisplayListCreatedGrouped(benchmark::State &state) { displayList(state, QStringLiteral("createdAt"), true); }
void BM_DisplayListUpdatedFlat(benchmark::State &state) { displayList(state, QStringLiteral("updatedAt"), false); }

void BM_PaneCounts(benchmark::State &state) {
    const auto data = bench::makeTaskTrees(int(state.range(0)));
    const TaskTable table(data.tasks);
    for (auto _ : state) {
        const auto pane = queries::paneCategories(data.categories);
        auto counts = queries::categoryCounts(table, pane);
        benchmark::DoNotOptimize(counts);
    }
}

void BM_TaskTableRebuild(benchmark::State &state) {
    const auto data = bench::makeTaskTrees(int(state.range(0)));
    TaskTable table;
    for (auto _ : state) {
        table.rebuild(data.tasks);
        benchmark::DoNotOptimize(table.size());
    }
}

} // namespace

BENCHMARK(BM_DisplayListCreatedGrouped)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayListUpdatedFlat)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaneCounts)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaskTableRebuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
