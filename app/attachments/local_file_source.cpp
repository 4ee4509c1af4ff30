#include "attachments/local_file_source.h"

#include "attachments/file_jobs.h"
#include "core/background_job.h"
#include "core/path_guard.h"

#include <QFile>
#include <QFileInfo>

namespace plenk {

namespace {

// Appends the chunk of `source` at `offset` to `target`; answers its length (0 at the end).
QCoro::Task<qint64> appendChunk(QString source, qint64 offset, qint64 length, QString target) {
    const auto job = [source, offset, length, target] {
        const QByteArray chunk = file_jobs::readChunk(source, offset, length);
        if (!chunk.isEmpty())
            file_jobs::write(target, chunk, true);
        return qint64(chunk.size());
    };
    co_return co_await runInBackground(job);
}

} // namespace

LocalFileSource::LocalFileSource(QString address, QString dataDirectory)
    : FileSource(std::move(address)), m_dataDirectory(std::move(dataDirectory)) {}

QString LocalFileSource::checkedPath(const QStringList &pieces) const {
    const std::optional<QString> path = resolveInside(m_dataDirectory, pieces);
    if (!path)
        throw FileError(("Path outside the data directory: " + pieces.join(QLatin1Char('/'))).toStdString());
    return *path;
}

// Kept out of the coroutines: GCC 12 mishandles braced lists of strings inside them.
QString LocalFileSource::checkedTaskPath(const QString &baseFolder, const QString &taskId, const QString &name) const {
    return checkedPath(QStringList{baseFolder, taskId, name});
}

QString LocalFileSource::removalPath(const QString &baseFolder, const QString &taskId, const QString &name) const {
    const QString base = checkedPath(QStringList{baseFolder});
    const std::optional<QString> folder = resolveInside(base, QStringList{taskId});
    const std::optional<QString> target = !folder || name.isEmpty() ? folder : resolveInside(*folder, QStringList{name});
    if (!target)
        throw FileError(("Removal outside a task's folder: " + QStringList{baseFolder, taskId, name}.join(QLatin1Char('/')))
                            .toStdString());
    return *target;
}

QString LocalFileSource::attachmentPath(const QString &name, const QString &taskId) const {
    // A name from a record (a peer may have written it) names nothing outside the uploads.
    QStringList pieces{QStringLiteral("uploads")};
    for (const QString &piece : {taskId, name})
        if (!piece.isEmpty())
            pieces << piece;
    return resolveInside(m_dataDirectory, pieces).value_or(QString());
}

QCoro::Task<> LocalFileSource::save(Progress progress, QString taskId, PickedFile file) {
    progress(0, 100);
    const QString target = checkedTaskPath(QStringLiteral("uploads"), taskId, file.name);
    if (!file.hasStream()) {
        const auto job = [target, bytes = *file.bytes] { file_jobs::write(target, bytes, false); };
        co_await runInBackground(job);
    } else {
        // Empties (or creates) the file, then appends the stream chunk by chunk: one job each,
        // so a large file never sits in memory whole.
        const auto job = [target] { file_jobs::write(target, QByteArray(), false); };
        co_await runInBackground(job);
        std::exception_ptr failure;
        try {
            for (qint64 offset = 0;;) {
                const qint64 written = co_await appendChunk(file.streamPath, offset, file.chunkSize, target);
                if (written == 0)
                    break;
                offset += written;
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // A part of the file is not the file: nothing stays under its name.
            const auto removal = [target] { QFile::remove(target); };
            co_await runInBackground(removal);
            std::rethrow_exception(failure);
        }
    }
    progress(100, 100);
}

QCoro::Task<> LocalFileSource::remove(QString name, QString taskId, QString baseFolder) {
    // An empty task id would name the whole base folder: every task's attachments.
    if (taskId.isEmpty())
        throw FileError("No task given for the attachment removal");
    const QString target = removalPath(baseFolder, taskId, name);
    const auto job = [target] { file_jobs::remove(target); };
    co_await runInBackground(job);
}

QCoro::Task<QString> LocalFileSource::open(QString name, QString taskId, FileLauncher openFile, UrlLauncher) {
    const QString path = attachmentPath(name, taskId);
    // A file deleted outside the app, or a name that leaves its folder, opens nothing (and
    // shows nothing).
    if (path.isEmpty() || !QFileInfo(path).isFile())
        co_return QStringLiteral("there are some errors when open ") + path + QStringLiteral("   HINSTANCE=2");
    co_return openFile(path);
}

QCoro::Task<QString> LocalFileSource::localCopy(QString name, QString taskId) {
    const QString path = checkedTaskPath(QStringLiteral("uploads"), taskId, name);
    if (!QFileInfo(path).isFile())
        throw FileError(("No such attachment: " + path).toStdString());
    co_return path;
}

QCoro::Task<> LocalFileSource::download(QString name, QString taskId, QString target) {
    const QString source = checkedTaskPath(QStringLiteral("uploads"), taskId, name);
    const auto job = [source, target] { file_jobs::copy(source, target); };
    co_await runInBackground(job);
}

QCoro::Task<> LocalFileSource::fetchDataArchive(std::function<void(const QByteArray &)>) {
    throw FileError("This instance's own data has no archive to fetch");
    co_return;
}

} // namespace plenk
