#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace plenk {

class MainController;

// `plenk-server --export FILE` and `--import FILE.ics`: the tasks of a data directory in a
// common form, without serving it. FILE ending in ".md" is a Markdown checklist, anything else
// (and "-", standard output) iCalendar. Both refuse while another process (the desktop app or a
// serving plenk-server) has the directory open. Yield the process's exit code: 0 when done, 1
// with the reason on stderr otherwise.
QCoro::Task<int> exportTasks(const QString &dataDirectory, const QString &file, MainController &controller);
QCoro::Task<int> importTasks(const QString &dataDirectory, const QString &file, MainController &controller);

// Whether another process has the data directory open: the desktop app's instance lock or a
// serving plenk-server's.
[[nodiscard]] bool isDataDirectoryInUse(const QString &dataDirectory);

// The lock a serving plenk-server holds on its data directory; the file's name beside the data.
inline constexpr const char *kServerLockName = ".server.lock";

} // namespace plenk
