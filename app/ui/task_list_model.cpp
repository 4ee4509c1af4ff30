#include "ui/task_list_model.h"

#include "core/startup_trace.h"
#include "ui/date_label.h"

#include <algorithm>
#include <utility>

namespace plenk {

TaskListModel::TaskListModel(QObject *parent)
    : HomeListModel(parent) {
    m_midnight.setSingleShot(true);
    m_midnight.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_midnight, &QTimer::timeout, this, [this] {
        if (!m_rows.empty())
            emit dataChanged(index(0), index(int(m_rows.size()) - 1), {DateLabelRole});
        scheduleMidnight();
    });
    scheduleMidnight();
}

int TaskListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant TaskListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const TaskRow &row = m_rows[size_t(index.row())];
    switch (role) {
    case TaskIdRole:
        return row.key;
    case TopTaskIdRole:
        return row.topId;
    case TitleRole:
        return row.title;
    case ContentLineRole:
        return row.contentLine;
    case DateLabelRole:
        // Formatted on demand: only the rows on screen pay for it.
        return row.lastInEntry && row.updatedAt.isValid()
                   ? formatRelativeDate(row.updatedAt.toLocal(), DateLabelForm::List)
                   : QString();
    case CategoryColorRole:
        return QColor::fromRgba(row.color);
    case HasColorRole:
        return row.color != 0;
    case ProgressRole:
        return row.progress;
    case PinnedRole:
        return row.pinned;
    case DoneRole:
        return row.done;
    case TopLevelRole:
        return row.topLevel;
    case FirstInEntryRole:
        return row.firstInEntry;
    case LastInEntryRole:
        return row.lastInEntry;
    case SelectedRole:
        return row.selected;
    default:
        return {};
    }
}

QHash<int, QByteArray> TaskListModel::roleNames() const {
    return {{TaskIdRole, "taskId"},
            {TopTaskIdRole, "topTaskId"},
            {TitleRole, "title"},
            {ContentLineRole, "contentLine"},
            {DateLabelRole, "dateLabel"},
            {CategoryColorRole, "categoryColor"},
            {HasColorRole, "hasColor"},
            {ProgressRole, "progress"},
            {PinnedRole, "pinned"},
            {DoneRole, "done"},
            {TopLevelRole, "topLevel"},
            {FirstInEntryRole, "firstInEntry"},
            {LastInEntryRole, "lastInEntry"},
            {SelectedRole, "selected"}};
}

bool operator==(const TaskRow &a, const TaskRow &b) {
    const auto same = [](const QString &x, const QString &y) { return x.constData() == y.constData() || x == y; };
    // The texts and date come from the task's state, which equal stamps share.
    const bool sameTask = a.stamp != 0 && a.stamp == b.stamp
                              ? a.slot == b.slot
                              : same(a.key, b.key) && same(a.title, b.title) && same(a.contentLine, b.contentLine) &&
                                    a.updatedAt == b.updatedAt;
    return sameTask && same(a.topId, b.topId) && a.color == b.color && a.progress == b.progress &&
           a.pinned == b.pinned && a.done == b.done && a.topLevel == b.topLevel && a.firstInEntry == b.firstInEntry &&
           a.lastInEntry == b.lastInEntry && a.selected == b.selected;
}

std::vector<TaskRow> TaskListModel::buildRows(const DisplaySlots &entries, const TaskRowSource &source,
                                              const std::vector<TaskRow> &previous) {
    std::vector<TaskRow> rows;
    if (!source.table)
        return rows;
    const TaskTable &table = *source.table;
    constexpr int none = TaskTable::kNone;
    std::vector<QRgb> colours(size_t(table.categoryKeyCount()), 0);
    for (auto it = source.categories.rbegin(); it != source.categories.rend(); ++it) { // the first wins
        if (const int key = table.categoryKey((*it)->id); key != none)
            colours[size_t(key)] = QRgb((*it)->color);
    }
    // Done and all direct sub-tasks of every task, for the progress rings.
    std::vector<int> doneChildren;
    std::vector<int> children;
    if (source.detailView) {
        doneChildren.assign(size_t(table.size()), 0);
        children.assign(size_t(table.size()), 0);
        for (int i = 0; i < table.size(); ++i) {
            if (const int parent = table.parent(i); parent != none) {
                doneChildren[size_t(parent)] += table.done(i) ? 1 : 0;
                ++children[size_t(parent)];
            }
        }
    }

    // The previous rows by slot.
    std::vector<int> previousAt;
    if (!previous.empty()) {
        previousAt.assign(size_t(table.size()), -1);
        for (size_t i = 0; i < previous.size(); ++i) {
            if (previous[i].slot >= 0 && previous[i].slot < table.size())
                previousAt[size_t(previous[i].slot)] = int(i);
        }
    }

    rows.reserve(size_t(entries.chain.size()));
    for (int entry = 0; entry < entries.entryCount(); ++entry) {
        const int begin = entries.entryBegin(entry);
        const int end = entries.entryEnd(entry);
        const int topSlot = entries.chain[size_t(begin)];
        const QString &topId = table.task(topSlot)->id;
        const QRgb colour = colours[size_t(table.category(topSlot))];
        const int drawnEnd = source.detailView ? end : begin + 1;
        for (int at = begin; at < drawnEnd; ++at) {
            const int slot = entries.chain[size_t(at)];
            const Task &task = *table.task(slot);
            const int self = table.canonical(slot); // where its sub-tasks are counted
            TaskRow row;
            const int before = previousAt.empty() ? -1 : previousAt[size_t(slot)];
            if (before >= 0 && previous[size_t(before)].stamp == table.stamp(slot)) {
                const TaskRow &kept = previous[size_t(before)];
                row.key = kept.key;
                row.title = kept.title;
                row.contentLine = kept.contentLine;
            } else {
                row.key = task.id;
                row.title = task.title;
                row.contentLine = firstLine(task.content);
            }
            row.slot = slot;
            row.stamp = table.stamp(slot);
            row.topId = topId;
            row.updatedAt = task.updatedAt;
            row.color = colour;
            if (source.detailView && children[size_t(self)] > 0)
                row.progress = double(doneChildren[size_t(self)]) / double(children[size_t(self)]);
            row.pinned = table.onTop(slot);
            row.done = table.done(slot);
            row.topLevel = at == begin;
            row.firstInEntry = at == begin;
            row.lastInEntry = at + 1 == end;
            row.selected = at == begin && source.selected.contains(task.id);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

void TaskListModel::applyRows(std::vector<TaskRow> rows, quint64 generation, int slotCount) {
    const auto recount = [this] {
        const int entries =
            int(std::count_if(m_rows.begin(), m_rows.end(), [](const TaskRow &row) { return row.firstInEntry; }));
        return std::exchange(m_entryCount, entries) != entries;
    };
    const bool sameTable = generation != 0 && generation == m_generation;
    m_generation = generation;
    const auto size = qsizetype(rows.size());
    if (sameTable)
        takeRows(m_rows, std::move(rows), NumberKeys<TaskRow, &TaskRow::slot>(slotCount), recount);
    else
        takeRows(m_rows, std::move(rows), TextKeys<TaskRow>(size), recount);
    if (!m_rows.empty())
        startupTrace::markListFilled();
}

void TaskListModel::recompute() {
    const HomeViewModel *view = home();
    if (!view) {
        applyRows({});
        return;
    }
    const MainController &records = view->records();
    TaskRowSource source;
    source.table = &records.hub().taskTable();
    source.categories = records.allCategories();
    if (const SettingPtr setting = records.setting())
        source.detailView = setting->detailView;
    const QStringList selected = view->selectedTaskIds();
    source.selected = QSet<QString>(selected.begin(), selected.end());
    const TaskTable &table = *source.table;
    const bool sameTable = table.generation() == m_generation;
    applyRows(buildRows(view->displaySlots(), source, sameTable ? m_rows : std::vector<TaskRow>{}), table.generation(),
              table.size());
}

void TaskListModel::scheduleMidnight() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime next = now.date().addDays(1).startOfDay();
    m_midnight.start(int(std::clamp<qint64>(now.msecsTo(next) + 1000, 1000, 24 * 3600 * 1000)));
}

} // namespace plenk
