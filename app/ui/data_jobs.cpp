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
#include "data/task_transfer.h"
#include "domain/built_in_categories.h"
#include "domain/main_controller.h"
#include "ui/dialog_service.h"
#include "ui/job_progress.h"

#include <QFileInfo>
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

// The export's file: the name as the user gave it when its suffix names a format, else with the
// suffix of the dialog's file type.
std::pair<QString, task_transfer::Format> exportTarget(QString path, int format) {
    using task_transfer::Format;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("md"))
        return {path, Format::Markdown};
    if (suffix == QLatin1String("ics"))
        return {path, Format::ICalendar};
    const bool markdown = format == 1;
    path += markdown ? QStringLiteral(".md") : QStringLiteral(".ics");
    return {path, markdown ? Format::Markdown : Format::ICalendar};
}

QCoro::Task<> exportJob(task_transfer::Records records, QString path, task_transfer::Format format) {
    co_await task_transfer::exportTo(std::move(records), std::move(path), format);
}

using Plan = std::shared_ptr<std::optional<task_calendar::ImportPlan>>;

// Reads and plans the import; the plan, or the words of what is wrong with the file.
QCoro::Task<> planJob(QString path, task_transfer::Records stored, Plan plan, std::shared_ptr<QString> problem) {
    try {
        *plan = co_await task_transfer::planFromFile(std::move(path), std::move(stored));
    } catch (const task_calendar::ImportError &error) {
        *problem = error.message();
        throw;
    }
}

// Built outside the coroutine: GCC 12 cannot take these initialiser lists inside one.
QVariantMap previewProperties(const task_calendar::ImportPlan &plan, const QString &fileName) {
    return {{QStringLiteral("fileName"), fileName},
            {QStringLiteral("addedTasks"), plan.addedTasks},
            {QStringLiteral("updatedTasks"), plan.updatedTasks},
            {QStringLiteral("unchangedTasks"), plan.unchangedTasks},
            {QStringLiteral("addedCategories"), int(plan.newCategories.size())},
            {QStringLiteral("skippedItems"), plan.skippedItems}};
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

QVariantList DataJobs::exportChoices() const {
    QVariantList choices{QVariantMap{{QStringLiteral("name"), lookup("全部数据")}, {QStringLiteral("value"), QString()}}};
    const MainController *records = MainController::ofCurrentSession();
    if (!records)
        return choices;
    for (const CategoryPtr &category : records->paneCategories()) {
        if (isViewCategory(category->id))
            continue; // "全部待办" and "已完成" are views, the whole data holds them
        choices << QVariantMap{{QStringLiteral("name"), TextResources::tr(category->name)},
                               {QStringLiteral("value"), category->id}};
    }
    return choices;
}

QCoro::QmlTask DataJobs::exportTasks(const QString &categoryId, const QUrl &file, int format) {
    return runExport(categoryId, file, format);
}

QCoro::QmlTask DataJobs::importCalendar(const QUrl &file) { return runCalendarImport(file); }

QCoro::Task<> DataJobs::runExport(QString categoryId, QUrl file, int format) {
    const Claim claim(this);
    MainController *records = MainController::ofCurrentSession();
    if (!claim.held() || !records)
        co_return;
    DialogService &dialogs = service<DialogService>();
    if (!file.isLocalFile()) {
        dialogs.showToast(lookup("导出失败，请稍候重试"));
        co_return;
    }
    const std::pair<QString, task_transfer::Format> target = exportTarget(file.toLocalFile(), format);
    const QString path = target.first;
    // A copy of this moment's records: the formatting runs off the event thread.
    const auto job = [snapshot = task_transfer::recordsOf(records->hub(), categoryId), target](ProgressReport) {
        return exportJob(snapshot, target.first, target.second);
    };
    const std::optional<bool> success = co_await runInDialog(lookup("正在导出中，请稍候"), job);
    if (success)
        dialogs.showToast(*success ? lookup("已导出到%1").arg(QFileInfo(path).fileName()) : lookup("导出失败，请稍候重试"));
}

QCoro::Task<> DataJobs::runCalendarImport(QUrl file) {
    const Claim claim(this);
    const QPointer<MainController> records = MainController::ofCurrentSession();
    if (!claim.held() || !records)
        co_return;
    DialogService &dialogs = service<DialogService>();
    const QString path = file.isLocalFile() ? file.toLocalFile() : QString();
    const auto plan = std::make_shared<std::optional<task_calendar::ImportPlan>>();
    const auto problem = std::make_shared<QString>();
    const auto job = [path, stored = task_transfer::recordsOf(records->hub()), plan, problem](ProgressReport) {
        return planJob(path, stored, plan, problem);
    };
    const std::optional<bool> read = co_await runInDialog(lookup("正在读取文件，请稍候"), job);
    if (!read)
        co_return;
    if (!*read || !*plan) {
        const QString why = problem->isEmpty() ? lookup("所选文件无法读取或已损坏") : *problem;
        dialogs.showToast(lookup("导入失败") + QLatin1Char('\n') + why);
        co_return;
    }
    const std::optional<QVariant> answer =
        co_await dialogs.showKitDialog(QStringLiteral("ImportPreviewDialog.qml"),
                                       previewProperties(**plan, QFileInfo(path).fileName()));
    if (!answer || !answer->toBool())
        co_return;
    // The plan was made on this session's data; a session that ended took its data along.
    if (!records || records != MainController::ofCurrentSession()) {
        dialogs.showToast(lookup("导入失败，请稍候重试"));
        co_return;
    }
    // The hub takes the records at once and writes them in the background; the toast of the
    // change offers its undo.
    co_await records->addImported(std::move((*plan)->newCategories), std::move((*plan)->tasks));
}

DataJobs *DataJobs::create(QQmlEngine *, QJSEngine *) {
    // Owned by the engine (JavaScript ownership is the default for create()).
    return new DataJobs;
}

} // namespace plenk
