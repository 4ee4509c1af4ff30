#include "ui/task_list_model.h"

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

std::vector<TaskRow> TaskListModel::buildRows(const std::vector<DisplayEntry> &entries, const TaskRowSource &source) {
    QHash<QString, QRgb> colours;
    for (const CategoryPtr &category : source.categories) {
        if (!colours.contains(category->id))
            colours.insert(category->id, QRgb(category->color));
    }
    // Done and all direct sub-tasks of every drawn task, for the progress rings: keyed by the
    // drawn tasks only, so the pass over all tasks only looks up.
    QHash<QString, std::pair<int, int>> children;
    if (source.detailView && source.tasks) {
        for (const DisplayEntry &entry : entries) {
            for (const TaskPtr &task : entry)
                children.insert(task->id, {0, 0});
        }
        for (const TaskPtr &task : *source.tasks) {
            if (!task->pid)
                continue;
            if (const auto it = children.find(*task->pid); it != children.end()) {
                it->first += task->done ? 1 : 0;
                ++it->second;
            }
        }
    }

    std::vector<TaskRow> rows;
    rows.reserve(entries.size());
    for (const DisplayEntry &entry : entries) {
        const Task &top = *entry.front();
        const QRgb colour = colours.value(top.category, 0);
        const size_t drawn = source.detailView ? entry.size() : 1;
        for (size_t i = 0; i < drawn; ++i) {
            const Task &task = *entry[i];
            TaskRow row;
            row.key = task.id;
            row.topId = top.id;
            row.title = task.title;
            row.contentLine = firstLine(task.content);
            row.updatedAt = task.updatedAt;
            row.color = colour;
            if (const auto it = children.constFind(task.id); it != children.cend() && it->second > 0)
                row.progress = double(it->first) / double(it->second);
            row.pinned = task.onTop;
            row.done = task.done;
            row.topLevel = i == 0;
            row.firstInEntry = i == 0;
            row.lastInEntry = i + 1 == entry.size();
            row.selected = i == 0 && source.selected.contains(task.id);
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

void TaskListModel::applyRows(std::vector<TaskRow> rows) {
    takeRows(m_rows, std::move(rows), [this] {
        const int entries =
            int(std::count_if(m_rows.begin(), m_rows.end(), [](const TaskRow &row) { return row.firstInEntry; }));
        return std::exchange(m_entryCount, entries) != entries;
    });
}

void TaskListModel::recompute() {
    const HomeViewModel *view = home();
    if (!view) {
        applyRows({});
        return;
    }
    const MainController &records = view->records();
    TaskRowSource source;
    source.tasks = &records.hub().tasks();
    source.categories = records.allCategories();
    if (const SettingPtr setting = records.setting())
        source.detailView = setting->detailView;
    const QStringList selected = view->selectedTaskIds();
    source.selected = QSet<QString>(selected.begin(), selected.end());
    applyRows(buildRows(view->displayList(), source));
}

void TaskListModel::scheduleMidnight() {
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime next = now.date().addDays(1).startOfDay();
    m_midnight.start(int(std::clamp<qint64>(now.msecsTo(next) + 1000, 1000, 24 * 3600 * 1000)));
}

} // namespace plenk
