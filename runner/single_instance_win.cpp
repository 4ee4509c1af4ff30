#include "single_instance.h"

#include <windows.h>

#include <string>

namespace plenk::runner {

namespace {

constexpr wchar_t kTitle[] = L"Orvane待办";

// Qt names its top-level window class "Qt<version>QWindowIcon"; the title tells plenk apart.
BOOL CALLBACK findPlenkWindow(HWND window, LPARAM result) {
    wchar_t title[64] = {};
    wchar_t className[128] = {};
    ::GetWindowTextW(window, title, 64);
    ::GetClassNameW(window, className, 128);
    const std::wstring name(className);
    if (std::wstring(title) == kTitle && name.starts_with(L"Qt") && name.ends_with(L"QWindowIcon")) {
        *reinterpret_cast<HWND *>(result) = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

struct SingleInstance::Private {};

SingleInstance::SingleInstance(const QString &dataDirectory, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>()), m_dataDirectory(dataDirectory) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim() {
    HWND window = nullptr;
    ::EnumWindows(findPlenkWindow, reinterpret_cast<LPARAM>(&window));
    if (!window)
        return true;
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::SetForegroundWindow(window);
    return false;
}

} // namespace plenk::runner
