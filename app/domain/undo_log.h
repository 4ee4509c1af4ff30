#pragma once

#include "domain/category.h"
#include "domain/task.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <optional>
#include <vector>

namespace plenk {

// The destructive record changes of a session that can still be taken back: each entry holds
// copies of the records as they were before a deletion, a batch move or an import. An entry lasts the undo
// window; when the window has passed, or the session ends, it goes, and the attachment folders
// of the tasks it deleted are handed on for removal (`expired`). Taking an entry back keeps them.
class UndoLog final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UndoLog)

public:
    // Long enough to notice a mistake after the toast has gone and press Ctrl+Z; short enough
    // that deleted files do not linger and an undo never brings back something long forgotten.
    static constexpr std::chrono::milliseconds kWindow{30000};

    enum class Kind { DeleteTasks, DeleteCategory, MoveTasks, ImportTasks };
    Q_ENUM(Kind)

    // A task of a batch move: its state before the move, where it was moved to and its
    // `updatedAt` right after the move (so an undo can tell whether it changed since).
    struct Move {
        Task before;
        QString toCategory;
        Timestamp movedAt;
    };

    struct Entry {
        int id = 0;
        Kind kind = Kind::DeleteTasks;
        // What the user acted on: the tasks chosen for deletion, the tasks moved or imported.
        int count = 0;
        // Every deleted task, parents before their sub-tasks.
        std::vector<Task> deletedTasks;
        std::optional<Category> deletedCategory;
        std::vector<Move> moves;
        // An import: the records as it wrote them (categories first, parents before their
        // sub-tasks) and the stored tasks it replaced, as they were before.
        std::vector<Category> importedCategories;
        std::vector<Task> importedTasks;
        std::vector<Task> replacedTasks;
    };

    explicit UndoLog(QObject *parent = nullptr);
    ~UndoLog() override;

    // Keeps the entry for the window from now and answers its id.
    int record(Entry entry);
    // Takes the entry out: it will not expire. Nothing when it is unknown or has expired.
    std::optional<Entry> take(int id);
    std::optional<Entry> takeLatest();
    [[nodiscard]] bool isEmpty() const { return m_entries.empty(); }
    [[nodiscard]] int size() const { return int(m_entries.size()); }

    // Every entry expires now (the session ends).
    void expireAll();

    [[nodiscard]] std::chrono::milliseconds window() const { return m_window; }
    // For entries recorded from now on.
    void setWindow(std::chrono::milliseconds window) { m_window = window; }

signals:
    void recorded(int id, plenk::UndoLog::Kind kind, int count);
    // An entry can no longer be taken back: the ids of the tasks it deleted.
    void expired(const QStringList &deletedTaskIds);

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point expires;
        Entry entry;
    };

    void expireDue();
    void armTimer();
    void expire(Entry entry);

    std::vector<Held> m_entries; // oldest first; deadlines in the same order
    std::chrono::milliseconds m_window = kWindow;
    QTimer m_timer;
    int m_nextId = 1;
};

} // namespace plenk
