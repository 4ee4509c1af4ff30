#include "domain/task_queries.h"

#include "domain/built_in_categories.h"

#include <algorithm>
#include <iterator>

namespace plenk {

namespace {

void sortByOrder(std::vector<TaskPtr> &tasks) {
    std::stable_sort(tasks.begin(), tasks.end(), [](const TaskPtr &a, const TaskPtr &b) { return a->order < b->order; });
}

} // namespace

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

const TaskPtr *TaskIndex::find(const QString &id) const {
    const auto it = m_byId.constFind(id);
    return it == m_byId.cend() ? nullptr : &it.value();
}

const std::vector<TaskPtr> &TaskIndex::children(const QString &id) const {
    static const std::vector<TaskPtr> none;
    const auto it = m_children.constFind(id);
    return it == m_children.cend() ? none : it.value();
}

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
    std::stable_sort(pane.begin(), pane.end(),
                     [](const CategoryPtr &a, const CategoryPtr &b) { return a->order < b->order; });
    return pane;
}

CategoryPtr categoryById(const std::vector<CategoryPtr> &stored, const QString &id) {
    for (const CategoryPtr &category : builtInCategories()) {
        if (category->id == id)
            return category;
    }
    const auto it = std::find_if(stored.begin(), stored.end(), [&](const CategoryPtr &c) { return c->id == id; });
    return it == stored.end() ? nullptr : *it;
}

TaskPtr rootOf(const TaskIndex &index, const TaskPtr &task) {
    return rootOf([&index](const QString &id) {
        const TaskPtr *found = index.find(id);
        return found ? *found : nullptr;
    }, task);
}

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
    if (!done)
        return children;
    std::vector<TaskPtr> filtered;
    std::copy_if(children.begin(), children.end(), std::back_inserter(filtered),
                 [&](const TaskPtr &t) { return t->done == *done; });
    return filtered;
}

std::optional<double> progress(const TaskIndex &index, const QString &taskId) {
    const std::vector<TaskPtr> &children = index.children(taskId);
    if (children.empty())
        return std::nullopt;
    const auto done = std::count_if(children.begin(), children.end(), [](const TaskPtr &t) { return t->done; });
    return double(done) / double(children.size());
}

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

QHash<QString, int> categoryCounts(const std::vector<TaskPtr> &tasks, const std::vector<CategoryPtr> &pane) {
    QHash<QString, int> counts;
    for (const CategoryPtr &category : pane)
        counts.insert(category->id, 0);
    for (const TaskPtr &task : tasks) {
        if (!task->isTopLevel())
            continue;
        if (task->done) {
            ++counts[DoneCategoryId];
            continue;
        }
        ++counts[AllCategoryId];
        if (isViewCategory(task->category))
            continue;
        if (const auto it = counts.find(task->category); it != counts.end())
            ++it.value();
    }
    return counts;
}

std::vector<DisplayEntry> displayList(const std::vector<TaskPtr> &tasks, const std::vector<CategoryPtr> &pane,
                                      const QString &categoryId, const DisplayOptions &options) {
    // Each parent's first undone sub-task by order; the strict comparison keeps the first of
    // equal orders in list order.
    QHash<QString, const TaskPtr *> firstUndone;
    firstUndone.reserve(qsizetype(tasks.size()));
    std::vector<const TaskPtr *> top;
    for (const TaskPtr &task : tasks) {
        if (!task->pid) {
            if (inCategory(*task, categoryId))
                top.push_back(&task);
        } else if (!task->done) {
            const TaskPtr *&best = firstUndone[*task->pid];
            if (!best || task->order < (*best)->order)
                best = &task;
        }
    }

    std::vector<DisplayEntry> entries;
    entries.reserve(top.size());
    for (const TaskPtr *first : top) {
        DisplayEntry entry{*first};
        // The walk ends at a task without undone sub-tasks; the bound guards against cycles.
        for (auto it = firstUndone.constFind((*first)->id); it != firstUndone.cend() && entry.size() <= tasks.size();
             it = firstUndone.constFind((*it.value())->id))
            entry.push_back(*it.value());
        entries.push_back(std::move(entry));
    }

    // Sort on keys copied out once, so the comparisons never chase pointers into the tasks.
    const bool byCreated = options.orderType == QLatin1String("createdAt");
    if (byCreated || options.orderType == QLatin1String("updatedAt")) {
        std::vector<std::pair<qint64, qsizetype>> keys;
        keys.reserve(entries.size());
        for (qsizetype i = 0; i < qsizetype(entries.size()); ++i) {
            const Task &sortTask = byCreated ? *entries[i].front() : *entries[i].back();
            keys.emplace_back((byCreated ? sortTask.createdAt : sortTask.updatedAt).epochMicroseconds(), i);
        }
        // Newest first; ties keep their prior order.
        std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
        std::vector<DisplayEntry> sorted;
        sorted.reserve(entries.size());
        for (const auto &key : keys)
            sorted.push_back(std::move(entries[key.second]));
        entries = std::move(sorted);
    }

    if (options.groupView) {
        // Group by pane order; entries of a category not in the pane are left out.
        QHash<QString, int> groupOf;
        for (int i = 0; i < int(pane.size()); ++i) {
            if (!groupOf.contains(pane[i]->id))
                groupOf.insert(pane[i]->id, i);
        }
        std::vector<std::vector<DisplayEntry>> groups(pane.size());
        for (DisplayEntry &entry : entries) {
            const auto it = groupOf.constFind(entry.front()->category);
            if (it != groupOf.cend())
                groups[it.value()].push_back(std::move(entry));
        }
        entries.clear();
        for (auto &group : groups)
            std::move(group.begin(), group.end(), std::back_inserter(entries));
    }

    std::stable_partition(entries.begin(), entries.end(), [](const DisplayEntry &e) { return e.front()->onTop; });
    return entries;
}

std::vector<CategoryPtr> reorderCategories(const std::vector<CategoryPtr> &pane, const CategoryPtr &dragged,
                                           const CategoryPtr &target, bool before) {
    std::vector<CategoryPtr> list;
    std::copy_if(pane.begin(), pane.end(), std::back_inserter(list),
                 [](const CategoryPtr &category) { return !isBuiltInCategory(category->id); });
    if (dragged->pid == target->pid)
        std::erase(list, dragged);
    const auto at = std::find(list.begin(), list.end(), target);
    if (at == list.end())
        return {};
    const auto index = at - list.begin();
    dragged->pid = target->pid;
    list.insert(list.begin() + index + (before ? 0 : 1), dragged);
    for (qsizetype i = 0; i < qsizetype(list.size()); ++i)
        list[i]->order = i;
    return list;
}

} // namespace queries
} // namespace plenk
