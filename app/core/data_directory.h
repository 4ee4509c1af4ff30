#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace plenk {

// Where the local data lives: the value of `--data-dir DIR` (or `--data-dir=DIR`), else the
// environment variable PLENK_DATA_DIR, else the platform's application support directory
// (%APPDATA%\com.orvane\plenk on Windows). The directory is created with its parents; nothing
// is returned when that fails.
[[nodiscard]] std::optional<QString> resolveDataDirectory(const QStringList &arguments);

// The directory asked for on the command line or in the environment, before any default.
[[nodiscard]] QString requestedDataDirectory(const QStringList &arguments);

} // namespace plenk
