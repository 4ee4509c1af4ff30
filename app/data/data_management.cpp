#include "data/data_management.h"

#include "attachments/attachment_service.h"
#include "attachments/file_jobs.h"
#include "attachments/file_names.h"
#include "attachments/file_source.h"
#include "core/app_info.h"
#include "core/background_job.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "data/data_archive.h"
#include "domain/data_service.h"
#include "domain/main_controller.h"

#include <QCoro/QCoroTimer>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <memory>

namespace plenk {

Q_DECLARE_LOGGING_CATEGORY(lcArchive)

namespace data_management {

namespace {

QString downloadsFolder() {
    if (const AttachmentService *attachments = ServiceRegistry::instance().find<AttachmentService>())
        return attachments->downloadsFolder();
    const QString folder = systemDownloadsFolder();
    if (!QDir().mkpath(folder))
        throw FileError(("Cannot create folder " + folder).toStdString());
    return folder;
}

// Edits not yet saved go to the database they were made on, before it is replaced.
QCoro::Task<> writePendingSaves() {
    if (MainController *controller = MainController::ofCurrentSession())
        co_await controller->hub().writePending();
}

// Where the data is now: this instance's directory, or another instance.
std::shared_ptr<FileSource> currentData() {
    if (AttachmentService *attachments = ServiceRegistry::instance().find<AttachmentService>())
        return attachments->files();
    return FileSource::forAddress(ProcessContext::dataAddress());
}

} // namespace

QString backupName(const QString &displayName, const QDate &date) {
    return QStringLiteral("%1-%2-%3-%4.zip").arg(displayName).arg(date.year()).arg(date.month()).arg(date.day());
}

QCoro::Task<> writeDataArchive(DataService &data, QString dataDirectory, QString zipPath, ProgressReport report) {
    // The database entry comes from a snapshot taken on the store worker, never from the live
    // file, which a write may be changing at this moment.
    auto snapshotFolder = std::make_shared<QTemporaryDir>();
    if (!snapshotFolder->isValid())
        throw FileError("Cannot create a temporary folder for the database snapshot");
    const QString snapshot = snapshotFolder->filePath(QString::fromLatin1(data_archive::kDatabaseItem));
    const bool hasDatabase = co_await data.snapshotDatabase(snapshot);
    const QString databaseSnapshot = hasDatabase ? snapshot : QString();
    const auto job = [zipPath, dataDirectory, snapshotFolder, databaseSnapshot, report] {
        data_archive::write(zipPath, dataDirectory, data_archive::items(),
                            databaseSnapshot.isEmpty() ? std::nullopt : std::optional<QString>(databaseSnapshot),
                            report);
        // The snapshot goes with the job, off the event thread.
        snapshotFolder->remove();
    };
    co_await runInBackground(job);
}

QCoro::Task<QString> createArchive(QString name, QString folder, ProgressReport report) {
    const std::optional<QString> dataDirectory = currentData()->localDataDirectory();
    if (!dataDirectory)
        co_return QString();
    if (folder.isEmpty())
        folder = downloadsFolder();
    const QString path = QDir(folder).filePath(uniqueFileName(name, folder));
    co_await writeDataArchive(service<DataService>(), *dataDirectory, path, std::move(report));
    co_return path;
}

QCoro::Task<QString> backupData(ProgressReport report) {
    const QString name = backupName(AppInfo::productName(), QDate::currentDate());
    co_return co_await createArchive(name, QString(), std::move(report));
}

QCoro::Task<> restoreArchive(QStringList items, QString directory, PickedFile archive, ProgressReport report) {
    co_await writePendingSaves();
    DataService &data = service<DataService>();
    co_await data.closeConnections();
    const auto job = [items = std::move(items), directory = std::move(directory), archive = std::move(archive),
                      report = std::move(report)] {
        data_archive::restore(items, directory, archive, report);
    };
    std::exception_ptr failure;
    try {
        co_await runInBackground(job);
    } catch (...) {
        failure = std::current_exception();
    }
    // An action that came in meanwhile (a client of the server, a late save) may have opened
    // the file that was just moved away: the next one opens what is in place now.
    co_await data.closeConnections();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> importData(PickedFile archive, ProgressReport report) {
    const std::optional<QString> directory = currentData()->localDataDirectory();
    if (!directory)
        co_return;
    const QStringList items = data_archive::items();
    co_await restoreArchive(items, *directory, std::move(archive), std::move(report));
}

QCoro::Task<> migrateData(ProgressReport report) {
    const std::shared_ptr<FileSource> source = currentData();
    // This instance's own data: nothing to fetch.
    if (source->localDataDirectory())
        co_return;
    // The answer is collected in a temporary file, written chunk by chunk off the event thread.
    auto folder = std::make_shared<QTemporaryDir>();
    if (!folder->isValid())
        throw FileError("Cannot create a temporary folder for the migration");
    const QString path = folder->filePath(QStringLiteral("data.zip"));
    SequentialFileWriter writer(path);
    std::string failure;
    try {
        const std::function<void(const QByteArray &)> onChunk = [&writer](const QByteArray &chunk) {
            writer.append(chunk);
        };
        co_await source->fetchDataArchive(onChunk);
    } catch (const std::exception &e) {
        failure = e.what();
    }
    // Every write ends before the temporary folder can go away.
    try {
        co_await writer.finish();
    } catch (const std::exception &e) {
        if (failure.empty())
            failure = e.what();
    }
    if (!failure.empty())
        throw FileError("Migration failed: " + failure);

    std::optional<PickedFile> archive = PickedFile::fromPath(path);
    if (!archive)
        throw FileError("Migration failed: the archive was not received");
    archive->name = QStringLiteral("data.zip");
    const QStringList items = data_archive::items();
    const QString directory = ProcessContext::dataDirectory();
    co_await restoreArchive(items, directory, std::move(*archive), std::move(report));
    const auto cleanUp = [folder] { folder->remove(); };
    co_await runInBackground(cleanUp);
}

std::chrono::milliseconds minimumShowTime(std::chrono::milliseconds elapsed) {
    using namespace std::chrono;
    const auto wholeSeconds = duration_cast<seconds>(elapsed).count();
    if (wholeSeconds > 2)
        return milliseconds(0);
    return duration_cast<milliseconds>(seconds(3 - wholeSeconds));
}

QCoro::Task<bool> runShown(std::function<QCoro::Task<>()> job) {
    QElapsedTimer clock;
    clock.start();
    bool success = true;
    try {
        co_await job();
    } catch (const std::exception &e) {
        qCWarning(lcArchive) << "data job failed:" << e.what();
        success = false;
    } catch (...) {
        success = false;
    }
    const auto wait = minimumShowTime(std::chrono::milliseconds(clock.elapsed()));
    if (wait.count() > 0) {
        // Precise: a coarse timer may end up to 5 % early, short of the promised minimum.
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        timer.start(wait);
        co_await timer;
    }
    co_return success;
}

} // namespace data_management
} // namespace plenk
