/*
 * Ignores both arguments, so a null window is accepted too.
 */
#include "ui/window_frame.h"

namespace plenk {

void setWindowFrameDark(QWindow *, bool) {}

} // namespace plenk
