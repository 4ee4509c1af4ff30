#pragma once

#include "domain/category.h"
#include "domain/task.h"
#include "domain/task_table.h"

#include <QHash>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plenk {

using CategoryPtr = std::shared_ptr<Category>;

// One group of rows of the task list: a top-level task followed by its chain of next steps
// (the first undone sub-task, then its first undone sub-task, and so on).
using DisplayEntry = std::vector<TaskPtr>;

// A display list as slots of a task table: entry i is chain[starts[i]] .. chain[starts[i + 1] - 1].
struct DisplaySlots {
    std::vector<int> chain;
    std::vector<int> starts{0};

    [[nodiscard]] int entryCount() const { return int(starts.size()) - 1; }
    [[nodiscard]] int entryBegin(int entry) const { return starts[size_t(entry)]; }
    [[nodiscard]] int entryEnd(int entry) const { return starts[size_t(entry) + 1]; }
};

// Tasks indexed by id and by parent, built once per recompute so that no query scans all
// tasks per task. Children keep the hub's list order among equal `order` values.
class TaskIndex {
public:
    explicit TaskIndex(const std::vector<TaskPtr> &tasks);

    [[nodiscard]] const TaskPtr *find(const QString &id) const;
    // Direct sub-tasks sorted by order (stable).
    [[nodiscard]] const std::vector<TaskPtr> &children(const QString &id) const;
    [[nodiscard]] TaskPtr firstUndoneChild(const QString &id) const;

private:
    QHash<QString, TaskPtr> m_byId;
    QHash<QString, std::vector<TaskPtr>> m_children;
};

// The queries behind the main screen, recomputed from the hub's lists.
namespace queries {

// The built-in all / done / inbox, then the stored categories in list order.
[[nodiscard]] std::vector<CategoryPtr> allCategories(const std::vector<CategoryPtr> &stored);
// Categories without a parent, sorted by order; equal orders keep the order above.
[[nodiscard]] std::vector<CategoryPtr> paneCategories(const std::vector<CategoryPtr> &stored);
[[nodiscard]] CategoryPtr categoryById(const std::vector<CategoryPtr> &stored, const QString &id);
// Follows pid upwards; stops at a missing parent or a cycle in damaged data.
[[nodiscard]] TaskPtr rootOf(const TaskIndex &index, const TaskPtr &task);
// The same walk with any lookup of a task by id (the hub's index, for one task's page).
[[nodiscard]] TaskPtr rootOf(const std::function<TaskPtr(const QString &)> &find, const TaskPtr &task);
[[nodiscard]] std::vector<TaskPtr> subTasks(const TaskIndex &index, const QString &taskId,
                                            std::optional<bool> done = std::nullopt);
// Done share of the direct sub-tasks, 0..1; nothing without sub-tasks.
[[nodiscard]] std::optional<double> progress(const TaskIndex &index, const QString &taskId);
// Copies of the tasks of the roots' sub-trees, each once (a cycle in damaged data ends the walk)
// and every parent before its sub-tasks.
[[nodiscard]] std::vector<Task> copiesParentsFirst(const TaskIndex &index, const std::vector<TaskPtr> &roots);
// The same over a task table (the roots must be among its tasks).
[[nodiscard]] std::vector<Task> copiesParentsFirst(const TaskTable &table, const std::vector<TaskPtr> &roots);

[[nodiscard]] bool inCategory(const Task &topLevel, const QString &categoryId);
[[nodiscard]] std::vector<TaskPtr> topTasks(const std::vector<TaskPtr> &tasks, const QString &categoryId);
// The count shown beside each category of the pane, for all of them in one pass.
[[nodiscard]] QHash<QString, int> categoryCounts(const TaskTable &table, const std::vector<CategoryPtr> &pane);
[[nodiscard]] QHash<QString, int> categoryCounts(const std::vector<TaskPtr> &tasks,
                                                 const std::vector<CategoryPtr> &pane);

struct DisplayOptions {
    QString orderType = QStringLiteral("createdAt");
    bool groupView = true;
};
// The entries of a category's list: its top-level tasks with their chains, newest first (by
// creation, or by the last change of the chain's last step), grouped by pane order when asked,
// pinned entries first. One pass over the table's arrays finds each parent's first undone
// sub-task, so a recompute is linear in the tasks plus a sort of the entries.
[[nodiscard]] DisplaySlots displaySlots(const TaskTable &table, const std::vector<CategoryPtr> &pane,
                                        const QString &categoryId, const DisplayOptions &options);
[[nodiscard]] std::vector<DisplayEntry> displayList(const TaskTable &table, const std::vector<CategoryPtr> &pane,
                                                    const QString &categoryId, const DisplayOptions &options);
[[nodiscard]] std::vector<DisplayEntry> displayList(const std::vector<TaskPtr> &tasks,
                                                    const std::vector<CategoryPtr> &pane,
                                                    const QString &categoryId, const DisplayOptions &options);

// Drops `dragged` before or after `target` in the pane (without the built-ins) and renumbers
// every stored category 0, 1, 2, ...; returns the categories to save together.
[[nodiscard]] std::vector<CategoryPtr> reorderCategories(const std::vector<CategoryPtr> &pane,
                                                         const CategoryPtr &dragged, const CategoryPtr &target,
                                                         bool before);

} // namespace queries
} // namespace plenk
