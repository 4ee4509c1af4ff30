/*
 * Finds the user's Downloads folder through Qt, or takes Downloads under the home directory when
 * Qt names none.
 */
#include "attachments/file_names.h"

#include <QDir>
#include <QStandardPaths>

namespace plenk {

QString systemDownloadsFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::home().filePath(QStringLiteral("Downloads"));
    return folder;
}

} // namespace plenk
