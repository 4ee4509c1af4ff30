#pragma once

#include "domain/task.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace plenk {

using TaskPtr = std::shared_ptr<Task>;

// The tasks of a list as small integers: slot i is the list's task i, with what the main
// screen's queries read on every recompute (parent slot, done, pinned, order, category, times)
// in flat arrays, so that a recompute over 100,000 tasks neither follows pointers into the task
// objects nor hashes their ids. The hub keeps one beside its list and refreshes a slot when
// its task is put or touched; a list that changes shape is read again.
class TaskTable {
public:
    static constexpr int kNone = -1;

    TaskTable() = default;
    // It may point into itself.
    TaskTable(const TaskTable &) = delete;
    TaskTable &operator=(const TaskTable &) = delete;
    // A table of `tasks`, which must outlive it unchanged (or be followed by update()).
    explicit TaskTable(const std::vector<TaskPtr> &tasks) { rebuild(tasks); }

    // Reads every task of the list again. `ids` (id -> position of the first task with it),
    // when the list keeps one, saves hashing every id.
    void rebuild(const std::vector<TaskPtr> &tasks, const QHash<QString, qsizetype> *ids = nullptr);
    // Reads the tasks the list gained at its end since the table last saw it.
    void appendNew();
    // Reads the task at `slot` again (its record was replaced or changed in place).
    void refresh(qsizetype slot);
    // Drops the slots of tasks the list lost: each list names the positions that went from the
    // list as it was then, ascending, applied one after the other (positions the table never
    // read are skipped). The slots after a removed one move up; the generation stays, and
    // holders of slots follow with removal() and shifted(). Sub-tasks of a removed task wait
    // for a parent of its id, as at the start.
    void remove(const std::vector<std::vector<int>> &removed);

    // The removals since this generation began, in order: each the slots that went, ascending,
    // counted before it.
    [[nodiscard]] size_t removalCount() const { return m_removals.size(); }
    [[nodiscard]] const std::vector<int> &removal(size_t index) const { return m_removals[index]; }
    // Where `slot` is after `removal`: moved up past the removed slots before it, or kNone when
    // it went.
    [[nodiscard]] static int shifted(int slot, const std::vector<int> &removal);

    [[nodiscard]] int size() const { return int(m_parent.size()); }
    [[nodiscard]] const TaskPtr &task(int slot) const { return (*m_tasks)[size_t(slot)]; }
    // The slot of the first task with the task's id (several tasks can share one in damaged
    // data); children name that slot as their parent.
    [[nodiscard]] int canonical(int slot) const { return m_canonical[size_t(slot)]; }
    // The slot of the first task with `id`, or kNone.
    [[nodiscard]] int slotOf(const QString &id) const { return int(m_ids ? m_ids->value(id, kNone) : kNone); }
    // The parent's slot; kNone for a top-level task and for one whose parent is missing.
    [[nodiscard]] int parent(int slot) const { return m_parent[size_t(slot)]; }
    // The slots of the direct sub-tasks of the task at `slot` (of the first task with its id),
    // by order; equal orders keep the list's order. Kept per parent as the slots are read, so
    // asking costs the children, not the table.
    [[nodiscard]] std::vector<int> children(int slot) const;
    [[nodiscard]] int childCount(int slot) const;
    [[nodiscard]] bool topLevel(int slot) const { return (m_flags[size_t(slot)] & HasPid) == 0; }
    [[nodiscard]] bool done(int slot) const { return (m_flags[size_t(slot)] & Done) != 0; }
    [[nodiscard]] bool onTop(int slot) const { return (m_flags[size_t(slot)] & OnTop) != 0; }
    [[nodiscard]] qint64 order(int slot) const { return m_order[size_t(slot)]; }
    [[nodiscard]] qint64 createdAt(int slot) const { return m_createdAt[size_t(slot)]; }
    [[nodiscard]] qint64 updatedAt(int slot) const { return m_updatedAt[size_t(slot)]; }
    // The category as a small number: equal ids give equal numbers.
    [[nodiscard]] int category(int slot) const { return m_category[size_t(slot)]; }
    // The number of a category id, or kNone when no task of the table is filed under it.
    [[nodiscard]] int categoryKey(const QString &id) const { return m_categoryKeys.value(id, kNone); }
    [[nodiscard]] int categoryKeyCount() const { return int(m_categoryKeys.size()); }
    // New with every reading of the slot's task, unique across all tables: equal stamps mean
    // the same task unchanged.
    [[nodiscard]] quint64 stamp(int slot) const { return m_stamp[size_t(slot)]; }
    // New with every rebuild, unique across all tables: slots of one generation name the same
    // tasks (appending adds slots without moving any).
    [[nodiscard]] quint64 generation() const { return m_generation; }

private:
    enum Flag : std::uint8_t { HasPid = 1, Done = 2, OnTop = 4 };

    void read(size_t slot);
    void resize(size_t size);
    // Moves the slot from its parent's children to `parent`'s (kNone: to none).
    void setParent(int slot, int parent);
    int keyOfCategory(const QString &id);

    const std::vector<TaskPtr> *m_tasks = nullptr;
    // The list's own id index, or m_slotOfId when it has none.
    const QHash<QString, qsizetype> *m_ids = nullptr;
    QHash<QString, qsizetype> m_slotOfId;
    // Sub-tasks whose parent is missing, by the parent's id: a parent that arrives adopts them.
    QMultiHash<QString, int> m_orphans;
    QHash<QString, int> m_categoryKeys;
    std::vector<int> m_canonical;
    std::vector<int> m_parent;
    // Each parent's children as a list through their slots: its first child, and each child's
    // neighbours among its siblings (kNone at either end), in no particular order.
    std::vector<int> m_firstChild;
    std::vector<int> m_nextSibling;
    std::vector<int> m_previousSibling;
    std::vector<std::uint8_t> m_flags;
    std::vector<qint64> m_order;
    std::vector<qint64> m_createdAt;
    std::vector<qint64> m_updatedAt;
    std::vector<int> m_category;
    std::vector<quint64> m_stamp;
    quint64 m_generation = 0;
    std::vector<std::vector<int>> m_removals;
};

} // namespace plenk
