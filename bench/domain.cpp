// The task list recompute: display list and pane counts over 10,000 and 100,000 tasks in trees
// three levels deep across 50 categories.
#include "domain/task_queries.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

using namespace plenk;

namespace {

struct Data {
    std::vector<TaskPtr> tasks;
    std::vector<CategoryPtr> categories;
};

Data makeData(int taskCount) {
    Data data;
    QRandomGenerator random(42);
    for (int i = 0; i < 50; ++i) {
        auto c = std::make_shared<Category>(Category::make(QStringLiteral("c%1").arg(i)));
        c->order = i + 1;
        data.categories.push_back(c);
    }
    const qint64 base = 1700000000000;
    // One top-level task, three children, and two grandchildren under each child: 10 per tree.
    for (int tree = 0; data.tasks.size() < size_t(taskCount); ++tree) {
        auto top = std::make_shared<Task>(Task::make(QStringLiteral("top %1").arg(tree)));
        top->category = data.categories[random.bounded(50)]->id;
        top->done = random.bounded(10) == 0;
        top->onTop = random.bounded(20) == 0;
        top->createdAt = top->updatedAt = Timestamp::fromLocal(QDateTime::fromMSecsSinceEpoch(base + random.bounded(1 << 30)));
        data.tasks.push_back(top);
        for (int c = 0; c < 3; ++c) {
            auto child = std::make_shared<Task>(Task::make(QStringLiteral("step")));
            child->pid = top->id;
            child->order = 2 - c;
            child->done = random.bounded(3) == 0;
            child->updatedAt = Timestamp::fromLocal(QDateTime::fromMSecsSinceEpoch(base + random.bounded(1 << 30)));
            data.tasks.push_back(child);
            for (int g = 0; g < 2; ++g) {
                auto grandchild = std::make_shared<Task>(Task::make(QStringLiteral("sub")));
                grandchild->pid = child->id;
                grandchild->order = g;
                data.tasks.push_back(grandchild);
            }
        }
    }
    // Children stored after their parents would be too kind: shuffle the list.
    for (size_t i = data.tasks.size() - 1; i > 0; --i)
        std::swap(data.tasks[i], data.tasks[random.bounded(quint32(i + 1))]);
    return data;
}

void displayList(benchmark::State &state, const QString &orderType, bool groupView) {
    const Data data = makeData(int(state.range(0)));
    const auto pane = queries::paneCategories(data.categories);
    for (auto _ : state) {
        auto entries = queries::displayList(data.tasks, pane, QStringLiteral("-1"), {orderType, groupView});
        benchmark::DoNotOptimize(entries);
    }
}

void BM_DisplayListCreatedGrouped(benchmark::State &state) { displayList(state, QStringLiteral("createdAt"), true); }
void BM_DisplayListUpdatedFlat(benchmark::State &state) { displayList(state, QStringLiteral("updatedAt"), false); }

void BM_PaneCounts(benchmark::State &state) {
    const Data data = makeData(int(state.range(0)));
    for (auto _ : state) {
        const auto pane = queries::paneCategories(data.categories);
        auto counts = queries::categoryCounts(data.tasks, pane);
        benchmark::DoNotOptimize(counts);
    }
}

} // namespace

BENCHMARK(BM_DisplayListCreatedGrouped)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayListUpdatedFlat)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaneCounts)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
