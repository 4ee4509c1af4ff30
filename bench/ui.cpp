// What one keystroke costs the screens in a 10,000-task database:
// - on the main screen: the display list is recomputed, turned into rows and taken over by the
//   task list model by difference;
// - in a task page's content field: the record is changed and its delayed save scheduled, then
//   the turn of the event loop that follows recomputes the page and the list beside it;
// - in the main screen's search field: the matches over every category are found, turned into
//   rows and taken over, and the rows on screen are marked up.
#include "domain/data_hub.h"
#include "domain/data_service.h"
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

#include <memory>
#include <optional>

using namespace plenk;

namespace {

// Writes the trees' tasks and categories to the store of the process, as another device would.
void storeTaskTrees(const bench::TaskTrees &data) {
    Json tasks = Json::array();
    for (const TaskPtr &task : data.tasks)
        tasks.push_back(task->toJson());
    Json categories = Json::array();
    for (const CategoryPtr &category : data.categories)
        categories.push_back(category->toJson());
    DataService &store = service<DataService>();
    QCoro::waitFor(store.execute(DbAction::PutMany, QStringLiteral("plenk"), QStringLiteral("other"), std::move(tasks)));
    QCoro::waitFor(store.execute(DbAction::PutMany, QStringLiteral("category"), QStringLiteral("other"), std::move(categories)));
}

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
    storeTaskTrees(data);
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

// --- One user action after another in a desktop session over the task trees: the records
// stored in a temporary data directory and read by a real hub, the main list ("全部待办",
// or the search's matches) and a task page attached to the home view-model. Each iteration
// is the work on the interface thread from the action to the rows ready to draw: the action's
// synchronous part (memory first; the write goes on in the background) and the recompute of
// the models that show it. What brings the data back (an undo, the writes settling) runs with
// the clock stopped. One session per size, shared by every action.

struct Desk {
    explicit Desk(int count) : data(bench::makeTaskTrees(count)) {
        storeTaskTrees(data);
        // As the home view starts: the hub, and the records' notices that the models follow.
        QCoro::waitFor(home->records().initialize());
        list.setHome(home.get());
        found.setSearchResults(true);
        found.setHome(home.get());
        page.setHome(home.get());
        list.refresh();
    }
    ~Desk() {
        settle();
        list.setHome(nullptr);
        found.setHome(nullptr);
        page.setHome(nullptr);
    }
    Desk(const Desk &) = delete;
    Desk &operator=(const Desk &) = delete;

    MainController &records() { return home->records(); }
    DataHub &hub() { return home->records().hub(); }
    // A top-level task of the trees with its three steps, the same one for a given number.
    TaskPtr tree(int number) { return hub().findTask(data.topLevel[size_t(number) % data.topLevel.size()]->id); }
    // Every write sent and answered, every event of it handled, the lists drawn again.
    void settle() {
        QCoro::waitFor(hub().writePending());
        QCoreApplication::processEvents();
        list.refresh();
        found.refresh();
        page.refresh();
    }
    // The recomputes the action asked for (each model's queued refresh), as the next turn of
    // the event loop runs them before the frame is drawn.
    void draw() {
        for (QObject *model : {static_cast<QObject *>(&list), static_cast<QObject *>(&found), static_cast<QObject *>(&page)})
            QCoreApplication::sendPostedEvents(model, QEvent::MetaCall);
        benchmark::DoNotOptimize(list.rowCount());
    }

    bench::Process process;
    bench::TaskTrees data;
    std::unique_ptr<HomeViewModel> home = std::make_unique<HomeViewModel>(new MainController);
    TaskListModel list;
    TaskListModel found;
    TaskDetailModel page;
    int commits = 0;
};

std::unique_ptr<Desk> &deskSlot() {
    static std::unique_ptr<Desk> desk;
    return desk;
}

Desk &desk(int count) {
    std::unique_ptr<Desk> &slot = deskSlot();
    if (!slot || int(slot->data.tasks.size()) != count) {
        slot.reset();
        slot = std::make_unique<Desk>(count);
    }
    return *slot;
}

// Runs `action` (timed), `written` with the clock stopped (the wait for the store, for an
// action whose lists change once its write is answered), the recomputes (timed), then `after`
// with the clock stopped, then settles the writes.
template <typename Action, typename Written, typename After>
void act(benchmark::State &state, Desk &d, Action &&action, Written &&written, After &&after) {
    int i = 0;
    for (auto _ : state) {
        action(i);
        state.PauseTiming();
        written(i);
        state.ResumeTiming();
        d.draw();
        state.PauseTiming();
        after(i);
        d.settle();
        ++i;
        state.ResumeTiming();
    }
    state.counters["tasks"] = double(d.hub().tasks().size());
    state.counters["rows"] = d.list.rowCount();
}
template <typename Action, typename After> void act(benchmark::State &state, Desk &d, Action &&action, After &&after) {
    act(state, d, std::forward<Action>(action), [](int) {}, std::forward<After>(after));
}
template <typename Action> void act(benchmark::State &state, Desk &d, Action &&action) {
    act(state, d, std::forward<Action>(action), [](int) {}, [](int) {});
}

void BM_AddTask(benchmark::State &state) {
    Desk &d = desk(int(state.range(0)));
    act(state, d, [&](int i) { d.home->addTaskTitled(QStringLiteral("新任务 %1").arg(i)); });
}

void BM_AddSubTask(benchmark::State &state) {
    Desk &d = desk(int(state.range(0)));
    d.page.setTaskId(d.tree(1)->id);
    d.page.refresh();
    QString added;
    act(state, d, [&](int i) {
        d.page.addSubtask(QStringLiteral("新步骤 %1").arg(i));
    }, [&](int) {
        // The page keeps its three steps: the one added goes again.
        const std::vector<TaskPtr> children = d.records().subTasksOf(d.tree(1)->id);
        QCoro::waitFor(d.hub().remove(children.back()));
    });
}

void BM_Complete(benchmark::State &state) {
    Desk &d = desk(int(state.range(0)));
    act(state, d, [&](int i) { d.records().toggleDoneById(d.tree(i / 2)->id); });
}

void BM_Pin(benchmark::State &state) {
    Desk &d = desk(int(state.range(0)));
    act(state, d, [&](int i) { d.records().togglePinnedById(d.tree(i / 2)->id); });
}

// A step of a tree with its two sub-steps is three tasks; a sub-step alone is one.
TaskPtr leafOf(Desk &d, int number) {
    for (const TaskPtr &step : d.records().subTasksOf(d.tree(number)->id)) {
        const std::vector<TaskPtr> below = d.records().subTasksOf(step->id);
        if (!below.empty())
            return below.front();
    }
    return nullptr;
}

void BM_DeleteOne(benchmark::State &state) {
    Desk &d = desk(int(state.range(0)));
    std::optional<QCoro::Task<>> deleting;
    TaskPtr next = leafOf(d, 0);
    act(state, d, [&](int) {
        deleting.emplace(d.records().deleteTask(next));
    }, [&](int) { QCoro::waitFor(std::move(*deleting)); }, [&](int i) {
        QCoro::waitFor(d.records().undoLatest());
        next = leafOf(d, i + 1);
    });
}

void BM_DeleteSubTree(benchmark::State &state) {
    Desk &d = desk(int(state.range(0)));
    std::optional<QCoro::Task<>> deleting;
    act(state, d, [&](int i) {
        deleting.emplace(d.records().deleteTask(d.tree(i)));
    }, [&](int) { QCoro::waitFor(std::move(*deleting)); }, [&](int) {
        QCoro::waitFor(d.records().undoLatest());
    });
    state.counters["deleted"] = 10;
}

void BM_UndoDelete(benchmark::State &state) {
    Desk &d = desk(int(state.range(0)));
    QCoro::waitFor(d.records().deleteTask(d.tree(0)));
    d.settle();
    std::optional<QCoro::Task<int>> undoing;
    act(state, d, [&](int) {
        undoing.emplace(d.records().undoLatest());
    }, [&](int) { QCoro::waitFor(std::move(*undoing)); }, [&](int i) {
        QCoro::waitFor(d.records().deleteTask(d.tree(i + 1)));
    });
    d.settle();
    QCoro::waitFor(d.records().undoLatest());
}

void BM_MoveToCategory(benchmark::State &state) {
    Desk &d = desk(int(state.range(0)));
    act(state, d, [&](int i) {
        d.records().setCategoryById(d.tree(i)->id, d.data.categories[size_t(i) % d.data.categories.size()]->id);
    });
}

void BM_BatchMove100(benchmark::State &state) {
    Desk &d = desk(int(state.range(0)));
    std::optional<QCoro::Task<>> moving;
    auto select = [&](int i) {
        QStringList ids;
        for (int k = 0; k < 100; ++k)
            ids.push_back(d.tree(i * 100 + k)->id);
        d.home->setSelectionMode(true);
        d.home->setSelectedTaskIds(ids);
        d.draw();
    };
    select(0);
    act(state, d, [&](int i) {
        moving.emplace(d.home->moveSelected(d.data.categories[size_t(i) % d.data.categories.size()]->id));
    }, [&](int) { QCoro::waitFor(std::move(*moving)); }, [&](int i) {
        select(i + 1);
    });
    d.home->setSelectionMode(false);
}

void BM_SwitchCategory(benchmark::State &state) {
    Desk &d = desk(int(state.range(0)));
    act(state, d, [&](int i) {
        d.home->selectCategoryById(i % 2 ? AllCategoryId : d.data.categories[size_t(i / 2) % d.data.categories.size()]->id);
    });
    d.home->selectCategoryById(AllCategoryId);
}

void BM_OpenTaskPage(benchmark::State &state) {
    Desk &d = desk(int(state.range(0)));
    act(state, d, [&](int i) { d.page.setTaskId(d.tree(i)->id); });
}

void BM_TypeTitle(benchmark::State &state) {
    Desk &d = desk(int(state.range(0)));
    d.page.setTaskId(d.tree(2)->id);
    d.page.refresh();
    QString title = d.tree(2)->title;
    act(state, d, [&](int) {
        title += QChar(0x5b57);
        d.page.setTitle(title);
    });
}

// Typing in the search field: "top 12" matches a few trees, "s" nearly every step and sub-step.
void search(benchmark::State &state, const QString &typed) {
    Desk &d = desk(int(state.range(0)));
    d.home->setSearchOpen(true);
    QCoreApplication::processEvents(); // the texts are folded as the field opens
    act(state, d, [&](int i) {
        // Typed one character after the other, then from the start again.
        d.home->setSearchText(typed.left(i % typed.size() + 1));
    }, [&](int) { state.counters["matched rows"] = d.found.rowCount(); });
    d.home->setSearchOpen(false);
    d.settle();
}
void BM_SearchFewMatches(benchmark::State &state) { search(state, QStringLiteral("top 12")); }
void BM_SearchMostMatches(benchmark::State &state) { search(state, QStringLiteral("s")); }

// Another device's change of one task and of 100, as its commit arrives on the live channel.
void foreignCommit(benchmark::State &state, int changed) {
    Desk &d = desk(int(state.range(0)));
    auto prepare = [&](int i) {
        Json params = Json::array();
        for (int k = 0; k < changed; ++k) {
            Json map = d.tree(i * changed + k)->toJson();
            map["title"] = "别处改过的标题 " + std::to_string(i);
            params.push_back(std::move(map));
        }
        return CommitMessage{QStringLiteral("other-%1").arg(++d.commits), d.hub().lastCommitId(), QStringLiteral("other"),
                             QStringLiteral("plenk"), QStringLiteral("putMany"), std::move(params)};
    };
    CommitMessage next = prepare(0);
    act(state, d, [&](int) { QCoro::waitFor(d.hub().apply(std::move(next))); },
        [&](int i) { next = prepare(i + 1); });
}
void BM_ForeignCommitOne(benchmark::State &state) { foreignCommit(state, 1); }
void BM_ForeignCommitHundred(benchmark::State &state) { foreignCommit(state, 100); }

// The actions, run for one size after the other (the session of a size is made once).
void registerActions() {
    const std::pair<const char *, void (*)(benchmark::State &)> actions[] = {
        {"Action/AddTask", BM_AddTask},
        {"Action/AddSubTask", BM_AddSubTask},
        {"Action/Complete", BM_Complete},
        {"Action/Pin", BM_Pin},
        {"Action/DeleteOne", BM_DeleteOne},
        {"Action/DeleteSubTree", BM_DeleteSubTree},
        {"Action/UndoDelete", BM_UndoDelete},
        {"Action/MoveToCategory", BM_MoveToCategory},
        {"Action/BatchMove100", BM_BatchMove100},
        {"Action/SwitchCategory", BM_SwitchCategory},
        {"Action/OpenTaskPage", BM_OpenTaskPage},
        {"Action/TypeTitle", BM_TypeTitle},
        {"Action/SearchFewMatches", BM_SearchFewMatches},
        {"Action/SearchMostMatches", BM_SearchMostMatches},
        {"Action/ForeignCommitOne", BM_ForeignCommitOne},
        {"Action/ForeignCommitHundred", BM_ForeignCommitHundred},
    };
    for (const int size : {10000, 100000}) {
        for (const auto &[name, function] : actions) {
            // Every iteration settles its writes with the clock stopped: a fixed count keeps
            // the run short.
            benchmark::RegisterBenchmark(name, function)
                ->Arg(size)
                ->Iterations(size > 10000 ? 10 : 30)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace

BENCHMARK(BM_SearchKeystroke)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFirstKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContentKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeCreatedOrder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeUpdatedOrder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffOneMove)->Arg(10000)->Unit(benchmark::kMillisecond);

// The model's midnight timer needs an application object; the shared session goes before it.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerActions();
    benchmark::RunSpecifiedBenchmarks();
    deskSlot().reset();
    benchmark::Shutdown();
    return 0;
}
