#pragma once

namespace plenk::runner {

// Picks how the window's scene is drawn, before the first window is made: with Qt Quick's
// software renderer on a machine without a graphics device, where OpenGL would be emulated on
// the processor (Mesa's llvmpipe: a third of a second more to the first frame, 100 MB more
// memory), otherwise Qt's default. QT_QUICK_BACKEND, when set, decides instead.
void chooseSceneRenderer();

} // namespace plenk::runner
