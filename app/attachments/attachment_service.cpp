/*
 * Carries a task's attachment operations from the screen to the FileSource of the current data
 * address. Each operation takes its source from files() and holds it in a local shared pointer
 * until it ends, so a change of address affects only operations started later. Adding runs through
 * picking, confirming, removing the old file, saving and reporting the new name list. Dialogs,
 * launchers and list storage come in as callbacks, and failures travel as exceptions to whoever
 * awaits the task.
 */
#include "attachments/attachment_service.h"

#include "attachments/file_jobs.h"
#include "attachments/file_names.h"
#include "core/path_guard.h"
#include "core/process_context.h"
#include "domain/main_controller.h"

#include <QDir>

namespace plenk {

Q_LOGGING_CATEGORY(lcAttachments, "plenk.attachments")

AttachmentService::AttachmentService(QString downloadsFolder, FileLauncher openFile, UrlLauncher openUrl)
    : m_downloadsFolder(std::move(downloadsFolder)), m_openFile(std::move(openFile)), m_openUrl(std::move(openUrl)) {
    // Fallbacks keep both launchers callable: a missing file launcher answers with an error text,
    // a missing address launcher with false.
    if (!m_openFile)
        m_openFile = [](const QString &path) { return QStringLiteral("no application to open ") + path; };
    if (!m_openUrl)
        m_openUrl = [](const QUrl &) { return false; };
    // The empty name makes removeAttachment delete the task's whole folder. The lambda holds a
    // bare this, so the destructor has to unregister it.
    MainController::setAttachmentFolderRemover(
        [this](QString taskId) { return removeAttachment(QString(), std::move(taskId)); });
}

AttachmentService::~AttachmentService() { MainController::setAttachmentFolderRemover({}); }

void AttachmentService::setLaunchers(FileLauncher openFile, UrlLauncher openUrl) {
    m_openFile = std::move(openFile);
    m_openUrl = std::move(openUrl);
}

std::shared_ptr<FileSource> AttachmentService::files() const {
    const QString &address = ProcessContext::dataAddress();
    // Replacing the cached source only drops this reference; a running operation keeps the old one
    // alive through its own.
    if (!m_files || m_files->address() != address)
        m_files = FileSource::forAddress(address);
    return m_files;
}

QString AttachmentService::attachmentPath(const QString &name, const QString &taskId) const {
    return files()->attachmentPath(name, taskId);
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
        // With names a, b, a and a new file a, the list shrinks to b and ends as b, a: the name
        // appears once, at the end.
        names.removeAll(name);
        co_await removeAttachment(name, taskId);
    }
    // Saving comes before the list is reported, so a failed save throws here and onChanged never
    // hears of the name.
    co_await saveAttachment(std::move(progress), taskId, *file);
    names.append(name);
    co_await onChanged(names);
}

QCoro::Task<> AttachmentService::saveAttachment(Progress progress, QString taskId, PickedFile file) {
    // The local source calls progress without testing it, so an empty callback becomes one that
    // does nothing.
    if (!progress)
        progress = [](int, int) {};
    // Both separators are refused on every platform, since the name must stay a single path piece.
    if (file.name.isEmpty() || file.name.contains(QLatin1Char('/')) || file.name.contains(QLatin1Char('\\')))
        throw FileError(("Not a file name: " + file.name).toStdString());
    const std::shared_ptr<FileSource> source = files();
    co_await source->save(std::move(progress), std::move(taskId), std::move(file));
}

QCoro::Task<> AttachmentService::removeAttachment(QString name, QString taskId, QString baseFolder) {
    const std::shared_ptr<FileSource> source = files();
    co_await source->remove(std::move(name), std::move(taskId), std::move(baseFolder));
}

QCoro::Task<QString> AttachmentService::openAttachment(QString name, QString taskId) {
    // The source stays while the file is fetched, also when the session moves meanwhile.
    const std::shared_ptr<FileSource> source = files();
    co_return co_await source->open(std::move(name), std::move(taskId), m_openFile, m_openUrl);
}

QCoro::Task<QString> AttachmentService::localCopy(QString name, QString taskId) {
    const std::shared_ptr<FileSource> source = files();
    co_return co_await source->localCopy(std::move(name), std::move(taskId));
}

namespace {

// The copy's place in the Downloads folder, never outside it whatever the name holds.
QString downloadTarget(const QString &folder, const QString &fileName) {
    const std::optional<QString> target = resolveInside(folder, QStringList{fileName});
    if (!target)
        throw FileError(("Attachment name outside its folder: " + fileName).toStdString());
    return *target;
}

} // namespace

QCoro::Task<QString> AttachmentService::downloadAttachment(QString name, QString taskId) {
    const std::shared_ptr<FileSource> source = files();
    const QString folder = downloadsFolder();
    // The free name is worked out while name is still intact; the next call moves it away, as the
    // source needs the original name to find the file.
    const QString target = downloadTarget(folder, uniqueFileName(name, folder));
    co_await source->download(std::move(name), std::move(taskId), target);
    co_return target;
}

QString AttachmentService::uniqueFileName(const QString &name, const QString &folder) const {
    // The qualifier picks the free function; without it the member would call itself forever.
    return plenk::uniqueFileName(name, folder);
}

QString AttachmentService::downloadsFolder() const {
    const QString folder = m_downloadsFolder.isEmpty() ? systemDownloadsFolder() : m_downloadsFolder;
    // mkpath also succeeds when the folder already exists, so only a real failure throws.
    if (!QDir().mkpath(folder))
        throw FileError(("Cannot create folder " + folder).toStdString());
    return folder;
}

} // namespace plenk
