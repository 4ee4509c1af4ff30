/*
 * Opens a path through the Windows shell and turns the returned code into "done" or an error text
 * that ends with that code.
 */
#include "ui/system_opener.h"

#include <QDir>

#include <windows.h>
#include <shellapi.h>

namespace plenk {

QString openWithSystem(const QString &path) {
    // Held in a named local so that the pointer from c_str() stays valid during the call.
    const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Values above 32 mean success (the documented contract of ShellExecute).
    const auto code = reinterpret_cast<INT_PTR>(result);
    if (code > 32)
        return QStringLiteral("done");
    return QStringLiteral("there are some errors when open ") + path + QStringLiteral("   HINSTANCE=") +
           QString::number(code);
}

} // namespace plenk
