// What one keystroke costs the screens in a 10,000-task database:
// - on the main screen: the display list is recomputed, turned into rows and taken over by the
//   task list model by difference;
// - in a task page's content field: the record is changed and its delayed save scheduled, then
//   the turn of the event loop that follows recomputes the page and the list beside it;
// - in the main screen's search field: the matches over every category are found, turned into
//   rows and taken over, and the rows on screen are marked up.
#include "domain/data_hub.h"
#include "domain/task_queries.h"
#include "domain/task_search.h"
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

// Task trees whose tasks say something: every task a title and a few lines of content in
// Chinese and English, a few of them about the quarterly report.
bench::TaskTrees wordyTrees(int count) {
    auto data = bench::makeTaskTrees(count);
    const QStringList titles{QStringLiteral("整理客户反馈"), QStringLiteral("Follow up with design"),
                             QStringLiteral("安排测试环境"), QStringLiteral("补充接口文档"),
                             QStringLiteral("Review the release checklist"), QStringLiteral("跟进发布计划")};
    for (size_t i = 0; i < data.tasks.size(); ++i) {
        Task &task = *data.tasks[i];
        task.title = titles[qsizetype(i % size_t(titles.size()))] + QStringLiteral(" %1").arg(i);
        task.content = QStringLiteral("周会纪要：确认下季度目标，安排人手。\nCheck the numbers with the team before Friday.\n"
                                      "第三行备注 %1")
                           .arg(i);
        if (i % 97 == 0)
            task.content += QStringLiteral("\n季度报告 quarterly report");
    }
    return data;
}

// What a search reads: the wordy trees' task table and the rows' source over it.
struct SearchedTrees {
    explicit SearchedTrees(int count) : data(wordyTrees(count)), table(data.tasks) {
        source.table = &table;
        source.categories = queries::allCategories(data.categories);
    }
    bench::TaskTrees data;
    TaskTable table;
    TaskRowSource source;
};

// Typing "季度 report" into the search field one character at a time (then again from the
// start): each iteration is one keystroke's search, rows, difference and the markup of a
// screenful of rows. The folded texts are kept from the keystrokes before, as in the app.
void BM_SearchKeystroke(benchmark::State &state) {
    SearchedTrees trees(int(state.range(0)));
    const TaskTable &table = trees.table;
    TaskRowSource &source = trees.source;
    TaskSearch search;
    TaskListModel model;
    const QString typed = QStringLiteral("季度 report");
    qsizetype length = 0;
    qint64 rows = 0;
    qint64 keystrokes = 0;
    for (auto _ : state) {
        length = length % typed.size() + 1;
        search.setQuery(typed.left(length));
        source.search = &search;
        model.showEntries(search.find(table, {}), source);
        for (int i = 0; i < std::min(20, model.rowCount()); ++i) {
            const TaskRow &row = model.rows()[size_t(i)];
            benchmark::DoNotOptimize(TaskListModel::markup(row.title, search.terms()));
            benchmark::DoNotOptimize(TaskListModel::markup(row.contentLine, search.terms()));
        }
        rows += model.rowCount();
        ++keystrokes;
    }
    state.counters["rows"] = double(rows) / double(std::max<qint64>(keystrokes, 1));
}

// The first keystroke of a search: every task's title and content folded, then one match
// that lists most tasks ("e").
void BM_SearchFirstKeystroke(benchmark::State &state) {
    SearchedTrees trees(int(state.range(0)));
    const TaskTable &table = trees.table;
    TaskRowSource &source = trees.source;
    for (auto _ : state) {
        TaskSearch search;
        TaskListModel model;
        search.setQuery(QStringLiteral("e"));
        source.search = &search;
        model.showEntries(search.find(table, {}), source);
        benchmark::DoNotOptimize(model.rowCount());
        state.counters["rows"] = model.rowCount();
    }
}

} // namespace

BENCHMARK(BM_SearchKeystroke)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFirstKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContentKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeCreatedOrder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeUpdatedOrder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffOneMove)->Arg(10000)->Unit(benchmark::kMillisecond);

// The model's midnight timer needs an application object.
int main(int argc, char **argv) { return plenk::bench::run(argc, argv); }
