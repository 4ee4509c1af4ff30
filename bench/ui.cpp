// What one keystroke costs the main screen in a 10,000-task database: the display list is
// recomputed, turned into rows and taken over by the task list model by difference.
#include "domain/task_queries.h"
#include "ui/task_list_model.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QRandomGenerator>

using namespace plenk;

namespace {

struct Data {
    std::vector<TaskPtr> tasks;
    std::vector<CategoryPtr> categories;
    std::vector<TaskPtr> topLevel;
};

// Trees of ten (a top-level task, three steps, two sub-steps each) across 50 categories, in a
// shuffled list, as bench_domain builds them.
Data makeData(int taskCount) {
    Data data;
    QRandomGenerator random(42);
    for (int i = 0; i < 50; ++i) {
        auto c = std::make_shared<Category>(Category::make(QStringLiteral("c%1").arg(i)));
        c->order = i + 1;
        data.categories.push_back(c);
    }
    const qint64 base = 1700000000000;
    auto stamp = [&] { return Timestamp::fromLocal(QDateTime::fromMSecsSinceEpoch(base + random.bounded(1 << 30))); };
    for (int tree = 0; data.tasks.size() < size_t(taskCount); ++tree) {
        auto top = std::make_shared<Task>(Task::make(QStringLiteral("top %1").arg(tree)));
        top->category = data.categories[random.bounded(50)]->id;
        top->done = random.bounded(10) == 0;
        top->onTop = random.bounded(20) == 0;
        top->content = QStringLiteral("第一行\n第二行");
        top->createdAt = top->updatedAt = stamp();
        data.tasks.push_back(top);
        data.topLevel.push_back(top);
        for (int c = 0; c < 3; ++c) {
            auto child = std::make_shared<Task>(Task::make(QStringLiteral("step")));
            child->pid = top->id;
            child->order = 2 - c;
            child->done = random.bounded(3) == 0;
            child->updatedAt = stamp();
            data.tasks.push_back(child);
            for (int g = 0; g < 2; ++g) {
                auto grandchild = std::make_shared<Task>(Task::make(QStringLiteral("sub")));
                grandchild->pid = child->id;
                grandchild->order = g;
                grandchild->updatedAt = stamp();
                data.tasks.push_back(grandchild);
            }
        }
    }
    for (size_t i = data.tasks.size() - 1; i > 0; --i)
        std::swap(data.tasks[i], data.tasks[random.bounded(quint32(i + 1))]);
    return data;
}

// One edit of a title per iteration, then recompute + rows + difference. With orderType
// "updatedAt" the edited entry also moves to the top of its group.
void keystroke(benchmark::State &state, const QString &orderType) {
    Data data = makeData(int(state.range(0)));
    const auto pane = queries::paneCategories(data.categories);
    const queries::DisplayOptions options{orderType, true};
    TaskRowSource source;
    source.tasks = &data.tasks;
    source.categories = queries::allCategories(data.categories);
    TaskListModel model;
    model.applyRows(TaskListModel::buildRows(queries::displayList(data.tasks, pane, QStringLiteral("-1"), options), source));

    QRandomGenerator random(7);
    qint64 now = 1800000000000;
    for (auto _ : state) {
        const TaskPtr &edited = data.topLevel[random.bounded(quint32(data.topLevel.size()))];
        edited->title += QLatin1Char('x');
        edited->updatedAt = Timestamp::fromLocal(QDateTime::fromMSecsSinceEpoch(now += 1000));
        const auto entries = queries::displayList(data.tasks, pane, QStringLiteral("-1"), options);
        model.applyRows(TaskListModel::buildRows(entries, source));
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.counters["rows"] = model.rowCount();
}

void BM_KeystrokeCreatedOrder(benchmark::State &state) { keystroke(state, QStringLiteral("createdAt")); }
void BM_KeystrokeUpdatedOrder(benchmark::State &state) { keystroke(state, QStringLiteral("updatedAt")); }

// The difference alone: the same 10,000-task rows with one row moved from the end to the top.
void BM_DiffOneMove(benchmark::State &state) {
    Data data = makeData(int(state.range(0)));
    const auto pane = queries::paneCategories(data.categories);
    TaskRowSource source;
    source.tasks = &data.tasks;
    source.categories = queries::allCategories(data.categories);
    const std::vector<TaskRow> rows =
        TaskListModel::buildRows(queries::displayList(data.tasks, pane, QStringLiteral("-1"), {}), source);
    std::vector<TaskRow> moved = rows;
    std::rotate(moved.begin(), moved.end() - 1, moved.end());
    TaskListModel model;
    model.applyRows(rows);
    bool flip = false;
    for (auto _ : state) {
        model.applyRows((flip = !flip) ? moved : rows);
        benchmark::DoNotOptimize(model.rowCount());
    }
}

} // namespace

BENCHMARK(BM_KeystrokeCreatedOrder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeUpdatedOrder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffOneMove)->Arg(10000)->Unit(benchmark::kMillisecond);

// The model's midnight timer needs an application object.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
