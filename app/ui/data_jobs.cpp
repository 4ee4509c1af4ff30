#include "ui/data_jobs.h"

#include "attachments/attachment_service.h"
#include "attachments/file_names.h"
#include "attachments/picked_file.h"
#include "core/process_context.h"
#include "core/restart_scope.h"
#include "core/service_registry.h"
#include "core/text_resources.h"
#include "data/data_archive.h"
#include "data/data_management.h"
#include "ui/dialog_service.h"
#include "ui/job_progress.h"

#include <QPointer>
#include <QQmlEngine>

#include <memory>
#include <optional>

namespace plenk {

namespace {

using Reason = ArchiveError::Reason;
using FailureReason = std::shared_ptr<std::optional<Reason>>;

// Not named tr: inside a QObject's member that name is QObject::tr, which never looks up.
QString lookup(const char *text) { return TextResources::tr(QString::fromUtf8(text)); }

// What the user learns about a failed import beyond "try again later".
QString reasonText(Reason reason) {
    switch (reason) {
    case Reason::NotAnArchive:
        return lookup("所选文件不是备份文件");
    case Reason::CannotRead:
        return lookup("所选文件无法读取或已损坏");
    case Reason::CannotWrite:
        return lookup("数据文件夹无法写入");
    }
    return {};
}

QCoro::Task<> backupJob(ProgressReport report) {
    co_await data_management::backupData(std::move(report));
}

QCoro::Task<> importJob(std::optional<PickedFile> file, ProgressReport report, FailureReason reason) {
    if (!file) {
        *reason = Reason::CannotRead;
        throw ArchiveError(Reason::CannotRead, "The picked file cannot be read");
    }
    try {
        co_await data_management::importData(std::move(*file), std::move(report));
    } catch (const ArchiveError &error) {
        *reason = error.reason();
        throw;
    }
}

// A job of the dialog, told where to report its progress.
using Job = std::function<QCoro::Task<>(ProgressReport)>;

// The progress dialog over the job, following its progress: the job's result, nothing when
// the dialog went first.
QCoro::Task<std::optional<bool>> runInDialog(QString text, Job job) {
    JobProgress progress(nullptr);
    const auto shown = [job = std::move(job), report = progress.reporter()] {
        return data_management::runShown([job, report] { return job(report); });
    };
    co_return co_await service<DialogService>().runWithProgress(text, &progress, shown);
}

// The interface is built anew on the data now in place, after the toast had its moment.
void reloadSoon(const std::optional<QString> &address) {
    service<RestartScope>().restartSoon(address, std::chrono::milliseconds(DataJobs::kReloadDelayMilliseconds));
}

} // namespace

DataJobs::DataJobs(QObject *parent)
    : QObject(parent) {}

QUrl DataJobs::backupFolder() {
    const AttachmentService *attachments = ServiceRegistry::instance().find<AttachmentService>();
    try {
        return QUrl::fromLocalFile(attachments ? attachments->downloadsFolder() : systemDownloadsFolder());
    } catch (const std::exception &) {
        // A folder that cannot be made: the dialog starts where the system likes.
        return {};
    }
}

QCoro::QmlTask DataJobs::backup() { return runBackup(); }

QCoro::QmlTask DataJobs::importArchive(const QUrl &file) { return runImport(file); }

QCoro::QmlTask DataJobs::migrate() { return runMigration(); }

class DataJobs::Claim {
public:
    explicit Claim(DataJobs *jobs) : m_jobs(jobs), m_held(!jobs->m_running) {
        if (m_held)
            setRunning(true);
    }
    ~Claim() {
        // The engine that owns the jobs may have gone while the job ran.
        if (m_held && m_jobs)
            setRunning(false);
    }
    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;

    [[nodiscard]] bool held() const { return m_held; }

private:
    void setRunning(bool running) {
        m_jobs->m_running = running;
        emit m_jobs->runningChanged();
    }

    QPointer<DataJobs> m_jobs;
    bool m_held;
};

QCoro::Task<> DataJobs::runBackup() {
    const Claim claim(this);
    if (!claim.held())
        co_return;
    const QString waiting = lookup("正在备份中，请稍候");
    const std::optional<bool> success = co_await runInDialog(waiting, backupJob);
    // A dialog that went without a value says nothing.
    if (success)
        service<DialogService>().showToast(*success ? lookup("已备份到下载文件夹") : lookup("备份失败，请稍候重试"));
}

QCoro::Task<> DataJobs::runImport(QUrl file) {
    const Claim claim(this);
    if (!claim.held())
        co_return;
    std::optional<PickedFile> picked = file.isLocalFile() ? PickedFile::fromPath(file.toLocalFile()) : std::nullopt;
    const auto reason = std::make_shared<std::optional<Reason>>();
    const auto job = [picked, reason](ProgressReport report) { return importJob(picked, std::move(report), reason); };
    const QString waiting = lookup("正在导入中，请稍候");
    const std::optional<bool> success = co_await runInDialog(waiting, job);
    DialogService &dialogs = service<DialogService>();
    if (success.value_or(false)) {
        dialogs.showToast(lookup("数据导入完成, 正在载入中"));
        reloadSoon(std::nullopt);
        co_return;
    }
    QString text = lookup("数据导入失败，请稍候重试");
    if (*reason)
        text += QLatin1Char('\n') + reasonText(**reason);
    dialogs.showToast(text);
}

QCoro::Task<> DataJobs::runMigration() {
    const Claim claim(this);
    if (!claim.held())
        co_return;
    DialogService &dialogs = service<DialogService>();
    const std::optional<bool> confirmed = co_await dialogs.confirm(lookup("重要：迁移远程数据到本地，将覆盖本地原有数据！"));
    if (!confirmed.value_or(false))
        co_return;
    const QString waiting = lookup("正在迁移中，请稍候");
    const std::optional<bool> success = co_await runInDialog(waiting, data_management::migrateData);
    if (success.value_or(false)) {
        dialogs.showToast(lookup("数据迁移成功, 正在载入中"));
        reloadSoon(ProcessContext::localAddress());
        co_return;
    }
    dialogs.showToast(lookup("数据迁移失败，请稍候重试"));
}

DataJobs *DataJobs::create(QQmlEngine *, QJSEngine *) {
    // Owned by the engine (JavaScript ownership is the default for create()).
    return new DataJobs;
}

} // namespace plenk
