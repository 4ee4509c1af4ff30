// An iCalendar file from another program read against stored data (task_calendar::planImport,
// what `plenk-server --import` and the import dialog run).
//
// Input: the file's bytes as they are.
//
// The import is refused with an ImportError or decided whole: every task of the plan has an
// id, its parent is a task of the plan saved before it or a stored task, no chain of parents
// comes back to itself, every category it names exists or is new in the plan, and the counts
// add up. Writing the plan's tasks out and reading them back changes nothing.
#include "data/task_calendar.h"
#include "fuzz_support.h"

#include <QHash>
#include <QSet>

using namespace plenk;

namespace {

const std::vector<Category> &storedCategories() {
    static const std::vector<Category> categories = [] {
        Category work = Category::make(QStringLiteral("工作"), 4294198070);
        work.id = QStringLiteral("work");
        return std::vector<Category>{work};
    }();
    return categories;
}

const std::vector<Task> &storedTasks() {
    static const std::vector<Task> tasks = [] {
        Task task = Task::make(QStringLiteral("已有"));
        task.id = QStringLiteral("a");
        task.updatedAt = Timestamp::fromLocal(QDateTime(QDate(2026, 1, 1), QTime(0, 0)));
        return std::vector<Task>{task};
    }();
    return tasks;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray file = fuzz::bytesOf(data, size).toByteArray();
    task_calendar::ImportPlan plan;
    try {
        plan = task_calendar::planImport(file, storedTasks(), storedCategories());
    } catch (const task_calendar::ImportError &) {
        return 0;
    }
    fuzz::require(plan.addedTasks + plan.updatedTasks == int(plan.tasks.size()), "the counts add up");
    QSet<QString> categories{QStringLiteral("0"), QStringLiteral("work")};
    for (const Category &category : plan.newCategories)
        categories.insert(category.id);
    QHash<QString, const Task *> planned;
    for (const Task &task : plan.tasks) {
        fuzz::require(!task.id.isEmpty(), "every task has an id");
        fuzz::require(categories.contains(task.category), "every category a task names exists");
        if (task.pid)
            fuzz::require(planned.contains(*task.pid) || *task.pid == QLatin1String("a"),
                          "a parent is saved before its children or is stored");
        planned.insert(task.id, &task);
    }
    for (const Task &task : plan.tasks) {
        QSet<QString> chain{task.id};
        for (std::optional<QString> up = task.pid; up && planned.contains(*up); up = planned.value(*up)->pid) {
            fuzz::require(!chain.contains(*up), "no chain of parents comes back to itself");
            chain.insert(*up);
        }
    }
    // What was read, written and read again, is what was read.
    std::vector<Task> stored = storedTasks();
    stored.insert(stored.end(), plan.tasks.begin(), plan.tasks.end());
    std::vector<Category> known = storedCategories();
    known.insert(known.end(), plan.newCategories.begin(), plan.newCategories.end());
    const task_calendar::ImportPlan again =
        task_calendar::planImport(task_calendar::toICalendar(plan.tasks, plan.newCategories), stored, known);
    fuzz::require(again.tasks.empty() && again.newCategories.empty(), "a written plan read again changes nothing");
    return 0;
}
