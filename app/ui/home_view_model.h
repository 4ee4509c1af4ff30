#pragma once

#include "domain/main_controller.h"
#include "domain/task_search.h"
#include "ui/undo_prompt.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace plenk {

// The state of the home view for one session: the selected category, the multi-selection, the
// compact layout and the split position, and the data of the move dialogs. It owns the
// session's records (`records`), through which the screens change data. The restart scope's
// session object in the desktop app: made anew, with its records, on every restart.
// Not final: Qt 6.4 derives from QML-registered default-constructible types even when uncreatable.
class HomeViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made with each session by the restart scope")
    Q_DISABLE_COPY_MOVE(HomeViewModel)
    Q_PROPERTY(plenk::MainController *records READ recordsObject CONSTANT)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(QString selectedCategoryId READ selectedCategoryId NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedCategoryName READ selectedCategoryName NOTIFY selectedCategoryNameChanged)
    Q_PROPERTY(bool selectionMode READ selectionMode WRITE setSelectionMode NOTIFY selectionChanged)
    Q_PROPERTY(QStringList selectedTaskIds READ selectedTaskIds NOTIFY selectionChanged)
    Q_PROPERTY(bool compactLayout READ compactLayout WRITE setCompactLayout NOTIFY compactLayoutChanged)
    // The display settings of the settings record; each change saves the record.
    Q_PROPERTY(bool detailView READ detailView WRITE setDetailView NOTIFY displaySettingsChanged)
    Q_PROPERTY(bool groupView READ groupView WRITE setGroupView NOTIFY displaySettingsChanged)
    Q_PROPERTY(QString orderType READ orderType WRITE setOrderType NOTIFY displaySettingsChanged)
    // "system", "light" or "dark", kept in the settings record so that devices agree.
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY displaySettingsChanged)
    // The search over every category: whether its field is open, what is typed, and whether
    // that holds a term (the list then shows the matches).
    Q_PROPERTY(bool searchOpen READ searchOpen WRITE setSearchOpen NOTIFY searchChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY searchChanged)

public:
    // Takes `records` as its child.
    explicit HomeViewModel(MainController *records, QObject *parent = nullptr);
    ~HomeViewModel() override;

    [[nodiscard]] MainController &records() { return *m_records; }
    [[nodiscard]] const MainController &records() const { return *m_records; }

    // Home-view initialisation: the records' (start the hub, seed an empty database), then the
    // stored split position. Runs once per session; later calls, and calls while it runs, return
    // at once.
    QCoro::Task<> initialize();
    [[nodiscard]] bool ready() const { return m_ready; }

    [[nodiscard]] const CategoryPtr &selectedCategory() const { return m_selectedCategory; }
    [[nodiscard]] QString selectedCategoryId() const { return m_selectedCategory->id; }
    void selectCategory(const CategoryPtr &category);
    // The selected category's name, looked up as text.
    [[nodiscard]] QString selectedCategoryName() const { return m_selectedCategoryName; }
    [[nodiscard]] bool selectionMode() const { return m_selectionMode; }
    // Leaving selection mode empties the selection.
    void setSelectionMode(bool on);
    [[nodiscard]] QStringList selectedTaskIds() const { return m_selectedTaskIds; }
    void setSelectedTaskIds(const QStringList &ids);
    // Whether the list pane is 450 pixels wide or narrower; written by the list pane.
    [[nodiscard]] bool compactLayout() const { return m_compactLayout; }
    void setCompactLayout(bool compact);
    // The stored split position ("viewRatio"), read during initialisation; null when absent.
    [[nodiscard]] QJsonValue listPaneWidth() const { return m_listPaneWidth; }
    // Keeps the split position and stores it as "viewRatio".
    void setListPaneWidth(double width);

    // The settings record as stored, or a new record's values before there is one.
    [[nodiscard]] Setting currentSetting() const;
    [[nodiscard]] bool detailView() const;
    void setDetailView(bool on);
    [[nodiscard]] bool groupView() const;
    void setGroupView(bool on);
    [[nodiscard]] QString orderType() const;
    void setOrderType(const QString &orderType);
    [[nodiscard]] QString appearance() const;
    void setAppearance(const QString &appearance);
    // Changes the settings record (made when there is none yet) and saves it.
    void changeSetting(const std::function<void(Setting &)> &change);

    // The display entries of the selected category's list.
    [[nodiscard]] std::vector<DisplayEntry> displayList() const;
    // The same as slots of the hub's task table.
    [[nodiscard]] DisplaySlots displaySlots() const;

    [[nodiscard]] bool searchOpen() const { return m_searchOpen; }
    // Closing the search empties it; the list is the selected category's again.
    void setSearchOpen(bool open);
    [[nodiscard]] QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    [[nodiscard]] bool searching() const { return m_search.active(); }
    // The folded terms of the search text.
    [[nodiscard]] const QStringList &searchTerms() const { return m_search.terms(); }
    // The matches of the search text as entries of the hub's task table (see TaskSearch).
    [[nodiscard]] DisplaySlots searchSlots() const;
    [[nodiscard]] const TaskSearch &search() const { return m_search; }

    // Files the selected tasks in the category and leaves selection mode.
    QCoro::Task<> moveSelected(QString categoryId);
    // Deletes the selected tasks, then leaves selection mode.
    QCoro::Task<> deleteSelected();
    // Deleting the selected category selects "全部待办" first.
    QCoro::Task<> deleteCategory(CategoryPtr category);

    // The screens' calls; ids that resolve to nothing change nothing.
    Q_INVOKABLE void selectCategoryById(const QString &categoryId);
    // The input line: a new top-level task titled `title` (kept as typed) in the list shown.
    // Nothing for an empty title.
    Q_INVOKABLE bool addTaskTitled(const QString &title);
    // Selection mode: a top-level task's id in or out of the selection.
    Q_INVOKABLE void toggleSelected(const QString &taskId);
    // Every entry of the list, or none when every one is selected already.
    Q_INVOKABLE void selectAllOrNone();
    Q_INVOKABLE void moveSelectedTo(const QString &categoryId);
    Q_INVOKABLE void deleteSelectedTasks();
    // Ctrl+Z: takes the latest change still in its undo window back; nothing when there is none.
    Q_INVOKABLE void undoLatest();
    // Where a task can be moved: the inbox and the stored pane categories, [{id, name, color}].
    Q_INVOKABLE [[nodiscard]] QVariantList moveTargets() const;
    // The tree in which the given sub-tasks can be moved: {titles, initialChoice, nodes:
    // [{id, title, depth, parentRow, hasChildren, disabled}]}; empty when no id resolves.
    Q_INVOKABLE [[nodiscard]] QVariantMap moveTree(const QStringList &taskIds) const;

    // The category editor. Its values for a user category: {name, color (ARGB number)}; for an
    // empty or unknown id a new category's: an empty name and the default grey.
    Q_INVOKABLE [[nodiscard]] QVariantMap categoryForEditor(const QString &categoryId) const;
    // The palette's colours in order (ARGB numbers), and the default grey.
    Q_INVOKABLE [[nodiscard]] QVariantList categoryPalette() const;
    Q_INVOKABLE [[nodiscard]] double defaultCategoryColor() const { return double(Category::defaultColor); }
    // "确定": a new category (empty id) is added after every other; a user category is saved.
    // Built-in categories and ids that resolve to nothing change nothing.
    Q_INVOKABLE void saveCategoryFromEditor(const QString &categoryId, const QString &name, double color);
    // Deletes a user category with every task filed under it and their sub-trees; a selected
    // category hands the selection to "全部待办" first.
    Q_INVOKABLE void deleteCategoryById(const QString &categoryId);
    // A user category dropped before or after another one of the pane: every user category is
    // renumbered in the new order and all are saved together. A drop on itself changes nothing.
    Q_INVOKABLE void reorderCategoryById(const QString &draggedId, const QString &targetId, bool before);
    // The keyboard's reorder (Ctrl+Up / Ctrl+Down on a tile in edit mode): the user category
    // dropped before the user category above it (step < 0) or after the one below it (step > 0),
    // as the drag would; at either end, for a built-in or an unknown id nothing changes.
    Q_INVOKABLE void moveCategoryById(const QString &categoryId, int step);

signals:
    void readyChanged();
    void selectionChanged();
    void selectedCategoryNameChanged();
    void compactLayoutChanged();
    void displaySettingsChanged();
    void searchChanged();

private:
    [[nodiscard]] MainController *recordsObject() const { return m_records; }
    void updateSelectedCategoryName();

    MainController *m_records;
    UndoPrompt *m_undoPrompt;
    CategoryPtr m_selectedCategory;
    QString m_selectedCategoryName;
    bool m_selectionMode = false;
    bool m_searchOpen = false;
    QString m_searchText;
    // Keeps the tasks' folded texts between keystrokes.
    mutable TaskSearch m_search;
    QStringList m_selectedTaskIds;
    bool m_compactLayout = true;
    QJsonValue m_listPaneWidth;
    bool m_ready = false;
    bool m_initializing = false;
};

} // namespace plenk
