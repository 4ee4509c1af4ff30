#pragma once

#include <QObject>

class QQuickWindow;

namespace plenk {

// Ctrl+Z while a text field holds the keyboard: the field undoes its own typing while it has
// some; once it has none, the key takes back the latest deletion or move, as it does
// everywhere else (the window's shortcut never sees the key a field takes).
class UndoKeys final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UndoKeys)

public:
    // Lives as long as the window.
    static void install(QQuickWindow &window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};

} // namespace plenk
