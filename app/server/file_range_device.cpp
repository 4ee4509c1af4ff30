#include "server/file_range_device.h"

#include <algorithm>

namespace plenk {

FileRangeDevice::FileRangeDevice(const QString &path, qint64 first, qint64 length)
    : m_file(path), m_remaining(length) {
    if (m_file.open(QIODevice::ReadOnly) && m_file.seek(first))
        open(QIODevice::ReadOnly);
}

qint64 FileRangeDevice::readData(char *data, qint64 maxSize) {
    if (m_remaining == 0)
        return 0;
    const qint64 read = m_file.read(data, std::min(maxSize, m_remaining));
    if (read <= 0) {
        // A file that shrank under the answer: end it rather than wait for bytes that never come.
        m_remaining = 0;
        return read < 0 ? -1 : 0;
    }
    m_remaining -= read;
    return read;
}

} // namespace plenk
