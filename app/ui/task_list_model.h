#pragma once

#include "domain/task_queries.h"
#include "domain/task_search.h"
#include "protocol/timestamp.h"
#include "ui/home_list_model.h"

#include <QColor>
#include <QSet>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace plenk {

// One row of the task list: an element of a display entry's chain (the top-level task first).
struct TaskRow {
    QString key; // the task's id
    QString topId;
    QString title;
    QString contentLine;
    Timestamp updatedAt;
    QRgb color = 0; // the top-level task's category colour; 0 when that category is gone
    int childCount = 0; // direct sub-tasks (counted in the detail view only), and how many are done
    int doneChildCount = 0;
    int categoryKey = -1; // the top-level task's category, as the task table numbers them
    bool pinned = false;
    bool done = false;
    bool topLevel = false;
    bool firstInEntry = false;
    bool lastInEntry = false; // the chain's last element, even when only the top row is drawn
    bool selected = false;
    // The task's slot in the task table and the stamp of its state there; rows of equal stamps
    // were made from the same state of the task.
    int slot = -1;
    quint64 stamp = 0;
    int topSlot = -1;
    // Set on a row built beside the model's current row of the same slot, task state and top
    // task: key, topId, title and contentLine are left empty, and the current row's stay when
    // the row is taken over (copying 26,000 rows' texts per keystroke costs a third of it).
    bool textsKept = false;

    // The share of sub-tasks done, for the ring; -1: no ring.
    [[nodiscard]] double progress() const { return childCount > 0 ? double(doneChildCount) / double(childCount) : -1; }

    // Becomes `next`, keeping its own texts when next's were kept.
    void takeOver(TaskRow &&next);

    friend bool operator==(const TaskRow &a, const TaskRow &b);
};

// What the rows are made of besides the entries.
struct TaskRowSource {
    const TaskTable *table = nullptr; // the tasks the entries' slots name
    std::vector<CategoryPtr> categories; // every category, built-in ones included
    bool detailView = true;
    QSet<QString> selected;
    // The search when the entries are its matches: a row's content line is then the line that
    // holds a match.
    const TaskSearch *search = nullptr;
};

// The task list of the main screen, one row per drawn chain element of the selected
// category's display entries.
// Not final: QML derives from creatable types.
class TaskListModel : public HomeListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_DISABLE_COPY_MOVE(TaskListModel)
    Q_PROPERTY(int entryCount READ entryCount NOTIFY countChanged)
    // Shows the matches of the home view's search instead of the selected category's list.
    Q_PROPERTY(bool searchResults READ searchResults WRITE setSearchResults NOTIFY searchResultsChanged)

public:
    enum Role {
        TaskIdRole = Qt::UserRole + 1,
        TopTaskIdRole,
        TitleRole,
        ContentLineRole,
        DateLabelRole,
        CategoryColorRole,
        HasColorRole,
        ProgressRole,
        PinnedRole,
        DoneRole,
        TopLevelRole,
        FirstInEntryRole,
        LastInEntryRole,
        SelectedRole,
        // The title and content line as styled text with the search's matches emphasised (the
        // task's text escaped); empty outside the search.
        TitleMarkupRole,
        ContentMarkupRole,
        // What a screen reader says after the title: the category, the sub-tasks done of all
        // ("3/5"), pinned.
        DescriptionRole,
    };
    Q_ENUM(Role)

    explicit TaskListModel(QObject *parent = nullptr);

    // The number of display entries (blocks of rows); of the search's matches, all of them,
    // also those not listed yet.
    [[nodiscard]] int entryCount() const { return m_entryCount; }
    // The search's matches are listed a page of entries at a time: the first page with each
    // new query, the next ones as the view asks for them (scrolling to the end).
    static constexpr int kSearchPage = 100;
    [[nodiscard]] const std::vector<TaskRow> &rows() const { return m_rows; }
    // For the list's keyboard selection, which follows a task by id: the row showing that task
    // (-1 for none), and the task and kind of a row ("" and false outside the rows).
    Q_INVOKABLE [[nodiscard]] int rowOfTask(const QString &taskId) const;
    Q_INVOKABLE [[nodiscard]] QString taskIdAt(int row) const;
    Q_INVOKABLE [[nodiscard]] bool topLevelAt(int row) const;

    [[nodiscard]] bool searchResults() const { return m_searchResults; }
    void setSearchResults(bool on);

    // `text` as StyledText: escaped, with every match of the folded terms in the accent colour
    // and bold.
    [[nodiscard]] static QString markup(QStringView text, const QStringList &terms);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    [[nodiscard]] bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // The rows of these entries of source.table; with detailView off only each entry's top row.
    [[nodiscard]] static std::vector<TaskRow> buildRows(const DisplaySlots &entries, const TaskRowSource &source);
    // Takes over new rows by difference; rows of one table generation (`generation`, 0 for
    // none) are matched by slot.
    void applyRows(std::vector<TaskRow> rows, quint64 generation = 0, int slotCount = 0);
    // Builds the rows of these entries and takes them over; rows of unchanged tasks keep what
    // they hold.
    void showEntries(const DisplaySlots &entries, const TaskRowSource &source);

signals:
    void searchResultsChanged();

protected:
    void recompute() override;

private:
    // buildRows into `rows` (emptied first); rows of `current` (by slot, of the same table
    // generation) whose task and top task are unchanged come with their texts kept.
    static void buildRows(const DisplaySlots &entries, const TaskRowSource &source, const std::vector<TaskRow> &current,
                          std::vector<TaskRow> &rows);
    // applyRows, using up `rows`.
    void takeOver(std::vector<TaskRow> &rows, quint64 generation, int slotCount);
    void scheduleMidnight();

    std::vector<TaskRow> m_rows;
    std::vector<TaskRow> m_next; // room for the next rows, kept between recomputes
    quint64 m_generation = 0; // of the task table the rows' slots belong to
    size_t m_removalsSeen = 0; // of that table's removals, which the rows' slots follow
    int m_entryCount = 0;
    // Of the search's matches: the entries listed, and all there are.
    int m_listedEntries = kSearchPage;
    int m_foundEntries = 0;
    bool m_searchResults = false;
    QStringList m_terms; // the search's, which the rows' markup shows
    std::vector<QString> m_categoryNames; // by the task table's category key, in the interface's language
    // Date labels name the day: they are renewed when one begins.
    QTimer m_midnight;
};

} // namespace plenk
