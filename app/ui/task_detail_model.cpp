/*
 * Mirrors one task and its direct sub-tasks for the task page. recompute() builds a fresh Page and
 * row list from the records and announces the page only if it differs from the one held. The
 * setters go the other way: they change the task record and save it, leaving m_page and m_rows to
 * the next recompute(). The selection lives here as a list of ids, and changing it asks for a
 * refresh because each row carries its selected flag. Moves and deletes are coroutines started
 * detached, so their callers do not wait.
 */
#include "ui/task_detail_model.h"

#include "core/guarded_zone.h"
#include "core/text_resources.h"
#include "ui/date_label.h"
#include "ui/home_view_model.h"

#include <QPointer>
#include <QSet>

namespace plenk {

TaskDetailModel::TaskDetailModel(QObject *parent)
    : HomeListModel(parent) {}

void TaskDetailModel::setTaskId(const QString &taskId) {
    if (taskId == m_taskId)
        return;
    m_taskId = taskId;
    emit taskIdChanged();
    refresh();
}

// Null until a home view-model is set. task() and subtask() are then null too, which is why
// methods holding a non-null task use records() unchecked.
MainController *TaskDetailModel::records() const { return home() ? &home()->records() : nullptr; }

TaskPtr TaskDetailModel::task() const {
    MainController *records = this->records();
    return records && !m_taskId.isEmpty() ? records->taskById(m_taskId) : nullptr;
}

// The parent check limits this to direct sub-tasks: the id of a grandchild or of an unrelated task
// gives null.
TaskPtr TaskDetailModel::subtask(const QString &subtaskId) const {
    MainController *records = this->records();
    TaskPtr found = records ? records->taskById(subtaskId) : nullptr;
    return found && found->pid == m_taskId ? found : nullptr;
}

// Without a task, both locals keep their defaults, so the page turns to exists == false with no
// rows.
void TaskDetailModel::recompute() {
    Page page;
    std::vector<SubtaskRow> rows;
    if (const TaskPtr task = this->task()) {
        MainController &records = *this->records();
        page.exists = true;
        page.title = task->title;
        page.content = task->content;
        page.attachments = task->attachments;
        page.dateText = formatRelativeDate(task->createdAt.toLocal(), DateLabelForm::Detail);
        page.topLevel = task->isTopLevel();
        // A sub-task takes the colour of its top-level task's category.
        const TaskPtr root = queries::rootOf([&records](const QString &id) { return records.taskById(id); }, task);
        page.categoryId = root->category;
        // When the category is not found, categoryId stays set while the name is empty and the
        // colour 0, which categoryColor() shows as transparent.
        if (const CategoryPtr category = records.categoryById(root->category)) {
            page.categoryName = TextResources::tr(category->name);
            page.color = QRgb(category->color);
        }

        // The children and theirs from the task table's lists of children: typing in a large
        // database costs the page's own sub-tree, not a scan of every task.
        const TaskTable &table = records.hub().taskTable();
        std::vector<TaskPtr> children;
        QHash<QString, std::pair<int, int>> counts; // done, all
        for (const int slot : table.children(table.slotOf(m_taskId))) {
            children.push_back(table.task(slot));
            // operator[] creates a 0/0 entry for a child without sub-tasks. The reference stays
            // valid because the inner loop inserts nothing into the hash.
            std::pair<int, int> &count = counts[table.task(slot)->id];
            // One level only: deeper descendants do not count towards the ring.
            for (const int below : table.children(slot)) {
                count.first += table.done(below) ? 1 : 0;
                ++count.second;
            }
        }
        // A set, so that each row's selected flag costs one lookup instead of a search through the
        // list.
        const QSet<QString> selected(m_selectedIds.begin(), m_selectedIds.end());
        rows.reserve(children.size());
        for (const TaskPtr &child : children) {
            // An open child with 1 of 4 sub-tasks done gets 0.25; a done child gets -1, and so
            // does one with no sub-tasks, which also avoids dividing 0 by 0.
            const auto [done, all] = counts.value(child->id);
            rows.push_back({child->id, child->title, child->content,
                            !child->done && all > 0 ? double(done) / all : -1.0, child->done,
                            selected.contains(child->id)});
        }
    }
    // The rows are handed over before taskChanged goes out, so its handlers do not meet a new page
    // with old rows.
    takeRows(m_rows, std::move(rows));
    if (page != m_page) {
        m_page = std::move(page);
        emit taskChanged();
    }
}

int TaskDetailModel::rowCount(const QModelIndex &parent) const {
    // The model is flat, so a valid parent, being a row, has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant TaskDetailModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SubtaskRow &row = m_rows[size_t(index.row())];
    switch (role) {
    case TaskIdRole:
        return row.key;
    case TitleRole:
        return row.title;
    case ContentRole:
        return row.content;
    case ProgressRole:
        return row.progress;
    case DoneRole:
        return row.done;
    case SelectedRole:
        return row.selected;
    default:
        return {};
    }
}

QHash<int, QByteArray> TaskDetailModel::roleNames() const {
    return {{TaskIdRole, "taskId"},       {TitleRole, "title"}, {ContentRole, "content"},
            {ProgressRole, "progress"},   {DoneRole, "done"},   {SelectedRole, "selected"}};
}

void TaskDetailModel::setSubtaskSelectionMode(bool on) {
    // Worked out before the clear, which would hide that a selection was dropped. Setting the mode
    // it already has still empties the selection: on again with two ids selected clears both and
    // signals.
    const bool changed = on != m_selectionMode || !m_selectedIds.isEmpty();
    m_selectedIds.clear();
    m_selectionMode = on;
    if (changed) {
        emit subtaskSelectionChanged();
        refresh();
    }
}

void TaskDetailModel::setSelectedSubtaskIds(const QStringList &ids) {
    // The comparison includes the order, so the same ids in another order count as a change.
    if (ids == m_selectedIds)
        return;
    m_selectedIds = ids;
    emit subtaskSelectionChanged();
    refresh();
}

void TaskDetailModel::setTitle(const QString &title) {
    const TaskPtr task = this->task();
    // Compared with the record rather than m_page, so a text the task already has causes no save.
    if (!task || task->title == title)
        return;
    task->title = title;
    records()->saveTask(task);
}

void TaskDetailModel::setContent(const QString &content) {
    const TaskPtr task = this->task();
    if (!task || task->content == content)
        return;
    task->content = content;
    records()->saveTask(task);
}

void TaskDetailModel::setAttachments(const QStringList &names) {
    const TaskPtr task = this->task();
    if (!task || task->attachments == names)
        return;
    task->attachments = names;
    records()->saveTask(task);
}

void TaskDetailModel::setCategory(const QString &categoryId) {
    // A sub-task shows the category of its top-level task, so only a top-level task can be given
    // one here.
    if (const TaskPtr task = this->task(); task && task->isTopLevel())
        records()->setCategory(task, categoryId);
}

bool TaskDetailModel::addSubtask(const QString &title) {
    const TaskPtr task = this->task();
    // False without a task; otherwise the answer of the records.
    return task && records()->addSubTask(task, title);
}

void TaskDetailModel::moveSubtask(int from, int to) {
    if (const TaskPtr task = this->task())
        runDetached(records()->reorderSubTasks(task, from, to));
}

void TaskDetailModel::setSubtaskTitle(const QString &subtaskId, const QString &title) {
    const TaskPtr subtask = this->subtask(subtaskId);
    if (!subtask || subtask->title == title)
        return;
    subtask->title = title;
    records()->saveTask(subtask);
}

void TaskDetailModel::setSubtaskContent(const QString &subtaskId, const QString &content) {
    const TaskPtr subtask = this->subtask(subtaskId);
    if (!subtask || subtask->content == content)
        return;
    subtask->content = content;
    records()->saveTask(subtask);
}

void TaskDetailModel::toggleSubtaskDone(const QString &subtaskId) {
    if (const TaskPtr subtask = this->subtask(subtaskId))
        records()->toggleDone(subtask);
}

void TaskDetailModel::moveSubtasks(const QStringList &subtaskIds, const QString &parentId) {
    MainController *records = this->records();
    if (!records)
        return;
    std::vector<TaskPtr> tasks;
    for (const QString &id : subtaskIds) {
        // Looked up among all records and not through subtask(), so the tasks need not be children
        // of this page; unknown ids are skipped.
        if (TaskPtr task = records->taskById(id))
            tasks.push_back(std::move(task));
    }
    // Decided before the move starts, while the selection is still the one the caller passed.
    // Moving a single unselected row in selection mode gives false here and leaves the mode on.
    const bool batch = m_selectionMode && subtaskIds == m_selectedIds;
    runDetached(records->moveIntoTree(std::move(tasks), parentId));
    if (batch)
        setSubtaskSelectionMode(false);
}

void TaskDetailModel::deleteSelectedSubtasks() { runDetached(deleteSelection(m_selectedIds)); }

// The ids are taken by value: the frame needs its own list, since m_selectedIds can change or
// vanish with the page during the delete.
QCoro::Task<> TaskDetailModel::deleteSelection(QStringList ids) {
    const QPointer<TaskDetailModel> alive(this);
    const QPointer<MainController> records = this->records();
    if (!records)
        co_return;
    // One change, undone as one; ids deleted meanwhile, by another client, are skipped.
    co_await records->deleteTasks(std::move(ids));
    // The page may have closed during the await; the delete still runs through, and only the
    // selection reset is dropped.
    if (alive)
        alive->setSubtaskSelectionMode(false);
}

void TaskDetailModel::toggleSubtaskSelected(const QString &subtaskId) {
    QStringList ids = m_selectedIds;
    // removeOne() returns false when the id was not selected, and only then is it appended, which
    // makes this a toggle.
    if (!ids.removeOne(subtaskId))
        ids << subtaskId;
    setSelectedSubtaskIds(ids);
}

void TaskDetailModel::selectAllOrNone() {
    // Equal counts mean all are selected: with 3 rows, 3 ids clear the selection and 2 select
    // everything. With no rows and no selection, the clear finds nothing to change and emits
    // nothing.
    if (m_selectedIds.size() == qsizetype(m_rows.size())) {
        setSelectedSubtaskIds({});
        return;
    }
    QStringList ids;
    for (const SubtaskRow &row : m_rows)
        ids << row.key;
    setSelectedSubtaskIds(ids);
}

} // namespace plenk
