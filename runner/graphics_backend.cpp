#include "graphics_backend.h"

#include <QDir>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace plenk::runner {

namespace {

// A graphics device the kernel's DRM offers for rendering (render nodes; Mesa's hardware
// drivers use them). Without one, OpenGL runs on the processor.
bool hasRenderDevice() {
    return !QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
}

} // namespace

void chooseSceneRenderer() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        return;
    if (!hasRenderDevice())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace plenk::runner
