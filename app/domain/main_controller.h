#pragma once

#include "domain/built_in_categories.h"
#include "domain/data_hub.h"
#include "domain/task_queries.h"
#include "domain/undo_log.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>

namespace plenk {

// A task with its sub-trees, read before a deletion starts.
struct TaskSubTree {
    TaskPtr task;
    std::vector<TaskSubTree> children;
};

// The record operations of a session on its DataHub: tasks, sub-trees, moves, categories and
// deletions, the queries over the hub's lists, first-run seeding and readiness. Shared by the
// screens (through the home view-model) and plenk-server; it keeps no screen state. Made anew
// on every restart.
// Not final: Qt 6.4 derives from QML-registered default-constructible types even when uncreatable
// (registered for the screens in ui/qml_types.h).
class MainController : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainController)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)

public:
    explicit MainController(QObject *parent = nullptr);
    ~MainController() override;

    // The records of a restart scope's session object: the object itself, or the controller it
    // owns (the desktop's session object is the home view-model).
    [[nodiscard]] static MainController *ofSession(QObject *session);
    // The records of the restart scope's current session; none without a scope.
    [[nodiscard]] static MainController *ofCurrentSession();

    [[nodiscard]] DataHub &hub() { return *m_hub; }
    [[nodiscard]] const DataHub &hub() const { return *m_hub; }
    [[nodiscard]] bool ready() const { return m_ready; }
    // This session's start found no data and seeded it (a new random server password among it).
    [[nodiscard]] bool seededFirstRun() const { return m_seededFirstRun; }
    [[nodiscard]] bool connected() const { return m_connected; }

    // Starts the hub and seeds an empty database. Runs once per session; later calls, and
    // calls while it runs, return at once.
    QCoro::Task<> initialize();

    // Queries over the hub's lists.
    [[nodiscard]] SettingPtr setting() const;
    [[nodiscard]] std::vector<CategoryPtr> allCategories() const;
    [[nodiscard]] std::vector<CategoryPtr> paneCategories() const;
    [[nodiscard]] CategoryPtr categoryById(const QString &id) const;
    [[nodiscard]] TaskPtr taskById(const QString &id) const;
    // The display entries of the list of a category (built-in or stored).
    [[nodiscard]] std::vector<DisplayEntry> displayList(const QString &categoryId = AllCategoryId) const;
    // The same list as slots of the hub's task table.
    [[nodiscard]] DisplaySlots displaySlots(const QString &categoryId = AllCategoryId) const;
    // The settings record's order and grouping.
    [[nodiscard]] queries::DisplayOptions displayOptions() const;

    // Record operations.
    void saveTask(const TaskPtr &task) { m_hub->save(task); }
    void saveCategory(const CategoryPtr &category) { m_hub->save(category); }
    void saveSetting(const SettingPtr &setting) { m_hub->save(setting); }
    QCoro::Task<> saveTasks(std::vector<TaskPtr> tasks) { return m_hub->saveMany(std::move(tasks)); }
    // A new top-level task added to the list of `listedCategoryId`: it joins that category, or
    // the inbox when the list is "全部待办" or "已完成".
    void addTask(const TaskPtr &task, const QString &listedCategoryId = AllCategoryId);
    // Nothing for an empty title.
    TaskPtr addSubTask(const TaskPtr &parent, const QString &title);
    void toggleDone(const TaskPtr &task);
    void togglePinned(const TaskPtr &task);
    void setCategory(const TaskPtr &task, const QString &categoryId);
    void setParent(const TaskPtr &task, const std::optional<QString> &parentId);
    // The task's direct sub-tasks by order.
    [[nodiscard]] std::vector<TaskPtr> subTasksOf(const QString &taskId) const;
    // Drops the sub-task at `from` into the gap `to` (counted before it leaves) among the task's
    // sub-tasks, renumbers them all 0..n-1 and saves them together. Out-of-range positions
    // change nothing.
    QCoro::Task<> reorderSubTasks(TaskPtr parent, int from, int to);
    // Gives the tasks a new parent inside their tree, last among its children (order 9999),
    // and saves them together.
    QCoro::Task<> moveIntoTree(std::vector<TaskPtr> tasks, QString parentId);
    // Deletes the task's whole sub-tree, children before parents. Undoable: the attachment
    // folder of every task deleted goes when the undo window has passed.
    QCoro::Task<> deleteTask(TaskPtr task);
    // Deletes each task with its sub-tree, all at once, as one undoable change; ids that
    // resolve to nothing, or to a task inside another one's sub-tree, are skipped.
    QCoro::Task<> deleteTasks(QStringList taskIds);
    // Files the tasks in the category and saves them together, as one undoable change.
    QCoro::Task<> moveTasks(QStringList taskIds, QString categoryId);
    CategoryPtr addCategory(const QString &name, qint64 color, const std::optional<QString> &parentId = std::nullopt);
    void editCategory(const CategoryPtr &category, const QString &name, qint64 color,
                      const std::optional<QString> &parentId);
    // Deletes the category's tasks with their sub-trees in one deleteMany, then the category, as
    // one undoable change; their attachment folders go when the undo window has passed.
    QCoro::Task<> deleteCategory(CategoryPtr category);
    // Writes the records an import decided on (new categories, then new and updated tasks with
    // every parent before its sub-tasks) as one batch of each kind, and records them as one
    // undoable change: its undo removes what the import added and puts back what it replaced.
    QCoro::Task<> addImported(std::vector<Category> categories, std::vector<Task> tasks);
    // Drops a category before or after another in the pane and saves the new orders.
    QCoro::Task<> reorderCategory(CategoryPtr dragged, CategoryPtr target, bool before);

    // The undoable changes of this session (deletions, batch moves and imports).
    [[nodiscard]] UndoLog &undoLog() { return *m_undoLog; }
    // Writes the records of the change back through the hub's saves, so every client sees
    // them come back: a deleted category before its tasks, parents before sub-tasks, each with
    // its id, fields and times. Records changed since are left as they are (see docs). Answers
    // how many records came back; 0 for an unknown or expired entry.
    QCoro::Task<int> undo(int entryId);
    // The same for the latest entry still in its window.
    QCoro::Task<int> undoLatest();
    // Every undo entry expires now and the attachment folders of its deleted tasks are
    // removed: each removal starts at once, on the data of this session (called as the session
    // ends, before the data address moves, and when the application quits).
    void expireUndo();
    // Completes once every folder removal this controller started has ended.
    QCoro::Task<> folderRemovalsDone();

    // Removes a deleted task's attachment folder; set by the attachment service when it exists.
    using FolderRemover = std::function<QCoro::Task<>(QString taskId)>;
    static void setAttachmentFolderRemover(FolderRemover remover);

    // The screens' calls, by record id; ids that resolve to nothing change nothing.
    Q_INVOKABLE void toggleDoneById(const QString &taskId);
    Q_INVOKABLE void togglePinnedById(const QString &taskId);
    Q_INVOKABLE void setCategoryById(const QString &taskId, const QString &categoryId);
    Q_INVOKABLE void setParentById(const QString &taskId, const QString &parentId);
    Q_INVOKABLE void deleteTaskById(const QString &taskId);
    Q_INVOKABLE [[nodiscard]] bool isTopLevelTask(const QString &taskId) const;

signals:
    void readyChanged();
    void connectedChanged();
    // The lists changed: every query may answer differently.
    void changed();
    // A folder removal started by this controller ended and none is under way.
    void folderRemovalsSettled();

private:
    // Sub-tasks before their parent: each parent goes once all of its children went.
    QCoro::Task<> deleteSubTree(TaskSubTree tree);
    // Deletes the sub-trees of the roots and records them as one entry, also when a deletion
    // failed part of the way (what did go can still come back).
    QCoro::Task<> deleteRoots(std::vector<TaskPtr> roots);
    QCoro::Task<int> restore(UndoLog::Entry entry);
    QCoro::Task<int> takeBackImport(UndoLog::Entry entry);
    void removeFoldersOf(const QStringList &taskIds);
    QCoro::Task<> removeFolders(QStringList taskIds);

    DataHub *m_hub;
    UndoLog *m_undoLog;
    int m_folderRemovals = 0;
    bool m_ready = false;
    bool m_seededFirstRun = false;
    bool m_connected = true;
    bool m_subscribed = false;
    bool m_initializing = false;
};

} // namespace plenk
