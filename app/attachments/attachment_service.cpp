#include "attachments/attachment_service.h"

#include "attachments/file_jobs.h"
#include "attachments/file_names.h"
#include "attachments/system_opener.h"
#include "core/background_job.h"
#include "core/path_guard.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "domain/main_controller.h"
#include "remote/remote_client.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace plenk {

Q_LOGGING_CATEGORY(lcAttachments, "plenk.attachments")

namespace {

// A path below the data directory that must stay inside it.
QString checkedLocalPath(const QStringList &pieces) {
    const std::optional<QString> path = resolveInside(ProcessContext::dataDirectory(), pieces);
    if (!path)
        throw FileError(("Path outside the data directory: " + pieces.join(QLatin1Char('/'))).toStdString());
    return *path;
}

// The same for the file (or, with an empty name, the folder) of a task below a base folder.
// Kept out of the coroutines: GCC 12 mishandles braced lists of strings inside them.
QString checkedTaskPath(const QString &baseFolder, const QString &taskId, const QString &name) {
    return checkedLocalPath(QStringList{baseFolder, taskId, name});
}

QString uploadsPath(const QString &taskId, const QString &name) {
    QStringList parts{ProcessContext::dataDirectory(), QStringLiteral("uploads")};
    for (const QString &piece : {taskId, name})
        if (!piece.isEmpty())
            parts << piece;
    return parts.join(QLatin1Char('/'));
}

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

AttachmentService::AttachmentService(QString downloadsFolder, QObject *parent)
    : QObject(parent), m_downloadsFolder(std::move(downloadsFolder)), m_openFile(&openWithSystem),
      m_openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); }) {
    MainController::setAttachmentFolderRemover(
        [this](QString taskId) { return removeAttachment(QString(), std::move(taskId)); });
}

AttachmentService::~AttachmentService() { MainController::setAttachmentFolderRemover({}); }

void AttachmentService::setLaunchers(FileLauncher openFile, UrlLauncher openUrl) {
    m_openFile = std::move(openFile);
    m_openUrl = std::move(openUrl);
}

QString AttachmentService::attachmentPath(const QString &name, const QString &taskId) const {
    if (isRemote())
        return remoteUrl(name, taskId).toString();
    return uploadsPath(taskId, name);
}

QCoro::Task<> AttachmentService::addAttachment(QStringList names, FilePicker pick, ReplaceConfirmation confirm,
                                               NamesChanged onChanged, QString taskId, Progress progress) {
    const std::optional<PickedFile> file = co_await pick();
    if (!file)
        co_return;
    const QString name = file->name;
    if (names.contains(name)) {
        if (!co_await confirm(name))
            co_return;
        names.removeAll(name);
        co_await removeAttachment(name, taskId);
    }
    co_await saveAttachment(std::move(progress), taskId, *file);
    names.append(name);
    co_await onChanged(names);
}

QCoro::Task<> AttachmentService::saveAttachment(Progress progress, QString taskId, PickedFile file) {
    if (!progress)
        progress = [](int, int) {};
    if (file.name.isEmpty() || file.name.contains(QLatin1Char('/')) || file.name.contains(QLatin1Char('\\')))
        throw FileError(("Not a file name: " + file.name).toStdString());
    if (isRemote())
        co_await uploadRemote(std::move(progress), std::move(taskId), std::move(file));
    else
        co_await writeLocal(std::move(progress), std::move(taskId), std::move(file));
}

QCoro::Task<> AttachmentService::writeLocal(Progress progress, QString taskId, PickedFile file) {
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
        for (qint64 offset = 0;;) {
            const qint64 written = co_await appendChunk(file.streamPath, offset, file.chunkSize, target);
            if (written == 0)
                break;
            offset += written;
        }
    }
    progress(100, 100);
}

QCoro::Task<> AttachmentService::removeAttachment(QString name, QString taskId, QString baseFolder) {
    if (isRemote()) {
        co_await removeRemote(std::move(name), std::move(taskId), std::move(baseFolder));
        co_return;
    }
    // An empty task id would name the whole base folder: every task's attachments.
    if (taskId.isEmpty())
        throw FileError("No task given for the attachment removal");
    const QString target = checkedTaskPath(baseFolder, taskId, name);
    const auto job = [target] { file_jobs::remove(target); };
    co_await runInBackground(job);
}

QCoro::Task<QString> AttachmentService::openAttachment(QString name, QString taskId) {
    if (isRemote()) {
        const QUrl url = remoteUrl(name, taskId);
        co_return m_openUrl(url) ? QStringLiteral("done") : QStringLiteral("there are some errors when open ") + url.toString();
    }
    const QString path = uploadsPath(taskId, name);
    // A file deleted outside the app opens nothing (and shows nothing).
    if (!QFileInfo(path).isFile())
        co_return QStringLiteral("there are some errors when open ") + path + QStringLiteral("   HINSTANCE=2");
    co_return m_openFile(path);
}

QCoro::Task<QString> AttachmentService::downloadAttachment(QString name, QString taskId) {
    const QString folder = downloadsFolder();
    const QString target = QDir(folder).filePath(uniqueFileName(name, folder));
    if (isRemote()) {
        const QUrl url = remoteUrl(name, taskId);
        co_await downloadRemote(url, target);
    } else {
        const QString source = checkedTaskPath(QStringLiteral("uploads"), taskId, name);
        const auto job = [source, target] { file_jobs::copy(source, target); };
        co_await runInBackground(job);
    }
    co_return target;
}

QString AttachmentService::uniqueFileName(const QString &name, const QString &folder) const {
    return plenk::uniqueFileName(name, folder);
}

QString AttachmentService::downloadsFolder() const {
    const QString folder = m_downloadsFolder.isEmpty() ? systemDownloadsFolder() : m_downloadsFolder;
    if (!QDir().mkpath(folder))
        throw FileError(("Cannot create folder " + folder).toStdString());
    return folder;
}

} // namespace plenk
