#pragma once

#include <QString>

namespace plenk {

// Opens a local file with the system's default application. Answers "done", or the text
// "there are some errors when open " + path + "   HINSTANCE=" + the system's code.
QString openWithSystem(const QString &path);

} // namespace plenk
