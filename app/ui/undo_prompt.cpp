/*
 * Shows a toast for each entry the undo log records and a second one with the outcome of an undo.
 * The toast's action undoes its own entry by id, while startUndoLatest takes whichever is newest;
 * both await the controller and then report.
 */
#include "ui/undo_prompt.h"

#include "core/guarded_zone.h"
#include "core/service_registry.h"
#include "core/text_resources.h"
#include "domain/main_controller.h"
#include "ui/dialog_service.h"

namespace plenk {

namespace {

QString lookup(const char *text) { return TextResources::tr(QString::fromUtf8(text)); }

DialogService *dialogs() { return ServiceRegistry::instance().find<DialogService>(); }

// Takes the task by value, so the coroutine frame owns it until it finishes.
QCoro::Task<> withoutCount(QCoro::Task<int> undo) { co_await std::move(undo); }

} // namespace

UndoPrompt::UndoPrompt(MainController *records, QObject *parent) : QObject(parent), m_records(records) {
    connect(&records->undoLog(), &UndoLog::recorded, this, &UndoPrompt::announce);
}

UndoPrompt::~UndoPrompt() = default;

QString UndoPrompt::describe(UndoLog::Kind kind, int count) {
    switch (kind) {
    case UndoLog::Kind::DeleteCategory:
        return lookup("已删除分类");
    case UndoLog::Kind::MoveTasks:
        return lookup("已移动%1项").arg(count);
    case UndoLog::Kind::ImportTasks:
        return lookup("已导入%1项").arg(count);
    case UndoLog::Kind::DeleteTasks:
        break;
    }
    // DeleteTasks lands here: a count of 1 gives "已删除", 3 gives "已删除3项".
    return count == 1 ? lookup("已删除") : lookup("已删除%1项").arg(count);
}

void UndoPrompt::announce(int entryId, UndoLog::Kind kind, int count) {
    DialogService *kit = dialogs();
    if (!kit)
        return;
    // The toast can outlast this prompt, so its action checks a guarded pointer first.
    const QPointer<UndoPrompt> self(this);
    kit->showActionToast(describe(kind, count), lookup("撤销"), [self, entryId] {
        if (self)
            runDetached(withoutCount(self->undo(entryId)));
    });
}

QCoro::Task<int> UndoPrompt::undo(int entryId) {
    // Both pointers live in the coroutine frame because this object may be gone after the await;
    // the count is still returned then, without a toast.
    const QPointer<UndoPrompt> self(this);
    const QPointer<MainController> records = m_records;
    if (!records)
        co_return 0;
    const int restored = co_await records->undo(entryId);
    if (self)
        reportUndone(restored);
    co_return restored;
}

QCoro::Task<int> UndoPrompt::undoLatest() {
    const QPointer<UndoPrompt> self(this);
    const QPointer<MainController> records = m_records;
    // An empty log ends quietly, whereas an attempted undo that restores 0 records shows the
    // failure toast.
    if (!records || records->undoLog().isEmpty())
        co_return 0;
    const int restored = co_await records->undoLatest();
    if (self)
        reportUndone(restored);
    co_return restored;
}

void UndoPrompt::startUndoLatest() { runDetached(withoutCount(undoLatest())); }

void UndoPrompt::reportUndone(int restored) {
    if (DialogService *kit = dialogs())
        kit->showToast(restored > 0 ? lookup("已撤销") : lookup("已有新的更改，未能撤销"));
}

} // namespace plenk
