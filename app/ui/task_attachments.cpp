/*
 * Runs a task's attachment actions as coroutines over the attachment service, with the bound
 * detail model giving the task id and the name list. An upload emits pickFileRequested and
 * suspends; filePicked stores the URL and resumes it from the event loop, and the service is
 * handed callbacks for the replace question, the changed names and the progress. The object can be
 * destroyed while a service call is awaited, so members are touched afterwards only behind a
 * QPointer check. Exceptions from the awaited calls end in a log line and a toast.
 */
#include "ui/task_attachments.h"

#include "attachments/attachment_service.h"
#include "attachments/file_jobs.h"
#include "core/guarded_zone.h"
#include "core/service_registry.h"
#include "core/text_resources.h"
#include "ui/data_jobs.h"
#include "ui/dialog_service.h"
#include "ui/task_detail_model.h"

#include <QFileInfo>
#include <QTimer>

#include <utility>

namespace plenk {

namespace {

// Not named tr: inside a QObject's member that name is QObject::tr, which never looks up.
QString lookup(const char *text) { return TextResources::tr(QString::fromUtf8(text)); }

void toast(const QString &text) { service<DialogService>().showToast(text); }

// The name is taken by value because the coroutine frame must own it across the await. A dialog
// that ends without an answer counts as a no.
QCoro::Task<bool> confirmReplace(QString name) {
    const QString question = lookup("已存在名为%1的附件，是否进行替换?").arg(name);
    const std::optional<bool> answer = co_await service<DialogService>().confirm(question);
    co_return answer.value_or(false);
}

} // namespace

TaskAttachments::TaskAttachments(QObject *parent)
    : QObject(parent) {}

void TaskAttachments::setDetail(TaskDetailModel *detail) {
    if (m_detail == detail)
        return;
    m_detail = detail;
    emit detailChanged();
}

QString TaskAttachments::taskId() const { return m_detail ? m_detail->taskId() : QString(); }

void TaskAttachments::setUploadProgress(int percent) {
    if (m_uploadProgress == percent)
        return;
    m_uploadProgress = percent;
    emit uploadProgressChanged();
}

QCoro::QmlTask TaskAttachments::upload() { return runUpload(); }

namespace {
// A function-local static shared by all instances, so the folder outlives the page that picked it.
QUrl &lastPickFolder() {
    static QUrl folder;
    return folder;
}
} // namespace

QUrl TaskAttachments::pickFolder() {
    return lastPickFolder().isValid() ? lastPickFolder() : DataJobs::backupFolder();
}

void TaskAttachments::resetPickFolderForTesting() { lastPickFolder() = QUrl(); }

void TaskAttachments::filePicked(const QUrl &file) {
    // Only the first answer counts; the upload goes on once the screen's handler is done.
    const std::coroutine_handle<> waiter = std::exchange(m_pickWaiter, {});
    // The handle is empty when no upload is waiting or an earlier answer has already taken it.
    if (!waiter)
        return;
    // A cancelled dialog sends an empty URL, which leaves the remembered folder as it was.
    if (file.isLocalFile())
        lastPickFolder() = QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).absolutePath());
    // Set before the resume is queued, because await_resume() reads the URL from this member.
    m_pickedFile = file;
    QTimer::singleShot(0, this, [waiter] { waiter.resume(); });
}

QCoro::Task<std::optional<PickedFile>> TaskAttachments::pickFile() {
    emit pickFileRequested();
    const QUrl file = co_await PickAnswer{this};
    if (!file.isLocalFile())
        co_return std::nullopt;
    std::optional<PickedFile> picked = PickedFile::fromPath(file.toLocalFile());
    // Throwing keeps an unreadable file apart from a cancelled pick, which returns nullopt above.
    if (!picked)
        throw FileError("The picked file cannot be read");
    co_return picked;
}

QCoro::Task<> TaskAttachments::runUpload() {
    // One upload at a time: there is a single m_pickWaiter, and a second upload would overwrite
    // the handle of the first.
    if (m_uploading || !m_detail || !m_detail->exists())
        co_return;
    m_uploading = true;
    const QPointer<TaskAttachments> self(this);
    // Fixed at the start, so a later setDetail() does not send the new name list to another model.
    const QPointer<TaskDetailModel> detail = m_detail;
    const auto pick = [this] { return pickFile(); };
    const auto onChanged = [detail](QStringList names) -> QCoro::Task<> {
        if (detail)
            detail->setAttachments(names);
        co_return;
    };
    // Completion is published as -1, the value for no running upload: with a total of 100, 99
    // shows as 99 and 100 as -1.
    const auto progress = [self](int done, int total) {
        if (self)
            self->setUploadProgress(done == total ? -1 : done);
    };
    // The handler only records the failure; the toast has to wait for the check on self below.
    bool failed = false;
    try {
        co_await service<AttachmentService>().addAttachment(m_detail->attachments(), pick, confirmReplace, onChanged,
                                                            m_detail->taskId(), progress);
    } catch (const std::exception &error) {
        qCWarning(lcAttachments) << "upload failed:" << error.what();
        failed = true;
    }
    if (!self)
        co_return;
    // Reached after success and failure alike; left set, it would make every later upload return
    // at the first check.
    m_uploading = false;
    // A failed upload takes its cover away and says so; the task keeps its list.
    setUploadProgress(-1);
    if (failed)
        toast(lookup("上传失败，请稍后重试"));
}

QCoro::QmlTask TaskAttachments::open(const QString &name) { return runOpen(name); }

// The name is a copy, as the caller's reference may be gone by the time the fetch ends and the
// name is needed again.
QCoro::Task<> TaskAttachments::runOpen(QString name) {
    // A second tap while the file is on its way fetches nothing more.
    if (m_opening.contains(name))
        co_return;
    const QPointer<TaskAttachments> self = this;
    m_opening.append(name);
    emit openingChanged();
    bool fetched = true;
    try {
        // What the launcher answers shows nothing either way (a local file opens at once).
        const QString result = co_await service<AttachmentService>().openAttachment(name, taskId());
        if (result != QLatin1String("done"))
            qCDebug(lcAttachments) << "open:" << result;
    } catch (const std::exception &error) {
        qCWarning(lcAttachments) << "open failed:" << error.what();
        fetched = false;
    }
    // Uses no member, so the failure is told even when the page has closed meanwhile.
    if (!fetched)
        toast(lookup("附件打开失败，请稍后重试"));
    if (self && self->m_opening.removeOne(name))
        emit self->openingChanged();
}

QCoro::QmlTask TaskAttachments::download(const QString &name) { return runDownload(name); }

// Nothing after the await touches a member, so unlike runUpload() this needs no guard on the
// object.
QCoro::Task<> TaskAttachments::runDownload(QString name) {
    bool saved = true;
    try {
        co_await service<AttachmentService>().downloadAttachment(name, taskId());
    } catch (const std::exception &error) {
        qCWarning(lcAttachments) << "download failed:" << error.what();
        saved = false;
    }
    toast(saved ? lookup("已保存到下载文件夹") : lookup("下载失败，请稍后重试"));
}

QCoro::QmlTask TaskAttachments::remove(const QString &name) { return runRemove(name); }

QCoro::Task<> TaskAttachments::runRemove(QString name) {
    const QPointer<TaskDetailModel> detail = m_detail;
    if (!detail)
        co_return;
    // Read before the await, so the delete keeps its task id whatever the page shows later.
    const QString id = detail->taskId();
    bool removed = true;
    try {
        co_await service<AttachmentService>().removeAttachment(name, id);
    } catch (const std::exception &error) {
        qCWarning(lcAttachments) << "delete failed:" << error.what();
        removed = false;
    }
    // A failed delete leaves the name with its task, so that the file is still found.
    if (!removed) {
        toast(lookup("删除失败，请稍后重试"));
        co_return;
    }
    if (detail) {
        // The list is read again after the await, so names added during the delete are kept.
        QStringList names = detail->attachments();
        names.removeOne(name);
        detail->setAttachments(names);
    }
}

QString TaskAttachments::pathOf(const QString &name) const {
    return service<AttachmentService>().attachmentPath(name, taskId());
}

} // namespace plenk
