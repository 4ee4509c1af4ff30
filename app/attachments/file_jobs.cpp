#include "attachments/file_jobs.h"

#include "core/path_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>

#include <QCoro/QCoroFuture>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace plenk {

namespace {

[[noreturn]] void fail(const QString &what, const QString &path, const QString &reason = {}) {
    QString text = what + QLatin1Char(' ') + path;
    if (!reason.isEmpty())
        text += QStringLiteral(": ") + reason;
    throw FileError(text.toStdString());
}

// A short write sets no error of its own (a full disk, a file size limit).
QString writeError(const QFileDevice &file) {
    return file.error() == QFileDevice::NoError ? QStringLiteral("not every byte could be written")
                                                : file.errorString();
}

// The same check as isSharedOrSpecialFile, on an open file rather than on its name.
bool isSingleLinkOpenFile(const QFile &file) {
#ifdef Q_OS_WIN
    Q_UNUSED(file);
    return true;
#else
    struct stat status {};
    return ::fstat(file.handle(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1;
#endif
}

void makeParent(const QString &path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        fail(QStringLiteral("Cannot create folder"), folder);
}

} // namespace

namespace file_jobs {

namespace {

const QString kSharedFile = QStringLiteral("it has other names (a hard link) or is no regular file");

// Writes what `content` puts into the file (true when every byte went in), replacing or
// appending as write() describes.
void writeWith(const QString &path, bool append, const std::function<bool(QFileDevice &)> &content) {
    makeParent(path);
    // A hard link made inside the data (or anything but a regular file) may share its bytes
    // with a file outside it: never appended to or replaced.
    if (isSharedOrSpecialFile(path))
        fail(QStringLiteral("Cannot write file"), path, kSharedFile);
    if (!append) {
        // The new content goes to a file beside the old one and replaces it only when whole:
        // a full disk leaves the earlier file as it was, and no torn file under its name.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            fail(QStringLiteral("Cannot create file"), path, file.errorString());
        if (!content(file) || !file.commit())
            fail(QStringLiteral("Cannot write file"), path, writeError(file));
        return;
    }
    // Unbuffered: nothing of a failed chunk is left to be written when the file closes.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        fail(QStringLiteral("Cannot create file"), path, file.errorString());
    // Checked again on what was opened: the name may have been given to another file since.
    if (!isSingleLinkOpenFile(file))
        fail(QStringLiteral("Cannot write file"), path, kSharedFile);
    const qint64 before = file.size();
    if (!content(file)) {
        // A chunk is added whole or not at all: what was there before stays as it was.
        const QString reason = writeError(file);
        file.resize(before);
        fail(QStringLiteral("Cannot write file"), path, reason);
    }
}

} // namespace

void write(const QString &path, const QByteArray &bytes, bool append) {
    writeWith(path, append, [&bytes](QFileDevice &file) { return file.write(bytes) == bytes.size(); });
}

void writeFrom(const QString &path, const QString &source, qint64 offset, qint64 length, bool append) {
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly) || !input.seek(offset))
        fail(QStringLiteral("Cannot read file"), source, input.errorString());
    writeWith(path, append, [&](QFileDevice &file) {
        constexpr qint64 kPiece = 1024 * 1024;
        for (qint64 left = length; left > 0;) {
            const QByteArray piece = input.read(std::min(kPiece, left));
            if (piece.isEmpty() || file.write(piece) != piece.size())
                return false;
            left -= piece.size();
        }
        return true;
    });
}

QByteArray readChunk(const QString &path, qint64 offset, qint64 length) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot open file"), path, file.errorString());
    if (!file.seek(offset))
        fail(QStringLiteral("Cannot read file"), path, file.errorString());
    QByteArray chunk = file.read(length);
    if (chunk.isNull() && file.error() != QFileDevice::NoError)
        fail(QStringLiteral("Cannot read file"), path, file.errorString());
    return chunk;
}

void remove(const QString &path) {
    const QFileInfo info(path);
    // A symbolic link is removed itself, never what it points to.
    if (info.isSymLink() || info.isFile()) {
        if (!QFile::remove(path))
            fail(QStringLiteral("Cannot delete"), path);
    } else if (info.isDir()) {
        if (!QDir(path).removeRecursively())
            fail(QStringLiteral("Cannot delete"), path);
    }
}

void copy(const QString &source, const QString &target) {
    if (!QFileInfo(source).isFile())
        fail(QStringLiteral("No such file"), source);
    makeParent(target);
    QFile file(source);
    if (!file.copy(target))
        fail(QStringLiteral("Cannot copy to"), target, file.errorString());
}

} // namespace file_jobs

struct SequentialFileWriter::State {
    QString path;
    QFile file;
    // Set by the first failing job; later jobs then do nothing.
    QString error;
};

SequentialFileWriter::SequentialFileWriter(QString path) : m_state(std::make_shared<State>()) {
    m_state->path = std::move(path);
    m_last = QtConcurrent::run([state = m_state] {
        const QFileInfo info(state->path);
        if (!QDir().mkpath(info.absolutePath())) {
            state->error = QStringLiteral("Cannot create folder ") + info.absolutePath();
            return;
        }
        state->file.setFileName(state->path);
        if (!state->file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            state->error = QStringLiteral("Cannot create file ") + state->path + QStringLiteral(": ") +
                           state->file.errorString();
    });
}

// Jobs still queued keep the state alive and end on their own.
SequentialFileWriter::~SequentialFileWriter() = default;

void SequentialFileWriter::append(QByteArray chunk) {
    if (chunk.isEmpty())
        return;
    m_queued += chunk.size();
    m_last = m_last.then(QtFuture::Launch::Async, [state = m_state, chunk = std::move(chunk)] {
        if (!state->error.isEmpty())
            return;
        if (state->file.write(chunk) != chunk.size())
            state->error = QStringLiteral("Cannot write file ") + state->path + QStringLiteral(": ") +
                           state->file.errorString();
    });
}

QCoro::Task<> SequentialFileWriter::finish() {
    m_last = m_last.then(QtFuture::Launch::Async, [state = m_state] {
        if (state->file.isOpen() && !state->file.flush() && state->error.isEmpty())
            state->error = QStringLiteral("Cannot write file ") + state->path;
        state->file.close();
    });
    co_await m_last;
    if (!m_state->error.isEmpty())
        throw FileError(m_state->error.toStdString());
}

} // namespace plenk
