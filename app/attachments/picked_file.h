#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace plenk {

// A file the user picked: its name and either its whole content (read at once) or a local
// file read as a stream of chunks. A picked file is never read into memory whole unless it
// was picked that way.
struct PickedFile {
    // Chunks of a stream: one upload request each, so it also bounds what the server holds.
    static constexpr qint64 kDefaultChunkSize = 1024 * 1024; // 1 MiB

    // The name without folder.
    QString name;
    // The whole content, when read at once.
    std::optional<QByteArray> bytes;
    // The content's length in bytes.
    qint64 size = 0;
    // The local file behind the stream, when not read at once.
    QString streamPath;
    qint64 chunkSize = kDefaultChunkSize;

    [[nodiscard]] bool hasStream() const { return !bytes.has_value(); }

    // A local file as a stream (its name is the path's last component). Nothing when the
    // path names no readable regular file.
    [[nodiscard]] static std::optional<PickedFile> fromPath(const QString &path,
                                                            qint64 chunkSize = kDefaultChunkSize);
    [[nodiscard]] static PickedFile fromBytes(QString name, QByteArray bytes);
};

} // namespace plenk
