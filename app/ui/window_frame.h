#pragma once

class QWindow;

namespace plenk {

// Draws the window's frame (the title bar the system owns) dark or light. Windows takes it
// from the application; elsewhere the window manager follows its own theme and this does
// nothing.
void setWindowFrameDark(QWindow *window, bool dark);

} // namespace plenk
