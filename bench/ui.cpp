// What one keystroke costs the screens in a 10,000-task database:
// - on the main screen: the display list is recomputed, turned into rows and taken over by the
//   task list model by difference;
// - in a task page's content field: the record is changed and its delayed save scheduled, then
//   the turn of the event loop that follows recomputes the page and the list beside it.
#include "domain/data_hub.h"
#include "domain/task_queries.h"
#include "ui/home_view_model.h"
#include "ui/task_detail_model.h"
#include "ui/task_list_model.h"

#include "support/process.h"
#include "support/run.h"
#include "support/synthetic_data.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

using namespace plenk;

namespace {

// One edit of a title per iteration, as the hub sees it (the task's slot of the task table is
// read again), then recompute + rows + difference. With orderType "updatedAt" the edited entry
// also moves to the top of its group.
void keystroke(benchmark::State &state, const QString &orderType) {
    auto data = bench::makeTaskTrees(int(state.range(0)));
    const auto pane = queries::paneCategories(data.categories);
    const queries::DisplayOptions options{orderType, true};
    TaskTable table(data.tasks);
    TaskRowSource source;
    source.table = &table;
    source.categories = queries::allCategories(data.categories);
    TaskListModel model;
    model.showEntries(queries::displaySlots(table, pane, QStringLiteral("-1"), options), source);

    QRandomGenerator random(7);
    qint64 now = 1800000000000;
    for (auto _ : state) {
        const TaskPtr &edited = data.topLevel[random.bounded(quint32(data.topLevel.size()))];
        edited->title += QLatin1Char('x');
        edited->updatedAt = Timestamp::fromLocal(QDateTime::fromMSecsSinceEpoch(now += 1000));
        table.refresh(table.slotOf(edited->id));
        const auto entries = queries::displaySlots(table, pane, QStringLiteral("-1"), options);
        model.showEntries(entries, source);
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.counters["rows"] = model.rowCount();
}

void BM_KeystrokeCreatedOrder(benchmark::State &state) { keystroke(state, QStringLiteral("createdAt")); }
void BM_KeystrokeUpdatedOrder(benchmark::State &state) { keystroke(state, QStringLiteral("updatedAt")); }

// The difference alone: the same 10,000-task rows with one row moved from the end to the top.
void BM_DiffOneMove(benchmark::State &state) {
    auto data = bench::makeTaskTrees(int(state.range(0)));
    const auto pane = queries::paneCategories(data.categories);
    const TaskTable table(data.tasks);
    TaskRowSource source;
    source.table = &table;
    source.categories = queries::allCategories(data.categories);
    const std::vector<TaskRow> rows =
        TaskListModel::buildRows(queries::displaySlots(table, pane, QStringLiteral("-1"), {}), source);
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

// Typing in the content field of a top-level task with sub-tasks, over the task trees stored in
// and read from a temporary data directory.
void BM_ContentKeystroke(benchmark::State &state) {
    bench::Process process;
    const auto data = bench::makeTaskTrees(int(state.range(0)));
    Json tasks = Json::array();
    for (const TaskPtr &task : data.tasks)
        tasks.push_back(task->toJson());
    Json categories = Json::array();
    for (const CategoryPtr &category : data.categories)
        categories.push_back(category->toJson());
    DataService &store = service<DataService>();
    QCoro::waitFor(store.execute(DbAction::PutMany, QStringLiteral("plenk"), QStringLiteral("other"), std::move(tasks)));
    QCoro::waitFor(store.execute(DbAction::PutMany, QStringLiteral("category"), QStringLiteral("other"), std::move(categories)));
    HomeViewModel home(new MainController);
    QCoro::waitFor(home.records().hub().start());
    TaskListModel list;
    list.setHome(&home);
    TaskDetailModel detail;
    detail.setHome(&home);
    const TaskIndex index(home.records().hub().tasks());
    for (const TaskPtr &task : home.records().hub().tasks()) {
        if (task->isTopLevel() && !index.children(task->id).empty()) {
            detail.setTaskId(task->id);
            break;
        }
    }
    QString text = detail.content();
    for (auto _ : state) {
        text += QChar(0x5b57);
        detail.setContent(text);
        list.refresh();
        detail.refresh();
        benchmark::DoNotOptimize(detail.rowCount());
    }
    state.counters["subtasks"] = detail.rowCount();
    state.counters["rows"] = list.rowCount();
    home.records().hub().flushPendingSaves();
}

} // namespace

BENCHMARK(BM_ContentKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeCreatedOrder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeUpdatedOrder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffOneMove)->Arg(10000)->Unit(benchmark::kMillisecond);

// The model's midnight timer needs an application object.
int main(int argc, char **argv) { return plenk::bench::run(argc, argv); }
