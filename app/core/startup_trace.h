#pragma once

// The marks of a start that the `plenk.startup` log category tells (info, off unless turned on,
// e.g. QT_LOGGING_RULES="plenk.startup.info=true"): the window's first frame, the records
// loaded, the task list's first rows, and the first frame after them. The start-up benchmark reads them as they arrive.
namespace plenk::startupTrace {

// Something the start waits for happened ("records loaded"); told the first time only.
void mark(const char *what);
// The task list holds rows for the first time.
void markListFilled();
// A frame of the window was shown; answers false once nothing is left to mark.
bool markFrame();

} // namespace plenk::startupTrace
