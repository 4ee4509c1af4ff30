/*
 * Supplies empty versions of two platform steps, so main calls them unconditionally.
 */
#include "console.h"
#include "window_theme.h"

namespace plenk::runner {

void followSystemTitleBarTheme(QWindow &) {}

void attachConsole() {}

} // namespace plenk::runner
