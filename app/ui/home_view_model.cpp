/*
 * Keeps the home screen's session state and turns the screens' calls, mostly ids and plain values,
 * into operations on the records object. Display settings are not cached: getters read the
 * records' setting, writes go through changeSetting(), and the notification comes back through the
 * records' changed signal. Longer writes are coroutines, which the id-based calls start detached
 * after resolving or rejecting the id. Selection mode and search exclude each other in one
 * direction: entering selection mode closes the search.
 */
#include "ui/home_view_model.h"

#include "core/guarded_zone.h"
#include "core/preference_store.h"
#include "core/service_registry.h"
#include "core/startup_trace.h"
#include "core/text_resources.h"
#include "domain/built_in_categories.h"
#include "domain/category_palette.h"
#include "domain/move_tree.h"

#include <QColor>
#include <QPointer>
#include <QTimer>

namespace plenk {

namespace {

const QString kListPaneWidthKey = QStringLiteral("viewRatio");

} // namespace

// The selection starts at AllCategory() and selectCategory() refuses null, so the other methods
// dereference m_selectedCategory without a check. Keep both if the selection gets another way to
// change.
HomeViewModel::HomeViewModel(MainController *records, QObject *parent)
    : QObject(parent), m_records(records), m_undoPrompt(new UndoPrompt(records, this)),
      m_selectedCategory(AllCategory()) {
    m_records->QObject::setParent(this); // its own setParent files a task under another
    connect(this, &HomeViewModel::selectionChanged, this, &HomeViewModel::updateSelectedCategoryName);
    connect(m_records, &MainController::changed, this, &HomeViewModel::updateSelectedCategoryName);
    // Emitted for every record change, even when no display setting differs, because the values
    // are read live and there is no earlier copy to compare with.
    connect(m_records, &MainController::changed, this, &HomeViewModel::displaySettingsChanged);
    updateSelectedCategoryName();
}

// Returns a copy, so editing the result changes nothing stored. Without a record it answers a
// default Setting and does not create one.
Setting HomeViewModel::currentSetting() const {
    const SettingPtr stored = m_records->setting();
    return stored ? *stored : Setting();
}

bool HomeViewModel::detailView() const { return currentSetting().detailView; }

void HomeViewModel::setDetailView(bool on) {
    // Comparing with the live value keeps a repeated write from saving again. With no record yet,
    // writing the default value does not create one either.
    if (on != detailView())
        changeSetting([on](Setting &setting) { setting.detailView = on; });
}

bool HomeViewModel::groupView() const { return currentSetting().groupView; }

void HomeViewModel::setGroupView(bool on) {
    if (on != groupView())
        changeSetting([on](Setting &setting) { setting.groupView = on; });
}

QString HomeViewModel::orderType() const { return currentSetting().orderType; }

void HomeViewModel::setOrderType(const QString &orderType) {
    if (orderType != this->orderType())
        changeSetting([&orderType](Setting &setting) { setting.orderType = orderType; });
}

QString HomeViewModel::appearance() const { return currentSetting().appearance; }

void HomeViewModel::setAppearance(const QString &appearance) {
    // The comparison is exact: "dark" is saved, while "Dark" or an empty string is dropped without
    // a signal.
    if (appearance != this->appearance() &&
        (appearance == QLatin1String("system") || appearance == QLatin1String("light") || appearance == QLatin1String("dark")))
        changeSetting([&appearance](Setting &setting) { setting.appearance = appearance; });
}

// `change` runs before this function returns and is not kept, which is why setOrderType() and
// setAppearance() may capture their argument by reference. Deferring the call would leave those
// references dangling.
void HomeViewModel::changeSetting(const std::function<void(Setting &)> &change) {
    SettingPtr setting = m_records->setting();
    if (!setting)
        setting = std::make_shared<Setting>(Setting::make());
    change(*setting);
    m_records->saveSetting(setting);
}

HomeViewModel::~HomeViewModel() = default;

QCoro::Task<> HomeViewModel::initialize() {
    // Once per session, like the records' own initialisation.
    if (m_initializing || m_ready)
        co_return;
    // Set before the first suspension, so that a second call arriving during the wait returns at
    // the guard above.
    m_initializing = true;
    // The view-model can be destroyed while the records initialise. The guarded pointer tells the
    // catch block whether the flag still exists to be reset.
    const QPointer<HomeViewModel> alive(this);
    try {
        co_await m_records->initialize();
    } catch (...) {
        // A refused code ends on the login route; after the login the home view starts again.
        if (alive)
            m_initializing = false;
        throw;
    }
    // Read before readyChanged is emitted, so whoever reacts to it already finds the stored split
    // position.
    m_listPaneWidth = service<PreferenceStore>().readPreference(kListPaneWidthKey);
    startupTrace::mark("home view ready");
    m_ready = true;
    emit readyChanged();
}

void HomeViewModel::selectCategory(const CategoryPtr &category) {
    // Categories are compared by pointer, not by id: another object with the same id counts as a
    // new selection and is announced.
    if (!category || category == m_selectedCategory)
        return;
    m_selectedCategory = category;
    emit selectionChanged();
}

void HomeViewModel::setSelectionMode(bool on) {
    if (on == m_selectionMode)
        return;
    // The selection works on the category's list, not on matches.
    if (on)
        setSearchOpen(false);
    // The mode and the emptied id list are both in place before the one signal, so listeners never
    // see selection mode off with ids left over.
    m_selectionMode = on;
    if (!on)
        m_selectedTaskIds.clear();
    emit selectionChanged();
}

void HomeViewModel::setSelectedTaskIds(const QStringList &ids) {
    // The order of the ids counts: the same ids in another order are stored and announced as a
    // change.
    if (ids == m_selectedTaskIds)
        return;
    m_selectedTaskIds = ids;
    emit selectionChanged();
}

// Runs on each selection or record change, but emits only when the looked-up text differs.
void HomeViewModel::updateSelectedCategoryName() {
    const QString name = TextResources::tr(m_selectedCategory->name);
    if (name == m_selectedCategoryName)
        return;
    m_selectedCategoryName = name;
    emit selectedCategoryNameChanged();
}

void HomeViewModel::setCompactLayout(bool compact) {
    if (compact == m_compactLayout)
        return;
    m_compactLayout = compact;
    emit compactLayoutChanged();
}

// Writes to the preference store on every call, without comparing, and emits nothing.
void HomeViewModel::setListPaneWidth(double width) {
    m_listPaneWidth = width;
    service<PreferenceStore>().writePreference(kListPaneWidthKey, width);
}

std::vector<DisplayEntry> HomeViewModel::displayList() const {
    return m_records->displayList(m_selectedCategory->id);
}

DisplaySlots HomeViewModel::displaySlots() const { return m_records->displaySlots(m_selectedCategory->id); }

void HomeViewModel::setSearchOpen(bool open) {
    if (open == m_searchOpen)
        return;
    m_searchOpen = open;
    if (!open) {
        // Text and query are cleared together: searching() reads m_search, so clearing the text
        // alone would leave the matches showing.
        m_searchText.clear();
        m_search.setQuery({});
    } else {
        // The tasks' texts are folded while the user starts typing.
        QTimer::singleShot(0, this, [this] {
            // The field may have been closed again before the timer fired; then the preparation is
            // skipped. With `this` as context, the callback is dropped if the view-model is gone.
            if (m_searchOpen)
                m_search.prepare(m_records->hub().taskTable());
        });
    }
    emit searchChanged();
}

void HomeViewModel::setSearchText(const QString &text) {
    if (text == m_searchText)
        return;
    m_searchText = text;
    // The query is set before the signal because searching() and searchTerms(), read in response
    // to it, come from m_search.
    m_search.setQuery(text);
    emit searchChanged();
}

DisplaySlots HomeViewModel::searchSlots() const {
    return m_search.find(m_records->hub().taskTable(), m_records->displayOptions());
}

QCoro::Task<> HomeViewModel::moveSelected(QString categoryId) {
    // Copied first, since leaving selection mode clears m_selectedTaskIds and the move would get
    // an empty list. No member is touched after the wait, so no guarded pointer is needed here.
    const QStringList ids = m_selectedTaskIds;
    setSelectionMode(false);
    co_await m_records->moveTasks(ids, std::move(categoryId));
}

QCoro::Task<> HomeViewModel::deleteSelected() {
    const QPointer<HomeViewModel> alive(this);
    // Selection mode ends only after the deletion. If that throws, the line below is not reached
    // and the selection stays as it was.
    co_await m_records->deleteTasks(m_selectedTaskIds);
    if (alive)
        setSelectionMode(false);
}

QCoro::Task<> HomeViewModel::deleteCategory(CategoryPtr category) {
    // Switching before the wait keeps the screens from showing a category while it is being
    // deleted.
    if (category == m_selectedCategory)
        selectCategory(AllCategory());
    co_await m_records->deleteCategory(std::move(category));
}

void HomeViewModel::selectCategoryById(const QString &categoryId) {
    // A null from the lookup is ignored by selectCategory(), so the current selection stays.
    selectCategory(m_records->categoryById(categoryId));
}

bool HomeViewModel::addTaskTitled(const QString &title) {
    // Only a zero-length title is refused; one made of spaces is added. The answer true means that
    // the task was handed to the records.
    if (title.isEmpty())
        return false;
    m_records->addTask(std::make_shared<Task>(Task::make(title)), m_selectedCategory->id);
    return true;
}

void HomeViewModel::toggleSelected(const QString &taskId) {
    QStringList ids = m_selectedTaskIds;
    // removeOne() answers false when the id was absent, and only then is it appended. With a and b
    // selected, toggling a leaves b; toggling it again gives b, a.
    if (!ids.removeOne(taskId))
        ids << taskId;
    setSelectedTaskIds(ids);
}

void HomeViewModel::selectAllOrNone() {
    const auto entries = displayList();
    // With three entries and two ids selected, all three become selected; the next call finds
    // three and three and clears them. An empty list with nothing selected changes nothing and
    // emits nothing.
    if (m_selectedTaskIds.size() == qsizetype(entries.size())) {
        setSelectedTaskIds({});
        return;
    }
    QStringList ids;
    // One id per entry, that of its first task, so every entry must hold at least one task.
    for (const DisplayEntry &entry : entries)
        ids << entry.front()->id;
    setSelectedTaskIds(ids);
}

void HomeViewModel::moveSelectedTo(const QString &categoryId) { runDetached(moveSelected(categoryId)); }

void HomeViewModel::deleteSelectedTasks() { runDetached(deleteSelected()); }

void HomeViewModel::undoLatest() { m_undoPrompt->startUndoLatest(); }

QVariantMap HomeViewModel::categoryForEditor(const QString &categoryId) const {
    // A built-in id is treated like an unknown one and gets a new category's values, so the editor
    // never shows a built-in category's own.
    const CategoryPtr category = isBuiltInCategory(categoryId) ? nullptr : m_records->categoryById(categoryId);
    if (!category)
        return {{QStringLiteral("name"), QString()}, {QStringLiteral("color"), double(Category::defaultColor)}};
    return {{QStringLiteral("name"), category->name}, {QStringLiteral("color"), double(category->color)}};
}

QVariantList HomeViewModel::categoryPalette() const {
    QVariantList colors;
    // Colours cross to QML as double: an opaque ARGB value such as 0xFF000000 is 4278190080, too
    // large for a signed 32-bit int but exact in a double.
    for (const qint64 color : CategoryPalette::colors)
        colors << double(color);
    return colors;
}

void HomeViewModel::saveCategoryFromEditor(const QString &categoryId, const QString &name, double color) {
    // The empty id means "new" and must be handled first; the checks below concern existing
    // categories. An edit passes on the category's own pid unchanged.
    if (categoryId.isEmpty()) {
        m_records->addCategory(name, qint64(color));
        return;
    }
    if (isBuiltInCategory(categoryId))
        return;
    if (const CategoryPtr category = m_records->categoryById(categoryId))
        m_records->editCategory(category, name, qint64(color), category->pid);
}

void HomeViewModel::deleteCategoryById(const QString &categoryId) {
    if (isBuiltInCategory(categoryId))
        return;
    if (CategoryPtr category = m_records->categoryById(categoryId))
        runDetached(deleteCategory(std::move(category)));
}

void HomeViewModel::reorderCategoryById(const QString &draggedId, const QString &targetId, bool before) {
    // Ids are checked before any lookup; then both must resolve, or no reorder is started.
    if (draggedId == targetId || isBuiltInCategory(draggedId) || isBuiltInCategory(targetId))
        return;
    CategoryPtr dragged = m_records->categoryById(draggedId);
    CategoryPtr target = m_records->categoryById(targetId);
    if (dragged && target)
        runDetached(m_records->reorderCategory(std::move(dragged), std::move(target), before));
}

void HomeViewModel::moveCategoryById(const QString &categoryId, int step) {
    if (step == 0 || isBuiltInCategory(categoryId))
        return;
    QStringList userIds; // the user list of the pane, top to bottom
    for (const CategoryPtr &category : m_records->paneCategories())
        if (!isBuiltInCategory(category->id))
            userIds << category->id;
    const qsizetype at = userIds.indexOf(categoryId);
    // Only the sign of step counts, so 5 moves one place like 1. With user categories A, B, C,
    // moving B by -1 gives at 1 and to 0: B is dropped before A. Moving C by 1 gives to 3, past
    // the end, and nothing happens.
    const qsizetype to = at + (step < 0 ? -1 : 1);
    // The test of `at` is needed on its own: an unknown id gives -1, and a step down would turn
    // that into the valid index 0.
    if (at < 0 || to < 0 || to >= userIds.size())
        return;
    reorderCategoryById(categoryId, userIds[to], step < 0);
}

QVariantList HomeViewModel::moveTargets() const {
    QVariantList targets;
    for (const CategoryPtr &category : m_records->paneCategories()) {
        if (isViewCategory(category->id))
            continue; // no task is filed in "全部待办" or "已完成"
        // The colour is a QColor here, unlike the plain number the category editor gets. The cast
        // to QRgb keeps the low 32 bits.
        targets << QVariantMap{{QStringLiteral("id"), category->id},
                               {QStringLiteral("name"), TextResources::tr(category->name)},
                               {QStringLiteral("color"), QColor::fromRgba(QRgb(category->color))}};
    }
    return targets;
}

QVariantMap HomeViewModel::moveTree(const QStringList &taskIds) const {
    const TaskIndex index(m_records->hub().tasks());
    std::vector<TaskPtr> moving;
    for (const QString &id : taskIds) {
        // Ids that no longer resolve are skipped and the rest keep the caller's order. If none is
        // left, the map is empty, without even the "nodes" key.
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

} // namespace plenk
