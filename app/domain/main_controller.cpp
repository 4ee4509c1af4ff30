#include "domain/main_controller.h"

#include "core/preference_store.h"
#include "core/service_registry.h"
#include "core/guarded_zone.h"
#include "core/text_resources.h"
#include "domain/built_in_categories.h"
#include "domain/move_tree.h"
#include "domain/seeding.h"

#include <QColor>
#include <QCoro/QCoroFuture>
#include <QLoggingCategory>
#include <QPointer>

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

} // namespace

MainController::MainController(QObject *parent)
    : QObject(parent), m_hub(new DataHub(this)), m_selectedCategory(AllCategory()) {
    connect(this, &MainController::selectionChanged, this, &MainController::updateSelectedCategoryName);
    connect(this, &MainController::changed, this, &MainController::updateSelectedCategoryName);
    updateSelectedCategoryName();
}

MainController::~MainController() = default;

void MainController::setAttachmentFolderRemover(FolderRemover remover) { folderRemover() = std::move(remover); }

void MainController::selectCategory(const CategoryPtr &category) {
    if (!category || category == m_selectedCategory)
        return;
    m_selectedCategory = category;
    emit selectionChanged();
}

void MainController::setSelectionMode(bool on) {
    if (on == m_selectionMode)
        return;
    m_selectionMode = on;
    if (!on)
        m_selectedTaskIds.clear();
    emit selectionChanged();
}

void MainController::setSelectedTaskIds(const QStringList &ids) {
    if (ids == m_selectedTaskIds)
        return;
    m_selectedTaskIds = ids;
    emit selectionChanged();
}

QString MainController::selectedCategoryName() const { return m_selectedCategoryName; }

void MainController::updateSelectedCategoryName() {
    const QString name = TextResources::tr(m_selectedCategory->name);
    if (name == m_selectedCategoryName)
        return;
    m_selectedCategoryName = name;
    emit selectedCategoryNameChanged();
}

void MainController::setCompactLayout(bool compact) {
    if (compact == m_compactLayout)
        return;
    m_compactLayout = compact;
    emit compactLayoutChanged();
}

void MainController::setListPaneWidth(double width) {
    m_listPaneWidth = width;
    service<PreferenceStore>().writePreference(QStringLiteral("viewRatio"), width);
}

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
    m_listPaneWidth = service<PreferenceStore>().readPreference(QStringLiteral("viewRatio"));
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

TaskPtr MainController::taskById(const QString &id) const { return queries::taskById(m_hub->tasks(), id); }

std::vector<DisplayEntry> MainController::displayList() const {
    queries::DisplayOptions options;
    if (const SettingPtr s = setting()) {
        options.orderType = s->orderType;
        options.groupView = s->groupView;
    }
    return queries::displayList(m_hub->tasks(), paneCategories(), m_selectedCategory->id, options);
}

void MainController::addTask(const TaskPtr &task) {
    const QString selected = m_selectedCategory->id;
    task->category = (selected == AllCategoryId || selected == DoneCategoryId) ? InboxCategoryId : selected;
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
    // Every deleted task's files go with it, sub-tasks' included; one at a time, and a folder
    // that cannot be removed does not keep the others.
    if (const FolderRemover remove = folderRemover()) {
        for (const QString &id : std::as_const(*deletedIds)) {
            try {
                co_await remove(id);
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
    }
    if (first) std::rethrow_exception(first);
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
    if (category == m_selectedCategory)
        selectCategory(AllCategory());
    std::vector<QCoro::Task<>> deletions;
    const std::vector<TaskPtr> tasks = m_hub->tasks();
    for (const TaskPtr &task : tasks) {
        // A sub-task already removed with its parent's sub-tree is skipped.
        if (task->category == category->id)
            deletions.push_back([](MainController *self, TaskPtr t) -> QCoro::Task<> {
                const auto &live = self->m_hub->tasks();
                if (std::find(live.begin(), live.end(), t) != live.end())
                    co_await self->deleteTask(t);
            }(this, task));
    }
    co_await whenAll(std::move(deletions));
    co_await m_hub->remove(category);
}

QCoro::Task<> MainController::moveSelected(QString categoryId) {
    std::vector<TaskPtr> moved;
    for (const QString &id : std::as_const(m_selectedTaskIds)) {
        if (const TaskPtr task = taskById(id)) {
            task->category = categoryId;
            moved.push_back(task);
        }
    }
    setSelectionMode(false);
    co_await m_hub->saveMany(std::move(moved));
}

QCoro::Task<> MainController::deleteSelected() {
    std::vector<QCoro::Task<>> deletions;
    for (const QString &id : std::as_const(m_selectedTaskIds)) {
        if (const TaskPtr task = taskById(id))
            deletions.push_back(deleteTask(task));
    }
    co_await whenAll(std::move(deletions));
    setSelectionMode(false);
}

void MainController::selectAllOrNone() {
    const auto entries = displayList();
    if (m_selectedTaskIds.size() == qsizetype(entries.size())) {
        setSelectedTaskIds({});
        return;
    }
    QStringList ids;
    for (const DisplayEntry &entry : entries)
        ids << entry.front()->id;
    setSelectedTaskIds(ids);
}

QCoro::Task<> MainController::reorderCategory(CategoryPtr dragged, CategoryPtr target, bool before) {
    auto changedCategories = queries::reorderCategories(paneCategories(), dragged, target, before);
    if (!changedCategories.empty())
        co_await m_hub->saveMany(std::move(changedCategories));
}

void MainController::selectCategoryById(const QString &categoryId) { selectCategory(categoryById(categoryId)); }

bool MainController::addTaskTitled(const QString &title) {
    if (title.isEmpty())
        return false;
    addTask(std::make_shared<Task>(Task::make(title)));
    return true;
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

void MainController::toggleSelected(const QString &taskId) {
    QStringList ids = m_selectedTaskIds;
    if (!ids.removeOne(taskId))
        ids << taskId;
    setSelectedTaskIds(ids);
}

void MainController::moveSelectedTo(const QString &categoryId) { runDetached(moveSelected(categoryId)); }

void MainController::deleteSelectedTasks() { runDetached(deleteSelected()); }

QVariantList MainController::moveTargets() const {
    QVariantList targets;
    const std::vector<CategoryPtr> pane = paneCategories();
    for (size_t i = 2; i < pane.size(); ++i) {
        targets << QVariantMap{{QStringLiteral("id"), pane[i]->id},
                               {QStringLiteral("name"), TextResources::tr(pane[i]->name)},
                               {QStringLiteral("color"), QColor::fromRgba(QRgb(pane[i]->color))}};
    }
    return targets;
}

QVariantMap MainController::moveTree(const QStringList &taskIds) const {
    const TaskIndex index(m_hub->tasks());
    std::vector<TaskPtr> moving;
    for (const QString &id : taskIds) {
        if (const TaskPtr *task = index.find(id))
            moving.push_back(*task);
    }
    if (moving.empty())
        return {};
    const MoveTree tree = buildMoveTree(index, moving);
    QVariantList nodes;
    for (const MoveTreeNode &node : tree.nodes) {
        nodes << QVariantMap{{QStringLiteral("id"), node.id},
                             {QStringLiteral("title"), node.title},
                             {QStringLiteral("depth"), node.depth},
                             {QStringLiteral("parentRow"), node.parentRow},
                             {QStringLiteral("hasChildren"), node.hasChildren},
                             {QStringLiteral("disabled"), node.disabled}};
    }
    return {{QStringLiteral("titles"), tree.titles},
            {QStringLiteral("initialChoice"), tree.initialChoice},
            {QStringLiteral("nodes"), nodes}};
}

bool MainController::isTopLevelTask(const QString &taskId) const {
    const TaskPtr task = taskById(taskId);
    return task && task->isTopLevel();
}

} // namespace plenk
