#include "domain/task_table.h"

#include <algorithm>
#include <atomic>

namespace plenk {

namespace {

std::atomic<quint64> nextNumber{1};

} // namespace

void TaskTable::rebuild(const std::vector<TaskPtr> &tasks, const QHash<QString, qsizetype> *ids) {
    m_tasks = &tasks;
    m_generation = nextNumber++;
    const size_t n = tasks.size();
    m_categoryKeys.clear();
    m_orphans.clear();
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
    for (size_t i = 0; i < n; ++i)
        read(i);
}

void TaskTable::appendNew() {
    if (!m_tasks)
        return;
    const size_t from = m_parent.size();
    const size_t n = m_tasks->size();
    if (n < from) {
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
        if (m_canonical[i] != int(i))
            continue;
        for (auto it = m_orphans.find(id); it != m_orphans.end() && it.key() == id; it = m_orphans.erase(it)) {
            const auto child = size_t(it.value());
            if ((*m_tasks)[child]->pid == id) // not moved elsewhere since
                setParent(int(child), int(i));
        }
    }
}

void TaskTable::refresh(qsizetype slot) {
    if (m_tasks && slot >= 0 && size_t(slot) < m_parent.size())
        read(size_t(slot));
}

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

void TaskTable::read(size_t slot) {
    const Task &task = *(*m_tasks)[slot];
    const int parent = task.pid ? slotOf(*task.pid) : kNone;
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

int TaskTable::keyOfCategory(const QString &id) {
    const auto it = m_categoryKeys.constFind(id);
    if (it != m_categoryKeys.cend())
        return it.value();
    const int key = int(m_categoryKeys.size());
    m_categoryKeys.insert(id, key);
    return key;
}

} // namespace plenk
