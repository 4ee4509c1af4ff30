/*
 * Renders an SVG from the app's resources into a transparent image, tinted and sized as the image
 * id and the request ask. A bad colour or size falls back to a default, and an unknown icon gives
 * an empty image plus a log line.
 */
#include "ui/icon_provider.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

namespace plenk {

Q_LOGGING_CATEGORY(lcIcons, "plenk.ui.icons")

namespace {

constexpr int kDefaultSide = 64;

} // namespace

IconProvider::IconProvider()
    : QQuickImageProvider(QQuickImageProvider::Image) {
}

QImage IconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize) {
    // The last slash splits the id: "back/80FF0000" gives the name "back" and the colour text
    // "80FF0000".
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? id : id.left(slash);
    const QString colourText = slash < 0 ? QStringLiteral("FF4D4D4D") : id.mid(slash + 1);
    // Only plain icon names: nothing from outside reaches a path.
    static const QRegularExpression validName(QStringLiteral("^[a-z0-9_]+$"));
    QColor colour = QColor::fromString(QLatin1Char('#') + colourText);
    if (!colour.isValid()) colour = QColor::fromRgba(0xFF4D4D4D);

    const QSize side(requestedSize.width() > 0 ? requestedSize.width() : kDefaultSide,
                     requestedSize.height() > 0 ? requestedSize.height() : kDefaultSide);
    QImage image(side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Set before the file is opened, so a blank result reports its size too.
    if (size) *size = side;

    QFile file(QStringLiteral(":/assets/icons/") + name + QStringLiteral(".svg"));
    if (!validName.match(name).hasMatch() || !file.open(QIODevice::ReadOnly)) {
        qCWarning(lcIcons) << "no icon named" << name;
        return image;
    }
    QByteArray svg = file.readAll();
    // HexRgb drops the alpha, which the painter's opacity applies instead: 80FF0000 becomes
    // "#ff0000" drawn at 128/255.
    svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    QPainter painter(&image);
    painter.setOpacity(colour.alphaF());
    renderer.render(&painter);
    return image;
}

} // namespace plenk
