#include "graphics_backend.h"

namespace plenk::runner {

// Direct3D 11 is Qt's default here; without a graphics device Windows itself falls back to its
// own fast software device (WARP).
void chooseSceneRenderer() {}

} // namespace plenk::runner
