/*
 * Turns the flat lists of tasks and categories into what the main screen shows: the category pane
 * with its counts, the task list with each task's next steps, progress and sub-trees. Queries by
 * id go through TaskIndex, which holds shared pointers; counts and display lists run over
 * TaskTable, where tasks and categories are small integers. The display list is worked out in
 * slots first and turned into task pointers at the end. The task queries change no task, whereas
 * reordering categories writes to the shared category objects.
 */
#include "domain/task_queries.h"

#include "domain/built_in_categories.h"

#include <QSet>

#include <algorithm>
#include <iterator>

namespace plenk {

namespace {

// Has to be stable: tasks of equal order keep the order in which they were given.
void sortByOrder(std::vector<TaskPtr> &tasks) {
    std::stable_sort(tasks.begin(), tasks.end(), [](const TaskPtr &a, const TaskPtr &b) { return a->order < b->order; });
}

} // namespace

// Sorts the children by order as it is now, so the index must be built again after a task's id,
// pid or order changes. A later task with a repeated id cannot be found by id but is still listed
// among its parent's children.
TaskIndex::TaskIndex(const std::vector<TaskPtr> &tasks) {
    m_byId.reserve(qsizetype(tasks.size()));
    for (const TaskPtr &task : tasks) {
        if (!m_byId.contains(task->id)) // the first task of an id wins, as in a list search
            m_byId.insert(task->id, task);
        if (task->pid)
            m_children[*task->pid].push_back(task);
    }
    for (auto it = m_children.begin(); it != m_children.end(); ++it)
        sortByOrder(it.value());
}

// The pointer leads into the index and must not outlive it; an unknown id gives null.
const TaskPtr *TaskIndex::find(const QString &id) const {
    const auto it = m_byId.constFind(id);
    return it == m_byId.cend() ? nullptr : &it.value();
}

// One shared empty list stands in for an unknown id or a task without sub-tasks, so a reference
// can be returned in each case.
const std::vector<TaskPtr> &TaskIndex::children(const QString &id) const {
    static const std::vector<TaskPtr> none;
    const auto it = m_children.constFind(id);
    return it == m_children.cend() ? none : it.value();
}

// The children are sorted already, so the first open one is also the one of lowest order.
TaskPtr TaskIndex::firstUndoneChild(const QString &id) const {
    for (const TaskPtr &child : children(id)) {
        if (!child->done)
            return child;
    }
    return nullptr;
}

namespace queries {

std::vector<CategoryPtr> allCategories(const std::vector<CategoryPtr> &stored) {
    std::vector<CategoryPtr> all = builtInCategories();
    all.insert(all.end(), stored.begin(), stored.end());
    return all;
}

std::vector<CategoryPtr> paneCategories(const std::vector<CategoryPtr> &stored) {
    std::vector<CategoryPtr> pane;
    for (const CategoryPtr &category : allCategories(stored)) {
        if (!category->pid)
            pane.push_back(category);
    }
    // Stable, so a built-in category stays ahead of a stored one with the same order.
    std::stable_sort(pane.begin(), pane.end(),
                     [](const CategoryPtr &a, const CategoryPtr &b) { return a->order < b->order; });
    return pane;
}

// The built-ins are searched first, so a stored category with the same id cannot hide one. Null
// when neither list has the id.
CategoryPtr categoryById(const std::vector<CategoryPtr> &stored, const QString &id) {
    for (const CategoryPtr &category : builtInCategories()) {
        if (category->id == id)
            return category;
    }
    const auto it = std::find_if(stored.begin(), stored.end(), [&](const CategoryPtr &c) { return c->id == id; });
    return it == stored.end() ? nullptr : *it;
}

TaskPtr rootOf(const TaskIndex &index, const TaskPtr &task) {
    // Adapts the index, which gives a pointer to a shared pointer, to the lookup by value that the
    // general walk expects.
    return rootOf([&index](const QString &id) {
        const TaskPtr *found = index.find(id);
        return found ? *found : nullptr;
    }, task);
}

// Returns the last task reached, so a task whose parent is missing counts as its own root. A null
// task comes back as null.
TaskPtr rootOf(const std::function<TaskPtr(const QString &)> &find, const TaskPtr &task) {
    TaskPtr current = task;
    // A tree is never deeper than the number of tasks; a longer walk means a cycle.
    for (int steps = 0; current && current->pid && steps < 100000; ++steps) {
        TaskPtr parent = find(*current->pid);
        if (!parent)
            break;
        current = std::move(parent);
    }
    return current;
}

std::vector<TaskPtr> subTasks(const TaskIndex &index, const QString &taskId, std::optional<bool> done) {
    const std::vector<TaskPtr> &children = index.children(taskId);
    // Asks whether a filter was given, not what it says: false is a filter too and selects the
    // open sub-tasks.
    if (!done)
        return children;
    std::vector<TaskPtr> filtered;
    std::copy_if(children.begin(), children.end(), std::back_inserter(filtered),
                 [&](const TaskPtr &t) { return t->done == *done; });
    return filtered;
}

// Counts direct sub-tasks only: one done of four gives 0.25, however many steps lie below them.
// The empty case returns early, before a division by zero.
std::optional<double> progress(const TaskIndex &index, const QString &taskId) {
    const std::vector<TaskPtr> &children = index.children(taskId);
    if (children.empty())
        return std::nullopt;
    const auto done = std::count_if(children.begin(), children.end(), [](const TaskPtr &t) { return t->done; });
    return double(done) / double(children.size());
}

// A done task belongs to the done view alone and leaves its own category; an open one is in both
// its category and the all view.
bool inCategory(const Task &topLevel, const QString &categoryId) {
    if (categoryId == DoneCategoryId)
        return topLevel.done;
    if (categoryId == AllCategoryId)
        return !topLevel.done;
    return topLevel.category == categoryId && !topLevel.done;
}

std::vector<TaskPtr> topTasks(const std::vector<TaskPtr> &tasks, const QString &categoryId) {
    std::vector<TaskPtr> top;
    for (const TaskPtr &task : tasks) {
        if (task->isTopLevel() && inCategory(*task, categoryId))
            top.push_back(task);
    }
    return top;
}

// Only top-level tasks count. With two open tasks in category x, one open in y and one done in x,
// the result is x 2, y 1, all 3 and done 1.
QHash<QString, int> categoryCounts(const TaskTable &table, const std::vector<CategoryPtr> &pane) {
    std::vector<int> byKey(size_t(table.categoryKeyCount()), 0);
    int done = 0;
    int open = 0;
    for (int i = 0; i < table.size(); ++i) {
        if (!table.topLevel(i))
            continue;
        if (table.done(i)) {
            ++done;
        } else {
            ++open;
            ++byKey[size_t(table.category(i))];
        }
    }
    QHash<QString, int> counts;
    for (const CategoryPtr &category : pane) {
        // Views start at 0 here, and the done and all totals are put over that below. A category
        // without a key in the table has no tasks and stays at 0.
        const int key = isViewCategory(category->id) ? TaskTable::kNone : table.categoryKey(category->id);
        counts.insert(category->id, key == TaskTable::kNone ? 0 : byKey[size_t(key)]);
    }
    // A total above zero is reported even when the pane lacks its view; a zero only when the pane
    // has it.
    if (done > 0 || counts.contains(DoneCategoryId))
        counts.insert(DoneCategoryId, done);
    if (open > 0 || counts.contains(AllCategoryId))
        counts.insert(AllCategoryId, open);
    return counts;
}

QHash<QString, int> categoryCounts(const std::vector<TaskPtr> &tasks, const std::vector<CategoryPtr> &pane) {
    return categoryCounts(TaskTable(tasks), pane);
}

// Works in stages: collect the top-level tasks, build their chains, sort by time, group, move
// pinned entries up, then copy the chains in the final order. Each ordering stage keeps the order
// it receives among equals, so a later stage outranks an earlier one: pinned first, then group,
// then time, then list order. Swapping stages changes the result.
DisplaySlots displaySlots(const TaskTable &table, const std::vector<CategoryPtr> &pane, const QString &categoryId,
                          const DisplayOptions &options) {
    constexpr int none = TaskTable::kNone;
    const int n = table.size();
    const bool doneView = categoryId == DoneCategoryId;
    const bool allView = categoryId == AllCategoryId;
    // none also results for a category the table has no key for; the test below then lists
    // nothing.
    const int wanted = doneView || allView ? none : table.categoryKey(categoryId);

    // The top-level tasks of the category, and each parent's first undone sub-task by order;
    // the strict comparison keeps the first of equal orders in list order.
    std::vector<int> firstUndone(size_t(n), none);
    std::vector<int> top;
    for (int i = 0; i < n; ++i) {
        if (table.topLevel(i)) {
            const bool listed = doneView ? table.done(i)
                                         : !table.done(i) && (allView || (wanted != none && table.category(i) == wanted));
            if (listed)
                top.push_back(i);
        } else if (!table.done(i)) {
            // A sub-task for which the table gives no parent slot joins no chain and is not shown.
            if (const int parent = table.parent(i); parent != none) {
                int &best = firstUndone[size_t(parent)];
                if (best == none || table.order(i) < table.order(best))
                    best = i;
            }
        }
    }

    DisplaySlots unsorted;
    unsorted.chain.reserve(top.size() * 3);
    unsorted.starts.reserve(top.size() + 1);
    for (const int first : top) {
        unsorted.chain.push_back(first);
        // The walk ends at a task without undone sub-tasks; the bound guards against cycles.
        int length = 1;
        // A chain without repeats has at most n slots, so the bound cannot cut a real one. In a
        // cycle of three tasks with n = 3 it stops after four slots.
        for (int step = firstUndone[size_t(table.canonical(first))]; step != none && length <= n;
             step = firstUndone[size_t(table.canonical(step))], ++length)
            unsorted.chain.push_back(step);
        // The end of this chain is the start of the next: chains of two slots and one slot give
        // starts 0, 2, 3.
        unsorted.starts.push_back(int(unsorted.chain.size()));
    }

    // The stages below move entry numbers only, while the chains stay where they are until the
    // last copy.
    std::vector<int> order(top.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    const bool byCreated = options.orderType == QLatin1String("createdAt");
    // With another orderType the entries keep the order of the table.
    if (byCreated || options.orderType == QLatin1String("updatedAt")) {
        std::vector<std::pair<qint64, int>> keys;
        keys.reserve(order.size());
        for (const int entry : order) {
            // Creation is that of the top-level task, but the update time is that of the last step
            // in the chain, so work on a next step moves its whole entry up.
            keys.emplace_back(byCreated ? table.createdAt(unsorted.chain[size_t(unsorted.entryBegin(entry))])
                                        : table.updatedAt(unsorted.chain[size_t(unsorted.entryEnd(entry) - 1)]),
                              entry);
        }
        // Newest first; ties keep their prior order.
        std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        for (size_t i = 0; i < keys.size(); ++i)
            order[i] = keys[i].second;
    }

    const auto topOf = [&](int entry) { return unsorted.chain[size_t(unsorted.entryBegin(entry))]; };
    if (options.groupView) {
        // Group by pane order; entries of a category not in the pane are left out.
        std::vector<int> groupOf(size_t(table.categoryKeyCount()), none);
        for (int i = 0; i < int(pane.size()); ++i) {
            const int key = table.categoryKey(pane[size_t(i)]->id);
            if (key != none && groupOf[size_t(key)] == none)
                groupOf[size_t(key)] = i;
        }
        std::vector<std::vector<int>> groups(pane.size());
        // Walks the entries in time order, so each group comes out sorted by time without another
        // sort.
        for (const int entry : order) {
            if (const int group = groupOf[size_t(table.category(topOf(entry)))]; group != none)
                groups[size_t(group)].push_back(entry);
        }
        order.clear();
        for (const auto &group : groups)
            order.insert(order.end(), group.begin(), group.end());
    }
    // Runs after grouping, so pinned entries stand above all groups yet keep the group order among
    // themselves.
    std::stable_partition(order.begin(), order.end(), [&](int entry) { return table.onTop(topOf(entry)); });

    // Starts are worked out anew, as the chains change places: chain 4, 7, 2 with starts 0, 2, 3
    // and entry order 1, 0 becomes 2, 4, 7 with starts 0, 1, 3.
    DisplaySlots listed;
    listed.chain.reserve(unsorted.chain.size());
    listed.starts.reserve(order.size() + 1);
    for (const int entry : order) {
        listed.chain.insert(listed.chain.end(), unsorted.chain.begin() + unsorted.entryBegin(entry),
                           unsorted.chain.begin() + unsorted.entryEnd(entry));
        listed.starts.push_back(int(listed.chain.size()));
    }
    return listed;
}

// The entries hold shared pointers to the tasks, so they stay usable after the table is gone.
std::vector<DisplayEntry> displayList(const TaskTable &table, const std::vector<CategoryPtr> &pane,
                                      const QString &categoryId, const DisplayOptions &options) {
    const DisplaySlots listed = displaySlots(table, pane, categoryId, options);
    std::vector<DisplayEntry> entries;
    entries.reserve(size_t(listed.entryCount()));
    for (int entry = 0; entry < listed.entryCount(); ++entry) {
        DisplayEntry &tasks = entries.emplace_back();
        tasks.reserve(size_t(listed.entryEnd(entry) - listed.entryBegin(entry)));
        for (int at = listed.entryBegin(entry); at < listed.entryEnd(entry); ++at)
            tasks.push_back(table.task(listed.chain[size_t(at)]));
    }
    return entries;
}

// Builds a table for this one call; a caller with several queries on the same tasks does better to
// keep a table and use the other overload.
std::vector<DisplayEntry> displayList(const std::vector<TaskPtr> &tasks, const std::vector<CategoryPtr> &pane,
                                      const QString &categoryId, const DisplayOptions &options) {
    return displayList(TaskTable(tasks), pane, categoryId, options);
}

// Categories are matched by pointer, so dragged and target must be the very objects in the pane.
// An empty result means that nothing was changed and nothing is to be saved.
std::vector<CategoryPtr> reorderCategories(const std::vector<CategoryPtr> &pane, const CategoryPtr &dragged,
                                           const CategoryPtr &target, bool before) {
    std::vector<CategoryPtr> list;
    std::copy_if(pane.begin(), pane.end(), std::back_inserter(list),
                 [](const CategoryPtr &category) { return !isBuiltInCategory(category->id); });
    // Taken out before the target is looked up. A category dropped on itself is therefore not
    // found, and the result is empty, as it is for a built-in target.
    if (dragged->pid == target->pid)
        std::erase(list, dragged);
    const auto at = std::find(list.begin(), list.end(), target);
    if (at == list.end())
        return {};
    // Counted without the dragged category: in A, B, C, dropping A after C finds C at 1 in B, C
    // and inserts at 2, giving B, C, A with orders 0, 1, 2.
    const auto index = at - list.begin();
    // From here on the shared objects change, so the early return has to come first.
    dragged->pid = target->pid;
    list.insert(list.begin() + index + (before ? 0 : 1), dragged);
    for (qsizetype i = 0; i < qsizetype(list.size()); ++i)
        list[i]->order = i;
    return list;
}

namespace {

// `childrenOf(task)`: its direct sub-tasks by order, as a range of TaskPtr.
template <typename ChildrenOf>
std::vector<Task> copiesParentsFirstBy(const std::vector<TaskPtr> &roots, ChildrenOf &&childrenOf) {
    // Shared by all roots, so a root that also lies below an earlier root is not copied again.
    QSet<QString> seen;
    std::vector<Task> copies;
    for (const TaskPtr &root : roots) {
        std::vector<TaskPtr> stack{root};
        while (!stack.empty()) {
            // Copied out of the stack, since a reference to the last element would dangle after
            // pop_back.
            const TaskPtr current = stack.back();
            stack.pop_back();
            if (seen.contains(current->id))
                continue;
            seen.insert(current->id);
            copies.push_back(*current);
            // Binds to a returned reference as well as to a list returned by value, which it keeps
            // alive through the loop.
            const auto &children = childrenOf(current);
            // Pushed in reverse, so the child of lowest order is taken next: for a root with
            // children a and b the copies are root, a, everything below a, then b.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back(*it);
        }
    }
    return copies;
}

} // namespace

std::vector<Task> copiesParentsFirst(const TaskIndex &index, const std::vector<TaskPtr> &roots) {
    // The explicit return type keeps this a reference into the index; without it each call would
    // copy the list of children.
    return copiesParentsFirstBy(roots, [&index](const TaskPtr &task) -> const std::vector<TaskPtr> & {
        return index.children(task->id);
    });
}

std::vector<Task> copiesParentsFirst(const TaskTable &table, const std::vector<TaskPtr> &roots) {
    return copiesParentsFirstBy(roots, [&table](const TaskPtr &task) {
        // The table gives slots, so the list of pointers is built here and returned by value.
        std::vector<TaskPtr> children;
        for (const int slot : table.children(table.slotOf(task->id)))
            children.push_back(table.task(slot));
        return children;
    });
}

} // namespace queries
} // namespace plenk
