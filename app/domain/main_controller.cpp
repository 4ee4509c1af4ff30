#include "domain/main_controller.h"

#include "core/guarded_zone.h"
#include "core/restart_scope.h"
#include "core/service_registry.h"
#include "domain/seeding.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSet>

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

// Every deleted task's files go with it; one folder at a time, and a folder that cannot be
// removed does not keep the others.
QCoro::Task<FolderRemoval> removeAttachmentFolders(QStringList taskIds) {
    FolderRemoval removal;
    for (const QString &id : std::as_const(taskIds)) {
        // Looked up for each folder: the service that removes them may have ended meanwhile.
        const MainController::FolderRemover &remove = folderRemover();
        if (!remove)
            co_return removal;
        try {
            co_await remove(id);
        } catch (...) {
            if (!removal.firstError)
                removal.firstError = std::current_exception();
        }
    }
    co_return removal;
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

} // namespace

MainController::MainController(QObject *parent) : QObject(parent), m_hub(new DataHub(this)) {}

MainController::~MainController() = default;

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
            co_await seedFirstRun(*this);
            qCInfo(lcController) << "first run: seeded the guide, the built-in categories and the settings";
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
    const TaskIndex index(m_hub->tasks());
    task->order = qint64(index.children(parent->id).size());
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
    return TaskIndex(m_hub->tasks()).children(taskId);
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

QCoro::Task<> MainController::deleteSubTree(TaskPtr task, std::shared_ptr<QStringList> deletedIds) {
    std::vector<QCoro::Task<>> children;
    const TaskIndex index(m_hub->tasks());
    for (const TaskPtr &child : index.children(task->id))
        children.push_back(deleteSubTree(child, deletedIds));
    co_await whenAll(std::move(children));
    co_await m_hub->remove(task);
    deletedIds->append(task->id);
}

QCoro::Task<> MainController::deleteTask(TaskPtr task) {
    auto deletedIds = std::make_shared<QStringList>();
    std::exception_ptr first;
    try {
        co_await deleteSubTree(task, deletedIds);
    } catch (const SessionEnded &) {
        throw; // the data source may have changed: its files are not ours to touch now
    } catch (...) {
        first = std::current_exception();
    }
    // Sub-tasks' files go too, also when a deletion failed part of the way.
    const FolderRemoval removal = co_await removeAttachmentFolders(*deletedIds);
    if (!first)
        first = removal.firstError;
    if (first)
        std::rethrow_exception(first);
}

QCoro::Task<> MainController::deleteTasks(QStringList taskIds) {
    std::vector<QCoro::Task<>> deletions;
    for (const QString &id : std::as_const(taskIds)) {
        if (const TaskPtr task = taskById(id))
            deletions.push_back(deleteTask(task));
    }
    co_await whenAll(std::move(deletions));
}

QCoro::Task<> MainController::moveTasks(QStringList taskIds, QString categoryId) {
    std::vector<TaskPtr> moved;
    for (const QString &id : std::as_const(taskIds)) {
        if (const TaskPtr task = taskById(id)) {
            task->category = categoryId;
            moved.push_back(task);
        }
    }
    co_await m_hub->saveMany(std::move(moved));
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
    const std::vector<TaskPtr> deleted = subTreesOfCategory(m_hub->tasks(), category->id);
    QStringList deletedIds;
    for (const TaskPtr &task : deleted)
        deletedIds << task->id;
    // One deleteMany, one commit; a refused code or the end of the session stops here, before
    // any file is touched.
    co_await m_hub->removeMany(deleted);
    // A folder that could not be removed keeps the category, as it did when each task was
    // deleted on its own.
    const FolderRemoval removal = co_await removeAttachmentFolders(deletedIds);
    if (removal.firstError)
        std::rethrow_exception(removal.firstError);
    co_await m_hub->remove(category);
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
