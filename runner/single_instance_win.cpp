/*
 * Looks for a running instance through its window: claim walks the top-level windows and
 * findPlenkWindow compares title and class. A match is restored and activated directly, without
 * showRequested.
 */
#include "single_instance.h"

#include <windows.h>

#include <string>

namespace plenk::runner {

namespace {

// Qt names its top-level window class "Qt<version>QWindowIcon"; the title tells plenk apart.
struct WindowSearch {
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK findPlenkWindow(HWND window, LPARAM result) {
    auto *search = reinterpret_cast<WindowSearch *>(result);
    // Holds 63 characters and the NUL; a longer title is cut and no longer equals the full one.
    wchar_t title[64] = {};
    wchar_t className[128] = {};
    ::GetWindowTextW(window, title, 64);
    ::GetClassNameW(window, className, 128);
    const std::wstring name(className);
    if (std::wstring(title) == search->title && name.starts_with(L"Qt") && name.ends_with(L"QWindowIcon")) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

// Empty, but unique_ptr needs the complete type where the destructor is defined.
struct SingleInstance::Private {};

SingleInstance::SingleInstance(const QString &dataDirectory, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>()), m_dataDirectory(dataDirectory) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim() {
    WindowSearch search{windowTitle().toStdWString()};
    ::EnumWindows(findPlenkWindow, reinterpret_cast<LPARAM>(&search));
    // EnumWindows also returns zero when the callback stops it, so found carries the result.
    if (!search.found)
        return true;
    ::ShowWindow(search.found, SW_SHOWNORMAL);
    ::SetForegroundWindow(search.found);
    return false;
}

} // namespace plenk::runner
