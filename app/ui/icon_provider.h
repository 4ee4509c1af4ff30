#pragma once

#include <QQuickImageProvider>

namespace plenk {

// Draws the app's SVG icons in any colour: "image://icon/<name>/<AARRGGBB>" renders
// assets/icons/<name>.svg with every "currentColor" replaced by that colour.
class IconProvider final : public QQuickImageProvider {
public:
    IconProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace plenk
