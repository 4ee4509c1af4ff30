#pragma once

class QQmlEngine;

namespace plenk {

// Prepares an engine for the app's screens: font fallbacks for Chinese, the icon images and
// the QML form of awaitable tasks. Safe to call again for another engine.
void prepareInterface(QQmlEngine &engine);

} // namespace plenk
