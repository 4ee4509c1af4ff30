/*
 * Sets the window's title bar to dark or light from the user's app mode in the registry.
 * followSystemTitleBarTheme applies the mode once and installs a filter on the application's
 * native messages, which reads the registry again when a change is announced.
 */
#include "window_theme.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QWindow>

#include <windows.h>
#include <dwmapi.h>

namespace plenk::runner {

namespace {

constexpr DWORD kUseImmersiveDarkMode = 20; // DWMWA_USE_IMMERSIVE_DARK_MODE

void applyTheme(HWND window) {
    DWORD light = 1;
    DWORD size = sizeof(light);
    if (::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS)
        return; // no setting: the system default title bar stays
    // The value 0 means dark mode, so 0 gives TRUE and 1 gives FALSE.
    const BOOL dark = light == 0;
    ::DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof(dark));
}

// Switching between light and dark app mode broadcasts WM_SETTINGCHANGE naming "ImmersiveColorSet";
// WM_DWMCOLORIZATIONCOLORCHANGED only follows the accent colour.
bool isAppModeChange(const MSG &msg) {
    // WM_SETTINGCHANGE may come without a name, so lParam is tested before it is read as a string.
    return msg.message == WM_SETTINGCHANGE && msg.lParam != 0 &&
           ::lstrcmpiW(reinterpret_cast<LPCWSTR>(msg.lParam), L"ImmersiveColorSet") == 0;
}

class ColorizationFilter final : public QAbstractNativeEventFilter {
public:
    explicit ColorizationFilter(HWND window) : m_window(window) {}
    bool nativeEventFilter(const QByteArray &, void *message, qintptr *) override {
        const MSG *msg = static_cast<MSG *>(message);
        if (msg->hwnd == m_window && (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED || isAppModeChange(*msg)))
            applyTheme(m_window);
        // False lets Qt handle the message too; true would stop it here.
        return false;
    }

private:
    HWND m_window;
};

} // namespace

void followSystemTitleBarTheme(QWindow &window) {
    // winId creates the native window if there is none yet, so the theme is set before the first
    // show.
    const HWND handle = reinterpret_cast<HWND>(window.winId());
    applyTheme(handle);
    // Static because Qt does not take ownership of the filter, which must outlive this call.
    static ColorizationFilter filter(handle);
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}

} // namespace plenk::runner
