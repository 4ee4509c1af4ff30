#pragma once

class QWindow;

namespace plenk::runner {

// Makes the title bar follow the system's dark or light app mode, now and when it changes.
// On platforms whose window manager draws the title bar this does nothing.
void followSystemTitleBarTheme(QWindow &window);

} // namespace plenk::runner
