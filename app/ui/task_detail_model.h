#pragma once

#include "ui/home_list_model.h"

#include <QColor>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace plenk {

// One sub-task of the task page.
struct SubtaskRow {
    QString key; // the sub-task's id
    QString title;
    QString content;
    double progress = -1; // -1: no ring (done, or no sub-tasks of its own)
    bool done = false;
    bool selected = false;

    friend bool operator==(const SubtaskRow &, const SubtaskRow &) = default;
};

// The state of one task page: the task found by `taskId` (its fields as the page shows them),
// its direct sub-tasks by order as the rows, and the page's own sub-task selection. Edits go to
// the records at once, through the hub's delayed save; the page follows every change of the
// records, its own and those made elsewhere.
// Not final: QML derives from creatable types.
class TaskDetailModel : public HomeListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_DISABLE_COPY_MOVE(TaskDetailModel)
    Q_PROPERTY(QString taskId READ taskId WRITE setTaskId NOTIFY taskIdChanged)
    Q_PROPERTY(bool exists READ exists NOTIFY taskChanged)
    Q_PROPERTY(QString title READ title NOTIFY taskChanged)
    Q_PROPERTY(QString content READ content NOTIFY taskChanged)
    Q_PROPERTY(QString dateText READ dateText NOTIFY taskChanged)
    Q_PROPERTY(bool topLevel READ topLevel NOTIFY taskChanged)
    Q_PROPERTY(QString categoryId READ categoryId NOTIFY taskChanged)
    Q_PROPERTY(QString categoryName READ categoryName NOTIFY taskChanged)
    // The names of the task's attachments, in order.
    Q_PROPERTY(QStringList attachments READ attachments NOTIFY taskChanged)
    // The colour of the top-level task's category; transparent when that category is gone.
    Q_PROPERTY(QColor categoryColor READ categoryColor NOTIFY taskChanged)
    Q_PROPERTY(bool subtaskSelectionMode READ subtaskSelectionMode WRITE setSubtaskSelectionMode NOTIFY
                   subtaskSelectionChanged)
    Q_PROPERTY(QStringList selectedSubtaskIds READ selectedSubtaskIds WRITE setSelectedSubtaskIds NOTIFY
                   subtaskSelectionChanged)

public:
    enum Role {
        TaskIdRole = Qt::UserRole + 1,
        TitleRole,
        ContentRole,
        ProgressRole,
        DoneRole,
        SelectedRole,
    };
    Q_ENUM(Role)

    explicit TaskDetailModel(QObject *parent = nullptr);

    [[nodiscard]] QString taskId() const { return m_taskId; }
    void setTaskId(const QString &taskId);
    [[nodiscard]] TaskPtr task() const;
    [[nodiscard]] bool exists() const { return m_page.exists; }
    [[nodiscard]] QString title() const { return m_page.title; }
    [[nodiscard]] QString content() const { return m_page.content; }
    [[nodiscard]] QString dateText() const { return m_page.dateText; }
    [[nodiscard]] bool topLevel() const { return m_page.topLevel; }
    [[nodiscard]] QString categoryId() const { return m_page.categoryId; }
    [[nodiscard]] QString categoryName() const { return m_page.categoryName; }
    [[nodiscard]] QStringList attachments() const { return m_page.attachments; }
    [[nodiscard]] QColor categoryColor() const { return m_page.color ? QColor::fromRgba(m_page.color) : QColor(Qt::transparent); }
    [[nodiscard]] const std::vector<SubtaskRow> &rows() const { return m_rows; }

    [[nodiscard]] bool subtaskSelectionMode() const { return m_selectionMode; }
    // Empties the selection, then sets the mode.
    void setSubtaskSelectionMode(bool on);
    [[nodiscard]] QStringList selectedSubtaskIds() const { return m_selectedIds; }
    void setSelectedSubtaskIds(const QStringList &ids);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // The page's own task; nothing happens while it does not exist.
    Q_INVOKABLE void setTitle(const QString &title);
    Q_INVOKABLE void setContent(const QString &content);
    Q_INVOKABLE void setCategory(const QString &categoryId);
    // The task's attachment names become `names`, and the task is saved.
    Q_INVOKABLE void setAttachments(const QStringList &names);
    // A new last sub-task; nothing for an empty title.
    Q_INVOKABLE bool addSubtask(const QString &title);
    // The row at `from` dropped into the gap `to` (counted before it leaves): every sub-task is
    // renumbered 0..n-1 and all are saved together. A gap past the end changes nothing.
    Q_INVOKABLE void moveSubtask(int from, int to);

    // A sub-task of the page by id; ids that are not its sub-tasks change nothing.
    Q_INVOKABLE void setSubtaskTitle(const QString &subtaskId, const QString &title);
    Q_INVOKABLE void setSubtaskContent(const QString &subtaskId, const QString &content);
    Q_INVOKABLE void toggleSubtaskDone(const QString &subtaskId);
    // Gives the tasks the parent `parentId` in the tree, last among its children; with the
    // selection's ids it leaves selection mode after.
    Q_INVOKABLE void moveSubtasks(const QStringList &subtaskIds, const QString &parentId);
    // Deletes the selected sub-tasks (with their sub-trees) one after another, then leaves
    // selection mode.
    Q_INVOKABLE void deleteSelectedSubtasks();

    Q_INVOKABLE void toggleSubtaskSelected(const QString &subtaskId);
    // Every sub-task, or none when every one is selected already.
    Q_INVOKABLE void selectAllOrNone();

signals:
    void taskIdChanged();
    void taskChanged();
    void subtaskSelectionChanged();

protected:
    void recompute() override;

private:
    // What the page shows of its task.
    struct Page {
        bool exists = false;
        QString title;
        QString content;
        QString dateText;
        bool topLevel = false;
        QString categoryId;
        QString categoryName;
        QRgb color = 0;
        QStringList attachments;
        friend bool operator==(const Page &, const Page &) = default;
    };

    [[nodiscard]] MainController *records() const;
    [[nodiscard]] TaskPtr subtask(const QString &subtaskId) const;
    QCoro::Task<> deleteSelection(QStringList ids);

    QString m_taskId;
    Page m_page;
    std::vector<SubtaskRow> m_rows;
    bool m_selectionMode = false;
    QStringList m_selectedIds;
};

} // namespace plenk
