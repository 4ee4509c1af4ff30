/*
 * Rebuilds the argument list from the process's own UTF-16 command line, passing each argument
 * through a strict UTF-8 conversion that fails on an unpaired surrogate.
 */
#include "command_line.h"

#include <windows.h>
#include <shellapi.h>

namespace plenk::runner {

// Windows splits the UTF-16 command line itself; argv is ignored there.
QStringList commandLineArguments(int, char **) {
    int count = 0;
    LPWSTR *wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide)
        return {};
    QStringList arguments;
    for (int i = 1; i < count; ++i) {
        const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide[i], -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0) {
            arguments << QString();
            continue;
        }
        // A length of -1 makes size count the final NUL: "abc" gives 4, so the array takes 3
        // bytes.
        QByteArray utf8(size - 1, Qt::Uninitialized);
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide[i], -1, utf8.data(), size, nullptr, nullptr);
        arguments << QString::fromUtf8(utf8);
    }
    ::LocalFree(wide);
    return arguments;
}

} // namespace plenk::runner
