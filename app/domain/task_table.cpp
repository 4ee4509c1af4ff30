/*
 * Copies what queries need from a list of tasks into arrays indexed by slot, and keeps parent and
 * child links between the slots. rebuild() completes the id index and then reads each slot;
 * appendNew(), refresh() and remove() follow later changes to the list. read() copies one record
 * and links it through setParent(). Sub-tasks whose parent is not found wait in m_orphans until
 * appendNew() meets it. Stamps and generations tell holders such as TaskSearch what they must read
 * again.
 */
#include "domain/task_table.h"

#include <algorithm>
#include <atomic>

namespace plenk {

namespace {

// Serves both stamps and generations. It starts at 1, so 0 can stand for a slot never read.
std::atomic<quint64> nextNumber{1};

} // namespace

void TaskTable::rebuild(const std::vector<TaskPtr> &tasks, const QHash<QString, qsizetype> *ids) {
    m_tasks = &tasks;
    m_generation = nextNumber++;
    m_removals.clear();
    const size_t n = tasks.size();
    m_categoryKeys.clear();
    m_orphans.clear();
    // Emptied rather than overwritten, because setParent() would otherwise try to unlink slots
    // from parents in the former list.
    m_parent.clear();
    m_firstChild.clear();
    m_nextSibling.clear();
    m_previousSibling.clear();
    resize(n);
    if (ids) {
        m_ids = ids;
        m_slotOfId.clear();
    } else {
        m_ids = &m_slotOfId;
        m_slotOfId.clear();
        m_slotOfId.reserve(qsizetype(n));
        for (size_t i = n; i-- > 0;) // the first of several tasks with one id is written last
            m_slotOfId[tasks[i]->id] = qsizetype(i);
    }
    // Without two tasks of one id, every task is the first of its id.
    const bool unique = size_t(m_ids->size()) == n;
    for (size_t i = 0; i < n; ++i)
        m_canonical[i] = unique ? int(i) : slotOf(tasks[i]->id);
    // Reading waits for the complete index, so a sub-task listed before its parent still finds it.
    for (size_t i = 0; i < n; ++i)
        read(i);
}

void TaskTable::appendNew() {
    if (!m_tasks)
        return;
    const size_t from = m_parent.size();
    const size_t n = m_tasks->size();
    if (n < from) {
        // The table's own index must not be passed in: rebuild() would clear it and then look ids
        // up in it.
        rebuild(*m_tasks, m_ids == &m_slotOfId ? nullptr : m_ids);
        return;
    }
    resize(n);
    for (size_t i = from; i < n; ++i) {
        const QString &id = (*m_tasks)[i]->id;
        if (m_ids == &m_slotOfId && !m_slotOfId.contains(id))
            m_slotOfId.insert(id, qsizetype(i));
        m_canonical[i] = slotOf(id);
        read(i);
        // Later tasks with the same id take no children, so just the first one adopts.
        if (m_canonical[i] != int(i))
            continue;
        for (auto it = m_orphans.find(id); it != m_orphans.end() && it.key() == id; it = m_orphans.erase(it)) {
            const auto child = size_t(it.value());
            if ((*m_tasks)[child]->pid == id) // not moved elsewhere since
                setParent(int(child), int(i));
        }
    }
}

// The id is taken to be unchanged: neither m_canonical nor the index is touched.
void TaskTable::refresh(qsizetype slot) {
    if (m_tasks && slot >= 0 && size_t(slot) < m_parent.size())
        read(size_t(slot));
}

// The list must have lost these tasks already, since orphans are read from it by their new slots.
// Removing {1} and then {1} from slots 0 to 3 takes slots 1 and 2, because position 1 is slot 2
// after the first step. Slot 3 becomes 1, and the recorded removal is {1, 2}.
void TaskTable::remove(const std::vector<std::vector<int>> &removed) {
    if (!m_tasks)
        return;
    const size_t n = m_parent.size();
    // The slots still there, in order: a removal's positions index into it.
    std::vector<int> alive(n);
    for (size_t i = 0; i < n; ++i)
        alive[i] = int(i);
    std::vector<bool> gone(n, false);
    for (const std::vector<int> &positions : removed) {
        std::vector<int> left;
        left.reserve(alive.size());
        size_t next = 0;
        for (size_t at = 0; at < alive.size(); ++at) {
            if (next < positions.size() && positions[next] == int(at)) {
                gone[size_t(alive[at])] = true;
                ++next;
                continue;
            }
            left.push_back(alive[at]);
        }
        alive = std::move(left);
    }
    if (alive.size() == n)
        return;
    std::vector<int> moved(n, kNone);
    std::vector<int> removal;
    removal.reserve(n - alive.size());
    for (size_t i = 0; i < n; ++i) {
        if (gone[i])
            removal.push_back(int(i));
    }
    for (size_t i = 0; i < alive.size(); ++i)
        moved[size_t(alive[i])] = int(i);
    const auto follow = [&moved](int slot) { return slot == kNone ? kNone : moved[size_t(slot)]; };

    // Sub-tasks whose parent went.
    std::vector<int> orphaned;
    // Collected before the arrays are packed, while old slots can still be looked up, but stored
    // as new slots.
    for (const int slot : alive) {
        const int parent = m_parent[size_t(slot)];
        if (parent != kNone && gone[size_t(parent)])
            orphaned.push_back(moved[size_t(slot)]);
    }
    // Packs in place: alive[i] is never below i, so no value is overwritten before it is read.
    const auto keep = [&alive]<typename T>(std::vector<T> &values) {
        for (size_t i = 0; i < alive.size(); ++i)
            values[i] = values[size_t(alive[i])];
        values.resize(alive.size());
    };
    keep(m_canonical);
    keep(m_parent);
    keep(m_flags);
    keep(m_order);
    keep(m_createdAt);
    keep(m_updatedAt);
    keep(m_category);
    keep(m_stamp);
    for (int &slot : m_canonical)
        slot = follow(slot);
    for (int &slot : m_parent)
        slot = follow(slot);
    // The lists of children are linked anew from the parents.
    m_firstChild.assign(alive.size(), kNone);
    m_nextSibling.assign(alive.size(), kNone);
    m_previousSibling.assign(alive.size(), kNone);
    for (size_t slot = 0; slot < alive.size(); ++slot) {
        // The parent is set to kNone first, so setParent() neither returns early nor unlinks from
        // lists that were just emptied.
        const int parent = std::exchange(m_parent[slot], kNone);
        setParent(int(slot), parent);
    }
    QMultiHash<QString, int> orphans;
    for (auto it = m_orphans.cbegin(); it != m_orphans.cend(); ++it) {
        if (const int slot = follow(it.value()); slot != kNone)
            orphans.insert(it.key(), slot);
    }
    m_orphans = std::move(orphans);
    if (m_ids == &m_slotOfId) {
        for (auto it = m_slotOfId.begin(); it != m_slotOfId.end();) {
            const int slot = follow(int(it.value()));
            if (slot == kNone) {
                it = m_slotOfId.erase(it);
            } else {
                it.value() = slot;
                ++it;
            }
        }
    }
    // Read from the list as it is now: the table's slots name its first tasks again.
    for (const int slot : orphaned) {
        const Task &task = *(*m_tasks)[size_t(slot)];
        if (task.pid)
            m_orphans.insert(*task.pid, slot);
    }
    m_removals.push_back(std::move(removal));
}

// `removal` must be ascending. With {1, 3, 7}, slot 5 has two removed slots before it and becomes
// 3, while slot 3 answers kNone.
int TaskTable::shifted(int slot, const std::vector<int> &removal) {
    if (slot == kNone)
        return kNone;
    const auto at = std::lower_bound(removal.begin(), removal.end(), slot);
    if (at != removal.end() && *at == slot)
        return kNone;
    return slot - int(at - removal.begin());
}

// New slots get no parent, so their first setParent() has nothing to unlink.
void TaskTable::resize(size_t size) {
    m_canonical.resize(size, kNone);
    m_parent.resize(size, kNone);
    m_firstChild.resize(size, kNone);
    m_nextSibling.resize(size, kNone);
    m_previousSibling.resize(size, kNone);
    m_flags.resize(size, 0);
    m_order.resize(size, 0);
    m_createdAt.resize(size, 0);
    m_updatedAt.resize(size, 0);
    m_category.resize(size, kNone);
    m_stamp.resize(size, 0);
}

// A task whose parent is not found keeps HasPid, so it is not top-level although its parent is
// kNone. The stamp is new even when nothing in the record changed.
void TaskTable::read(size_t slot) {
    const Task &task = *(*m_tasks)[slot];
    const int parent = task.pid ? slotOf(*task.pid) : kNone;
    // Each refresh of an orphan comes here again; the test keeps it from being entered twice.
    if (task.pid && parent == kNone && !m_orphans.contains(*task.pid, int(slot)))
        m_orphans.insert(*task.pid, int(slot));
    setParent(int(slot), parent);
    m_flags[slot] = std::uint8_t((task.pid ? HasPid : 0) | (task.done ? Done : 0) | (task.onTop ? OnTop : 0));
    m_order[slot] = task.order;
    m_createdAt[slot] = task.createdAt.epochMicroseconds();
    m_updatedAt[slot] = task.updatedAt.epochMicroseconds();
    m_category[slot] = keyOfCategory(task.category);
    m_stamp[slot] = nextNumber++;
}

// Takes constant time through the sibling links. A new child goes to the front, so linking 4 and
// then 7 gives 7, 4; children() sorts them.
void TaskTable::setParent(int slot, int parent) {
    const auto at = size_t(slot);
    const int old = m_parent[at];
    if (old == parent)
        return;
    if (old != kNone) {
        const int previous = m_previousSibling[at];
        const int next = m_nextSibling[at];
        if (previous != kNone)
            m_nextSibling[size_t(previous)] = next;
        else
            m_firstChild[size_t(old)] = next;
        if (next != kNone)
            m_previousSibling[size_t(next)] = previous;
    }
    m_parent[at] = parent;
    m_previousSibling[at] = kNone;
    m_nextSibling[at] = kNone;
    if (parent != kNone) {
        const int first = m_firstChild[size_t(parent)];
        m_nextSibling[at] = first;
        if (first != kNone)
            m_previousSibling[size_t(first)] = slot;
        m_firstChild[size_t(parent)] = slot;
    }
}

std::vector<int> TaskTable::children(int slot) const {
    std::vector<int> found;
    if (slot < 0 || slot >= size())
        return found;
    for (int child = m_firstChild[size_t(canonical(slot))]; child != kNone; child = m_nextSibling[size_t(child)])
        found.push_back(child);
    std::sort(found.begin(), found.end(), [this](int a, int b) {
        const qint64 orderA = m_order[size_t(a)];
        const qint64 orderB = m_order[size_t(b)];
        return orderA != orderB ? orderA < orderB : a < b;
    });
    return found;
}

int TaskTable::childCount(int slot) const {
    int count = 0;
    if (slot < 0 || slot >= size())
        return count;
    for (int child = m_firstChild[size_t(canonical(slot))]; child != kNone; child = m_nextSibling[size_t(child)])
        ++count;
    return count;
}

// Keys count up from 0 in the order categories are first read and stay until the next rebuild(),
// even when no task uses them any more.
int TaskTable::keyOfCategory(const QString &id) {
    const auto it = m_categoryKeys.constFind(id);
    if (it != m_categoryKeys.cend())
        return it.value();
    const int key = int(m_categoryKeys.size());
    m_categoryKeys.insert(id, key);
    return key;
}

} // namespace plenk
