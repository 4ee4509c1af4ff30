#pragma once

#include <QFile>
#include <QIODevice>

namespace plenk {

// A read-only view of one byte range of a file, read to its end by the connection: the body
// of a 206 answer without holding the range in memory.
class FileRangeDevice final : public QIODevice {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileRangeDevice)

public:
    // Opens the file and positions it at `first`; isOpen() is false when that fails.
    FileRangeDevice(const QString &path, qint64 first, qint64 length);

    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] bool atEnd() const override { return m_remaining == 0; }
    [[nodiscard]] qint64 bytesAvailable() const override { return m_remaining + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_remaining;
};

} // namespace plenk
