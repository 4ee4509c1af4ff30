#pragma once

#include <QString>

#include <optional>

namespace plenk {

// Reads a new password for `plenk-server --set-password`: from the terminal with the typed
// characters hidden (asked twice), or as the first line of standard input when that is a pipe
// or a file. Nothing when the terminal's two entries differ or the input ends without a line.
[[nodiscard]] std::optional<QString> readNewPassword();

} // namespace plenk
