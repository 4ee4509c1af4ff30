#include "ui/window_frame.h"

#include <QWindow>

#include <dwmapi.h>
#include <windows.h>

namespace plenk {

void setWindowFrameDark(QWindow *window, bool dark) {
    if (!window)
        return;
    // DWMWA_USE_IMMERSIVE_DARK_MODE (Windows 10 20H1 and later); older systems ignore it.
    constexpr DWORD kUseImmersiveDarkMode = 20;
    const BOOL value = dark ? TRUE : FALSE;
    DwmSetWindowAttribute(reinterpret_cast<HWND>(window->winId()), kUseImmersiveDarkMode, &value, sizeof value);
}

} // namespace plenk
