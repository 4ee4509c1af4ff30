#pragma once

#include "domain/data_hub.h"
#include "domain/task_queries.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace plenk {

// The state and record operations behind the screens: the selected category, the
// multi-selection, readiness, the connection flag and the DataHub. Made anew on every restart.
// Not final: Qt 6.4 derives from QML-registered default-constructible types even when uncreatable.
class MainController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the restart scope")
    Q_DISABLE_COPY_MOVE(MainController)
    Q_PROPERTY(QString selectedCategoryId READ selectedCategoryId NOTIFY selectionChanged)
    Q_PROPERTY(bool selectionMode READ selectionMode WRITE setSelectionMode NOTIFY selectionChanged)
    Q_PROPERTY(QStringList selectedTaskIds READ selectedTaskIds NOTIFY selectionChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(QString selectedCategoryName READ selectedCategoryName NOTIFY selectedCategoryNameChanged)
    Q_PROPERTY(bool compactLayout READ compactLayout WRITE setCompactLayout NOTIFY compactLayoutChanged)

public:
    explicit MainController(QObject *parent = nullptr);
    ~MainController() override;

    [[nodiscard]] DataHub &hub() { return *m_hub; }
    [[nodiscard]] const DataHub &hub() const { return *m_hub; }

    [[nodiscard]] const CategoryPtr &selectedCategory() const { return m_selectedCategory; }
    [[nodiscard]] QString selectedCategoryId() const { return m_selectedCategory->id; }
    void selectCategory(const CategoryPtr &category);
    [[nodiscard]] bool selectionMode() const { return m_selectionMode; }
    void setSelectionMode(bool on);
    [[nodiscard]] QStringList selectedTaskIds() const { return m_selectedTaskIds; }
    void setSelectedTaskIds(const QStringList &ids);
    // The selected category's name, looked up as text.
    [[nodiscard]] QString selectedCategoryName() const;
    // Whether the list pane is 450 pixels wide or narrower; written by the list pane.
    [[nodiscard]] bool compactLayout() const { return m_compactLayout; }
    void setCompactLayout(bool compact);
    [[nodiscard]] bool ready() const { return m_ready; }
    [[nodiscard]] bool connected() const { return m_connected; }
    // The stored split position ("viewRatio"), read during initialisation; null when absent.
    [[nodiscard]] QJsonValue listPaneWidth() const { return m_listPaneWidth; }
    void setListPaneWidth(double width);

    // Home-view initialisation: start the hub, seed an empty database, read the split position.
    // Runs once per session; later calls return at once.
    QCoro::Task<> initialize();

    // Queries over the hub's lists.
    [[nodiscard]] SettingPtr setting() const;
    [[nodiscard]] std::vector<CategoryPtr> allCategories() const;
    [[nodiscard]] std::vector<CategoryPtr> paneCategories() const;
    [[nodiscard]] CategoryPtr categoryById(const QString &id) const;
    [[nodiscard]] TaskPtr taskById(const QString &id) const;
    [[nodiscard]] std::vector<DisplayEntry> displayList() const;

    // Record operations.
    void saveTask(const TaskPtr &task) { m_hub->save(task); }
    void saveCategory(const CategoryPtr &category) { m_hub->save(category); }
    void saveSetting(const SettingPtr &setting) { m_hub->save(setting); }
    QCoro::Task<> saveTasks(std::vector<TaskPtr> tasks) { return m_hub->saveMany(std::move(tasks)); }
    QCoro::Task<> saveCategories(std::vector<CategoryPtr> categories) { return m_hub->saveMany(std::move(categories)); }
    void addTask(const TaskPtr &task);
    // Nothing for an empty title.
    TaskPtr addSubTask(const TaskPtr &parent, const QString &title);
    void toggleDone(const TaskPtr &task);
    void togglePinned(const TaskPtr &task);
    void setCategory(const TaskPtr &task, const QString &categoryId);
    void setParent(const TaskPtr &task, const std::optional<QString> &parentId);
    // Deletes the task's whole sub-tree, children before parents, then the attachment folder of
    // every task deleted.
    QCoro::Task<> deleteTask(TaskPtr task);
    CategoryPtr addCategory(const QString &name, qint64 color, const std::optional<QString> &parentId = std::nullopt);
    void editCategory(const CategoryPtr &category, const QString &name, qint64 color,
                      const std::optional<QString> &parentId);
    QCoro::Task<> deleteCategory(CategoryPtr category);
    QCoro::Task<> moveSelected(QString categoryId);
    QCoro::Task<> deleteSelected();
    Q_INVOKABLE void selectAllOrNone();
    // Drops a category before or after another in the pane and saves the new orders.
    QCoro::Task<> reorderCategory(CategoryPtr dragged, CategoryPtr target, bool before);

    // Removes a deleted task's attachment folder; set by the attachment service when it exists.
    using FolderRemover = std::function<QCoro::Task<>(QString taskId)>;
    static void setAttachmentFolderRemover(FolderRemover remover);

    // The screens' calls, by record id; ids that resolve to nothing change nothing.
    Q_INVOKABLE void selectCategoryById(const QString &categoryId);
    // The input line: a new top-level task titled `title` (kept as typed) in the selected
    // category, or in the inbox for the built-in views. Nothing for an empty title.
    Q_INVOKABLE bool addTaskTitled(const QString &title);
    Q_INVOKABLE void toggleDoneById(const QString &taskId);
    Q_INVOKABLE void togglePinnedById(const QString &taskId);
    Q_INVOKABLE void setCategoryById(const QString &taskId, const QString &categoryId);
    Q_INVOKABLE void setParentById(const QString &taskId, const QString &parentId);
    Q_INVOKABLE void deleteTaskById(const QString &taskId);
    // Selection mode: a top-level task's id in or out of the selection.
    Q_INVOKABLE void toggleSelected(const QString &taskId);
    Q_INVOKABLE void moveSelectedTo(const QString &categoryId);
    Q_INVOKABLE void deleteSelectedTasks();
    // Where a task can be moved: the inbox and the stored pane categories, [{id, name, color}].
    Q_INVOKABLE [[nodiscard]] QVariantList moveTargets() const;
    // The tree in which the given sub-tasks can be moved: {titles, initialChoice, nodes:
    // [{id, title, depth, parentRow, hasChildren, disabled}]}; empty when no id resolves.
    Q_INVOKABLE [[nodiscard]] QVariantMap moveTree(const QStringList &taskIds) const;
    Q_INVOKABLE [[nodiscard]] bool isTopLevelTask(const QString &taskId) const;

signals:
    void selectedCategoryNameChanged();
    void compactLayoutChanged();
    void selectionChanged();
    void readyChanged();
    void connectedChanged();
    // The lists changed: every query may answer differently.
    void changed();

private:
    void updateSelectedCategoryName();
    // Adds the id of every task it deleted to deletedIds.
    QCoro::Task<> deleteSubTree(TaskPtr task, std::shared_ptr<QStringList> deletedIds);

    DataHub *m_hub;
    CategoryPtr m_selectedCategory;
    bool m_selectionMode = false;
    QStringList m_selectedTaskIds;
    bool m_ready = false;
    bool m_compactLayout = true;
    QString m_selectedCategoryName;
    bool m_connected = true;
    bool m_subscribed = false;
    bool m_initializing = false;
    QJsonValue m_listPaneWidth;
};

} // namespace plenk
