/*
 * Opens a local path through QDesktopServices, which reports only success or failure, so the error
 * text carries a fixed 0.
 */
#include "ui/system_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace plenk {

QString openWithSystem(const QString &path) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        return QStringLiteral("done");
    return QStringLiteral("there are some errors when open ") + path + QStringLiteral("   HINSTANCE=0");
}

} // namespace plenk
