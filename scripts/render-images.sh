#!/usr/bin/env bash
# Renders the project's drawn pictures (docs/images/*.svg) to the PNGs the app and the package
# carry: the empty list's picture under assets/images/, the application icon in the hicolor
# sizes under packaging/icons/ and as runner/plenk.ico for the Windows build.
# Usage: scripts/render-images.sh   (needs the Qt 6 Svg development files of install-deps.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/render.cpp" <<'CPP'
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

static QImage render(QSvgRenderer &svg, int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();
    return image;
}

// An .ico holding one PNG per size (read by Windows Vista and later, and by rc.exe).
static bool writeIco(QSvgRenderer &svg, const QString &path) {
    const int sides[] = {16, 24, 32, 48, 64, 128, 256};
    const int count = int(std::size(sides));
    QByteArray head(6 + 16 * count, '\0'), body;
    qToLittleEndian<quint16>(1, head.data() + 2);
    qToLittleEndian<quint16>(count, head.data() + 4);
    for (int i = 0; i < count; ++i) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!render(svg, sides[i]).save(&buffer, "PNG")) return false;
        char *entry = head.data() + 6 + 16 * i;
        entry[0] = char(sides[i] % 256); // 256 is written as 0
        entry[1] = char(sides[i] % 256);
        qToLittleEndian<quint16>(1, entry + 4);  // colour planes
        qToLittleEndian<quint16>(32, entry + 6); // bits per pixel
        qToLittleEndian<quint32>(png.size(), entry + 8);
        qToLittleEndian<quint32>(head.size() + body.size(), entry + 12);
        body += png;
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(head + body) == head.size() + body.size();
}

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    const QString out = QString::fromLocal8Bit(argv[2]);
    if (out.endsWith(QLatin1String(".ico"))) return writeIco(svg, out) ? 0 : 1;
    return render(svg, QString::fromLocal8Bit(argv[3]).toInt()).save(out) ? 0 : 1;
}
CPP
g++ -std=c++17 -fPIC "$work/render.cpp" -o "$work/render" $(pkg-config --cflags --libs Qt6Gui Qt6Svg)
export QT_QPA_PLATFORM=offscreen
"$work/render" docs/images/empty_state.svg assets/images/empty_state.png 512
echo "wrote assets/images/empty_state.png"
for side in 16 24 32 48 64 128 256; do
  mkdir -p "packaging/icons/${side}x${side}"
  "$work/render" docs/images/plenk.svg "packaging/icons/${side}x${side}/plenk.png" "$side"
done
echo "wrote packaging/icons/*/plenk.png"
"$work/render" docs/images/plenk.svg runner/plenk.ico
echo "wrote runner/plenk.ico"
