/*
 * Asks the Windows shell for the Downloads folder and falls back to Qt's standard location.
 */
#include "attachments/file_names.h"

#include <QDir>
#include <QStandardPaths>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace plenk {

QString systemDownloadsFolder() {
    // FOLDERID_Downloads, {374DE290-123F-4565-9164-39C4925E467B}: follows a moved Downloads folder.
    PWSTR path = nullptr;
    QString folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &path)))
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    // The caller frees the shell's string, also after a failed call; a null pointer is accepted.
    CoTaskMemFree(path);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return folder;
}

} // namespace plenk
