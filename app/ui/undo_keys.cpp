/*
 * Filters a window's key presses and turns an undo key that the focused text item has no use for
 * into an undo of the session's latest change. A press that fails a check goes on to the window as
 * usual; one acted on stops here.
 */
#include "ui/undo_keys.h"

#include "core/restart_scope.h"
#include "core/service_registry.h"
#include "ui/dialog_service.h"
#include "ui/home_view_model.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace plenk {

void UndoKeys::install(QQuickWindow &window) { window.installEventFilter(new UndoKeys(&window)); }

bool UndoKeys::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress || !static_cast<QKeyEvent *>(event)->matches(QKeySequence::Undo))
        return false;
    auto *window = qobject_cast<QQuickWindow *>(watched);
    const QQuickItem *focus = window ? window->activeFocusItem() : nullptr;
    // Text items have canUndo; a field with typing of its own to undo keeps the key.
    const QVariant canUndo = focus ? focus->property("canUndo") : QVariant();
    // An invalid canUndo also covers a missing focus item, so focus is non-null once readOnly is
    // read.
    if (!canUndo.isValid() || canUndo.toBool() || focus->property("readOnly").toBool())
        return false;
    const DialogService *dialogs = ServiceRegistry::instance().find<DialogService>();
    RestartScope *scope = ServiceRegistry::instance().find<RestartScope>();
    auto *home = scope ? qobject_cast<HomeViewModel *>(scope->session()) : nullptr;
    if (!home || (dialogs && dialogs->modalCount() > 0))
        return false;
    home->undoLatest();
    return true;
}

} // namespace plenk
