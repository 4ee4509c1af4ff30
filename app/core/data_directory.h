#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace plenk {

// Where the local data lives: the value of `--data-dir DIR` (or `--data-dir=DIR`), else the
// environment variable PLENK_DATA_DIR, else the platform's application support directory
// (%APPDATA%\com.orvane\plenk on Windows). The directory is created with its parents, itself
// readable by its owner alone (an existing one keeps the mode its owner gave it); nothing is
// returned when that fails. Every file the process creates from then on is private too.
[[nodiscard]] std::optional<QString> resolveDataDirectory(const QStringList &arguments);

// Makes every file and folder this process creates readable and writable by its owner alone
// (0600 / 0700): the stored records' key text is one that peers share, so the file modes are
// what keeps other local users out of the data. Backups and saved attachments are the user's
// data too. On Windows the user's profile folders are private already.
void keepNewFilesPrivate();

// The directory asked for on the command line or in the environment, before any default.
[[nodiscard]] QString requestedDataDirectory(const QStringList &arguments);

} // namespace plenk
