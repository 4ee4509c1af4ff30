#include "domain/main_controller.h"

#include "core/guarded_zone.h"
#include "core/restart_scope.h"
#include "core/service_registry.h"
#include "domain/seeding.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <utility>

namespace plenk {

namespace {

Q_LOGGING_CATEGORY(lcController, "plenk.domain.controller")

MainController::FolderRemover &folderRemover() {
    static MainController::FolderRemover remover;
    return remover;
}

// Awaits every task; the first error is raised after all have ended.
QCoro::Task<> whenAll(std::vector<QCoro::Task<>> tasks) {
    std::exception_ptr first;
    for (auto &task : tasks) {
        try {
            co_await std::move(task);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

// What removing the attachment folders of deleted tasks ran into. (A task cannot carry an
// exception_ptr as its value: QCoro keeps its own in the same variant.)
struct FolderRemoval {
    std::exception_ptr firstError;
};

// Every deleted task's files go with it. Each removal starts at once, so each finds its files
// on the data of this moment (a restart may move the data address right after); one that fails
// does not keep the others.
QCoro::Task<FolderRemoval> removeAttachmentFolders(QStringList taskIds) {
    FolderRemoval removal;
    const MainController::FolderRemover remove = folderRemover();
    if (!remove)
        co_return removal;
    std::vector<QCoro::Task<>> removals;
    removals.reserve(size_t(taskIds.size()));
    for (const QString &id : std::as_const(taskIds))
        removals.push_back(remove(id));
    for (auto &started : removals) {
        try {
            co_await std::move(started);
        } catch (...) {
            if (!removal.firstError)
                removal.firstError = std::current_exception();
        }
    }
    co_return removal;
}

QString describe(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The tasks of the category with their whole sub-trees (sub-tasks whatever their own category),
// each once and every task after its sub-tasks; `seen` stops a walk round a cycle in damaged data.
std::vector<TaskPtr> subTreesOfCategory(const std::vector<TaskPtr> &tasks, const QString &categoryId) {
    const TaskIndex index(tasks);
    QSet<QString> seen;
    std::vector<TaskPtr> childrenFirst;
    for (const TaskPtr &task : tasks) {
        if (task->category != categoryId)
            continue;
        // Depth first; a task is taken when the walk comes back to it from its sub-tasks.
        std::vector<std::pair<TaskPtr, bool>> stack{{task, false}};
        while (!stack.empty()) {
            const auto [current, backFromChildren] = stack.back();
            stack.pop_back();
            if (backFromChildren) {
                childrenFirst.push_back(current);
                continue;
            }
            if (seen.contains(current->id))
                continue;
            seen.insert(current->id);
            stack.emplace_back(current, true);
            const std::vector<TaskPtr> &children = index.children(current->id);
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.emplace_back(*it, false);
        }
    }
    return childrenFirst;
}

// The task at `slot` with its sub-tasks by order, each task once (a cycle in damaged data ends
// the walk).
TaskSubTree subTreeOf(const TaskTable &table, int slot, QSet<int> &seen) {
    TaskSubTree tree{table.task(slot), {}};
    seen.insert(slot);
    for (const int child : table.children(slot)) {
        if (!seen.contains(child))
            tree.children.push_back(subTreeOf(table, child, seen));
    }
    return tree;
}

} // namespace

MainController::MainController(QObject *parent)
    : QObject(parent), m_hub(new DataHub(this)), m_undoLog(new UndoLog(this)) {
    connect(m_undoLog, &UndoLog::expired, this, &MainController::removeFoldersOf);
}

// What could still have been undone is final now: its files go (the session's end has
// usually done this already, on its own data).
MainController::~MainController() { m_undoLog->expireAll(); }

MainController *MainController::ofSession(QObject *session) {
    if (!session)
        return nullptr;
    if (auto *controller = qobject_cast<MainController *>(session))
        return controller;
    return session->findChild<MainController *>(QString(), Qt::FindDirectChildrenOnly);
}

MainController *MainController::ofCurrentSession() {
    RestartScope *scope = ServiceRegistry::instance().find<RestartScope>();
    return scope ? ofSession(scope->session()) : nullptr;
}

void MainController::setAttachmentFolderRemover(FolderRemover remover) { folderRemover() = std::move(remover); }

QCoro::Task<> MainController::initialize() {
    // Once per session: a second call while the first runs (or after it) would seed twice.
    if (m_initializing || m_ready)
        co_return;
    m_initializing = true;
    if (!m_subscribed) {
        m_subscribed = true;
        connect(m_hub, &DataHub::connectionChanged, this, [this](bool connected) {
            m_connected = connected;
            emit connectedChanged();
        });
        connect(m_hub, &DataHub::changed, this, &MainController::changed);
    }
    const QPointer<MainController> alive(this);
    try {
        co_await m_hub->start();
        // A settings record that is stored but cannot be read still means the data is not new.
        if (m_hub->settings().empty() &&
            m_hub->unreadableIds(QString::fromLatin1(Setting::storeType)).isEmpty()) {
            // Tasks or categories without settings are the user's data that lost its settings
            // row, not a first run: the guide and the example categories would go over them.
            const bool hasRecords = !m_hub->tasks().empty() || !m_hub->categories().empty() ||
                                    !m_hub->unreadableIds(QString::fromLatin1(Task::storeType)).isEmpty() ||
                                    !m_hub->unreadableIds(QString::fromLatin1(Category::storeType)).isEmpty();
            if (hasRecords) {
                seedSettings(*this);
                qCWarning(lcController).noquote()
                    << "the settings record is missing while" << m_hub->tasks().size() << "tasks and"
                    << m_hub->categories().size()
                    << "categories are stored: seeded the settings alone (a new server password), "
                       "the guide and the example categories were not added";
            } else {
                co_await seedFirstRun(*this);
                m_seededFirstRun = true;
                qCInfo(lcController) << "first run: seeded the guide, the built-in categories and the settings";
            }
        }
    } catch (...) {
        // A refused code ends on the login route; after the login the home view starts again.
        if (alive)
            m_initializing = false;
        throw;
    }
    m_ready = true;
    emit readyChanged();
    emit changed();
}

SettingPtr MainController::setting() const {
    const auto &settings = m_hub->settings();
    return settings.empty() ? nullptr : settings.front();
}

std::vector<CategoryPtr> MainController::allCategories() const { return queries::allCategories(m_hub->categories()); }

std::vector<CategoryPtr> MainController::paneCategories() const {
    return queries::paneCategories(m_hub->categories());
}

CategoryPtr MainController::categoryById(const QString &id) const {
    return queries::categoryById(m_hub->categories(), id);
}

TaskPtr MainController::taskById(const QString &id) const { return m_hub->findTask(id); }

queries::DisplayOptions MainController::displayOptions() const {
    queries::DisplayOptions options;
    if (const SettingPtr s = setting()) {
        options.orderType = s->orderType;
        options.groupView = s->groupView;
    }
    return options;
}

std::vector<DisplayEntry> MainController::displayList(const QString &categoryId) const {
    return queries::displayList(m_hub->taskTable(), paneCategories(), categoryId, displayOptions());
}

DisplaySlots MainController::displaySlots(const QString &categoryId) const {
    return queries::displaySlots(m_hub->taskTable(), paneCategories(), categoryId, displayOptions());
}

void MainController::addTask(const TaskPtr &task, const QString &listedCategoryId) {
    task->category = isViewCategory(listedCategoryId) ? InboxCategoryId : listedCategoryId;
    m_hub->save(task);
}

TaskPtr MainController::addSubTask(const TaskPtr &parent, const QString &title) {
    if (title.isEmpty())
        return nullptr;
    auto task = std::make_shared<Task>(Task::make(title));
    task->pid = parent->id;
    task->category = parent->category;
    const TaskTable &table = m_hub->taskTable();
    task->order = qint64(table.childCount(table.slotOf(parent->id)));
    m_hub->save(task);
    return task;
}

void MainController::toggleDone(const TaskPtr &task) {
    task->done = !task->done;
    task->doneAt = Timestamp::now();
    m_hub->save(task);
}

void MainController::togglePinned(const TaskPtr &task) {
    task->onTop = !task->onTop;
    m_hub->save(task);
}

void MainController::setCategory(const TaskPtr &task, const QString &categoryId) {
    task->category = categoryId;
    m_hub->save(task);
}

void MainController::setParent(const TaskPtr &task, const std::optional<QString> &parentId) {
    task->pid = parentId;
    m_hub->save(task);
}

std::vector<TaskPtr> MainController::subTasksOf(const QString &taskId) const {
    const TaskTable &table = m_hub->taskTable();
    std::vector<TaskPtr> children;
    for (const int slot : table.children(table.slotOf(taskId)))
        children.push_back(table.task(slot));
    return children;
}

QCoro::Task<> MainController::reorderSubTasks(TaskPtr parent, int from, int to) {
    std::vector<TaskPtr> children = subTasksOf(parent->id);
    const int count = int(children.size());
    if (from < 0 || from >= count || to < 0 || to > count)
        co_return;
    TaskPtr moving = children[size_t(from)];
    children.erase(children.begin() + from);
    children.insert(children.begin() + (from < to ? to - 1 : to), std::move(moving));
    for (size_t i = 0; i < children.size(); ++i)
        children[i]->order = qint64(i);
    co_await m_hub->saveMany(std::move(children));
}

QCoro::Task<> MainController::moveIntoTree(std::vector<TaskPtr> tasks, QString parentId) {
    // Last among the new siblings; a later reorder renumbers them.
    constexpr qint64 lastOrder = 9999;
    std::erase_if(tasks, [&parentId](const TaskPtr &task) { return !task || task->id == parentId; });
    if (tasks.empty() || parentId.isEmpty())
        co_return;
    for (const TaskPtr &task : tasks) {
        task->pid = parentId;
        task->order = lastOrder;
    }
    co_await m_hub->saveMany(std::move(tasks));
}

QCoro::Task<> MainController::deleteSubTree(TaskSubTree tree) {
    std::vector<QCoro::Task<>> children;
    for (TaskSubTree &child : tree.children)
        children.push_back(deleteSubTree(std::move(child)));
    co_await whenAll(std::move(children));
    co_await m_hub->remove(tree.task);
}

QCoro::Task<> MainController::deleteRoots(std::vector<TaskPtr> roots) {
    const TaskTable &table = m_hub->taskTable();
    // A root inside another root's sub-tree goes with it, not twice.
    QSet<QString> below;
    for (const TaskPtr &root : roots) {
        const std::vector<Task> tree = queries::copiesParentsFirst(table, {root});
        for (size_t i = 1; i < tree.size(); ++i)
            below.insert(tree[i].id);
    }
    std::erase_if(roots, [&below](const TaskPtr &root) { return below.contains(root->id); });
    if (roots.empty())
        co_return;
    UndoLog::Entry entry;
    entry.kind = UndoLog::Kind::DeleteTasks;
    entry.count = int(roots.size());
    entry.deletedTasks = queries::copiesParentsFirst(table, roots);

    // The trees are read from the table before anything goes: each removal changes the list.
    std::vector<TaskSubTree> trees;
    QSet<int> seen;
    for (const TaskPtr &root : roots) {
        const int slot = table.slotOf(root->id);
        trees.push_back(slot == TaskTable::kNone ? TaskSubTree{root, {}} : subTreeOf(table, slot, seen));
        trees.back().task = root;
    }
    const QPointer<MainController> alive(this);
    std::vector<QCoro::Task<>> deletions;
    for (TaskSubTree &tree : trees)
        deletions.push_back(deleteSubTree(std::move(tree)));
    std::exception_ptr failure;
    try {
        co_await whenAll(std::move(deletions));
    } catch (...) {
        failure = std::current_exception();
    }
    // The data source may have changed with the session: nothing is ours to record now.
    if (!alive)
        throw SessionEnded();
    // What did go (also when a deletion failed part of the way) can come back.
    std::erase_if(entry.deletedTasks, [this](const Task &task) { return bool(m_hub->findTask(task.id)); });
    if (!entry.deletedTasks.empty())
        m_undoLog->record(std::move(entry));
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> MainController::deleteTask(TaskPtr task) {
    std::vector<TaskPtr> roots{std::move(task)};
    co_await deleteRoots(std::move(roots));
}

QCoro::Task<> MainController::deleteTasks(QStringList taskIds) {
    std::vector<TaskPtr> roots;
    for (const QString &id : std::as_const(taskIds)) {
        if (TaskPtr task = taskById(id); task && std::find(roots.begin(), roots.end(), task) == roots.end())
            roots.push_back(std::move(task));
    }
    co_await deleteRoots(std::move(roots));
}

QCoro::Task<> MainController::moveTasks(QStringList taskIds, QString categoryId) {
    std::vector<TaskPtr> moved;
    UndoLog::Entry entry;
    entry.kind = UndoLog::Kind::MoveTasks;
    for (const QString &id : std::as_const(taskIds)) {
        const TaskPtr task = taskById(id);
        if (!task || std::find(moved.begin(), moved.end(), task) != moved.end())
            continue;
        entry.moves.push_back({*task, categoryId, {}});
        task->category = categoryId;
        moved.push_back(task);
    }
    if (moved.empty())
        co_return;
    entry.count = int(moved.size());
    const QPointer<MainController> alive(this);
    // The tasks are stamped when the save starts; the stamps tell an undo whether they changed
    // since.
    QCoro::Task<> saving = m_hub->saveMany(moved);
    for (size_t i = 0; i < moved.size(); ++i)
        entry.moves[i].movedAt = moved[i]->updatedAt;
    co_await std::move(saving);
    // Recorded once the move is written: an undo sent earlier could overtake it on the way.
    if (alive)
        m_undoLog->record(std::move(entry));
}

CategoryPtr MainController::addCategory(const QString &name, qint64 color, const std::optional<QString> &parentId) {
    qint64 largest = 0;
    for (const CategoryPtr &category : allCategories())
        largest = std::max(largest, category->order);
    auto category = std::make_shared<Category>(Category::make(name, color));
    category->pid = parentId;
    category->order = largest + 1;
    m_hub->save(category);
    return category;
}

void MainController::editCategory(const CategoryPtr &category, const QString &name, qint64 color,
                                  const std::optional<QString> &parentId) {
    category->name = name;
    category->color = color;
    category->pid = parentId;
    m_hub->save(category);
}

QCoro::Task<> MainController::deleteCategory(CategoryPtr category) {
    std::vector<TaskPtr> deleted = subTreesOfCategory(m_hub->tasks(), category->id);
    UndoLog::Entry entry;
    entry.kind = UndoLog::Kind::DeleteCategory;
    entry.count = 1;
    entry.deletedCategory = *category;
    // Children first for the deletion, so parents first reversed.
    for (auto it = deleted.rbegin(); it != deleted.rend(); ++it)
        entry.deletedTasks.push_back(**it);

    const QPointer<MainController> alive(this);
    std::exception_ptr failure;
    try {
        // One deleteMany, one commit, then the category.
        co_await m_hub->removeMany(std::move(deleted));
        co_await m_hub->remove(category);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        throw SessionEnded();
    std::erase_if(entry.deletedTasks, [this](const Task &task) { return bool(m_hub->findTask(task.id)); });
    if (m_hub->findCategory(category->id))
        entry.deletedCategory.reset();
    if (entry.deletedCategory || !entry.deletedTasks.empty())
        m_undoLog->record(std::move(entry));
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<int> MainController::undo(int entryId) {
    std::optional<UndoLog::Entry> entry = m_undoLog->take(entryId);
    if (!entry)
        co_return 0;
    const int restored = co_await restore(std::move(*entry));
    co_return restored;
}

QCoro::Task<int> MainController::undoLatest() {
    std::optional<UndoLog::Entry> entry = m_undoLog->takeLatest();
    if (!entry)
        co_return 0;
    const int restored = co_await restore(std::move(*entry));
    co_return restored;
}

QCoro::Task<int> MainController::restore(UndoLog::Entry entry) {
    if (entry.kind == UndoLog::Kind::ImportTasks)
        co_return co_await takeBackImport(std::move(entry));
    int restored = 0;
    // A record that is there again (put back by another client) is newer than our copy.
    if (entry.deletedCategory && !m_hub->findCategory(entry.deletedCategory->id)) {
        std::vector<CategoryPtr> categories{std::make_shared<Category>(*entry.deletedCategory)};
        // Before its tasks: a client never sees tasks of a category it does not know.
        co_await m_hub->saveMany(std::move(categories));
        ++restored;
    }
    std::vector<TaskPtr> tasks;
    QSet<QString> comingBack;
    for (const Task &task : entry.deletedTasks) {
        if (m_hub->findTask(task.id))
            continue;
        // A sub-task whose parent went meanwhile would hang in no list.
        if (task.pid && !comingBack.contains(*task.pid) && !m_hub->findTask(*task.pid))
            continue;
        comingBack.insert(task.id);
        tasks.push_back(std::make_shared<Task>(task));
    }
    for (const UndoLog::Move &move : entry.moves) {
        const TaskPtr current = m_hub->findTask(move.before.id);
        // Gone or moved on since: the later change stands.
        if (!current || current->category != move.toCategory)
            continue;
        if (current->updatedAt == move.movedAt) {
            tasks.push_back(std::make_shared<Task>(move.before)); // untouched since: exactly as it was
        } else {
            current->category = move.before.category; // edited since: the edit stays, the move goes
            tasks.push_back(current);
        }
    }
    restored += int(tasks.size());
    if (!tasks.empty())
        co_await m_hub->saveMany(std::move(tasks));
    co_return restored;
}

QCoro::Task<int> MainController::takeBackImport(UndoLog::Entry entry) {
    QHash<QString, const Task *> replaced;
    for (const Task &task : entry.replacedTasks)
        replaced.insert(task.id, &task);
    const TaskIndex index(m_hub->tasks());
    std::vector<TaskPtr> restores;
    std::vector<TaskPtr> removals;
    // Tasks that leave their place: removed, or put back under their former parent.
    QSet<QString> leaving;
    QSet<QString> removing;
    // Sub-tasks before their parents: an added task goes only when none of its sub-tasks stays
    // under it (one added since on another device keeps it).
    for (auto it = entry.importedTasks.rbegin(); it != entry.importedTasks.rend(); ++it) {
        const TaskPtr current = m_hub->findTask(it->id);
        // Gone or changed since the import: the later change stands.
        if (!current || current->updatedAt != it->updatedAt)
            continue;
        if (const Task *before = replaced.value(it->id)) {
            restores.push_back(std::make_shared<Task>(*before));
            if (before->pid != current->pid)
                leaving.insert(it->id);
            continue;
        }
        const std::vector<TaskPtr> &children = index.children(it->id);
        if (std::all_of(children.begin(), children.end(), [&](const TaskPtr &child) { return leaving.contains(child->id); })) {
            leaving.insert(it->id);
            removing.insert(it->id);
            removals.push_back(current);
        }
    }
    // A new category goes when nothing that stays is filed in it or below it.
    QHash<QString, QString> categoryAfter;
    for (const TaskPtr &task : restores)
        categoryAfter.insert(task->id, task->category);
    QSet<QString> inUse;
    for (const TaskPtr &task : m_hub->tasks())
        if (!removing.contains(task->id))
            inUse.insert(categoryAfter.value(task->id, task->category));
    std::vector<CategoryPtr> categoryRemovals;
    for (auto it = entry.importedCategories.rbegin(); it != entry.importedCategories.rend(); ++it) {
        const CategoryPtr current = m_hub->findCategory(it->id);
        if (!current || current->updatedAt != it->updatedAt || inUse.contains(it->id))
            continue;
        const bool hasChild = std::any_of(m_hub->categories().begin(), m_hub->categories().end(), [&](const CategoryPtr &c) {
            return c->pid == it->id && std::find(categoryRemovals.begin(), categoryRemovals.end(), c) == categoryRemovals.end();
        });
        if (!hasChild)
            categoryRemovals.push_back(current);
    }
    const int restored = int(restores.size() + removals.size() + categoryRemovals.size());
    // Tasks put back under their former parents before the new parents go, and the tasks
    // before their categories: a client never sees a task without its parent or category.
    if (!restores.empty())
        co_await m_hub->saveMany(std::move(restores));
    if (!removals.empty())
        co_await m_hub->removeMany(std::move(removals));
    if (!categoryRemovals.empty())
        co_await m_hub->removeMany(std::move(categoryRemovals));
    co_return restored;
}

QCoro::Task<> MainController::addImported(std::vector<Category> categories, std::vector<Task> tasks) {
    // A task changed here since the import was planned, to a version as new as the file's,
    // keeps that change (the import's own rule, applied to the data as it is now).
    std::erase_if(tasks, [this](const Task &task) {
        const TaskPtr stored = m_hub->findTask(task.id);
        return stored && stored->updatedAt >= task.updatedAt;
    });
    if (categories.empty() && tasks.empty())
        co_return;
    UndoLog::Entry entry;
    entry.kind = UndoLog::Kind::ImportTasks;
    entry.count = int(tasks.size());
    for (const Task &task : tasks)
        if (const TaskPtr stored = m_hub->findTask(task.id))
            entry.replacedTasks.push_back(*stored);
    entry.importedCategories = categories;
    entry.importedTasks = tasks;
    std::vector<CategoryPtr> newCategories;
    newCategories.reserve(categories.size());
    for (Category &category : categories)
        newCategories.push_back(std::make_shared<Category>(std::move(category)));
    std::vector<TaskPtr> written;
    written.reserve(tasks.size());
    for (Task &task : tasks)
        written.push_back(std::make_shared<Task>(std::move(task)));

    const QPointer<MainController> alive(this);
    std::exception_ptr failure;
    try {
        // Categories first: no task names a category its clients do not know.
        if (!newCategories.empty())
            co_await m_hub->saveMany(std::move(newCategories));
        if (!written.empty())
            co_await m_hub->saveMany(std::move(written));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        throw SessionEnded();
    // Recorded once written (an undo sent earlier could overtake the import on the way), also
    // when a write failed: the hub holds the records and sends them again.
    m_undoLog->record(std::move(entry));
    if (failure)
        std::rethrow_exception(failure);
}

void MainController::expireUndo() { m_undoLog->expireAll(); }

void MainController::removeFoldersOf(const QStringList &taskIds) {
    ++m_folderRemovals;
    runDetached(removeFolders(taskIds));
}

QCoro::Task<> MainController::removeFolders(QStringList taskIds) {
    const QPointer<MainController> alive(this);
    const FolderRemoval removal = co_await removeAttachmentFolders(std::move(taskIds));
    if (removal.firstError)
        qCWarning(lcController).noquote() << "attachment folder of a deleted task not removed:" << describe(removal.firstError);
    if (alive && --m_folderRemovals == 0)
        emit folderRemovalsSettled();
}

QCoro::Task<> MainController::folderRemovalsDone() {
    if (m_folderRemovals > 0)
        co_await qCoro(this, &MainController::folderRemovalsSettled);
}

QCoro::Task<> MainController::reorderCategory(CategoryPtr dragged, CategoryPtr target, bool before) {
    auto changedCategories = queries::reorderCategories(paneCategories(), dragged, target, before);
    if (!changedCategories.empty())
        co_await m_hub->saveMany(std::move(changedCategories));
}

void MainController::toggleDoneById(const QString &taskId) {
    if (const TaskPtr task = taskById(taskId))
        toggleDone(task);
}

void MainController::togglePinnedById(const QString &taskId) {
    if (const TaskPtr task = taskById(taskId))
        togglePinned(task);
}

void MainController::setCategoryById(const QString &taskId, const QString &categoryId) {
    if (const TaskPtr task = taskById(taskId))
        setCategory(task, categoryId);
}

void MainController::setParentById(const QString &taskId, const QString &parentId) {
    const TaskPtr task = taskById(taskId);
    // A parent that is the task itself would cut it off from every list.
    if (task && !parentId.isEmpty() && parentId != taskId)
        setParent(task, parentId);
}

void MainController::deleteTaskById(const QString &taskId) {
    if (const TaskPtr task = taskById(taskId))
        runDetached(deleteTask(task));
}

bool MainController::isTopLevelTask(const QString &taskId) const {
    const TaskPtr task = taskById(taskId);
    return task && task->isTopLevel();
}

} // namespace plenk
