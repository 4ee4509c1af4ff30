/*
 * Builds a picked file in one of two forms: a path leaves the bytes unset, so the content is
 * streamed later, while given bytes are held whole.
 */
#include "attachments/picked_file.h"

#include <QFileInfo>

namespace plenk {

std::optional<PickedFile> PickedFile::fromPath(const QString &path, qint64 chunkSize) {
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return std::nullopt;
    PickedFile file;
    file.name = info.fileName();
    file.size = info.size();
    file.streamPath = info.absoluteFilePath();
    file.chunkSize = chunkSize > 0 ? chunkSize : kDefaultChunkSize;
    return file;
}

PickedFile PickedFile::fromBytes(QString name, QByteArray bytes) {
    PickedFile file;
    file.name = std::move(name);
    // Taken before the move below, which may empty the array.
    file.size = bytes.size();
    file.bytes = std::move(bytes);
    return file;
}

} // namespace plenk
