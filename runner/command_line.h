#pragma once

#include <QByteArray>
#include <QStringList>

namespace plenk::runner {

// The program's arguments without the program itself. Each one must convert to UTF-8 text;
// one that does not (invalid bytes, an unpaired UTF-16 surrogate on Windows) becomes "".
[[nodiscard]] QStringList commandLineArguments(int argc, char **argv);

// One argument's bytes as UTF-8 text, or "" when they are not valid UTF-8.
[[nodiscard]] QString decodeArgument(const QByteArray &bytes);

} // namespace plenk::runner
