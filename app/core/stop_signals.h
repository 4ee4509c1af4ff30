#pragma once

#include <functional>

namespace plenk {

// Calls onStop on the event thread when the process is asked to end (SIGINT or SIGTERM; on
// Windows the console's close and Ctrl+C events).
void watchStopSignals(std::function<void()> onStop);

} // namespace plenk
