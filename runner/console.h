#pragma once

namespace plenk::runner {

// Gives the process a console for its diagnostic output when it was started from one or
// under a debugger. Consoles are the default everywhere but on Windows GUI programs.
void attachConsole();

} // namespace plenk::runner
