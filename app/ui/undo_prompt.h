#pragma once

#include "domain/undo_log.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

namespace plenk {

class MainController;

// What the user sees of a session's undo log: after each undoable change a toast says what
// happened and offers "撤销"; an undo (from the toast or Ctrl+Z) ends with "已撤销". Toasts go
// to the registered DialogService; without one (plenk-server, tests without a window) the log
// works on its own.
class UndoPrompt final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UndoPrompt)

public:
    explicit UndoPrompt(MainController *records, QObject *parent = nullptr);
    ~UndoPrompt() override;

    // The toast's text for a change: "已删除", "已删除3项", "已移动2项", "已删除分类", "已导入5项".
    [[nodiscard]] static QString describe(UndoLog::Kind kind, int count);

    // Takes the entry (or the latest one) back and tells the user; answers the records restored.
    QCoro::Task<int> undo(int entryId);
    QCoro::Task<int> undoLatest();
    // The same, run on its own (Ctrl+Z).
    void startUndoLatest();

private:
    void announce(int entryId, UndoLog::Kind kind, int count);
    void reportUndone(int restored);

    QPointer<MainController> m_records;
};

} // namespace plenk
