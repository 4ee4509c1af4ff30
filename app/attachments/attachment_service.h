#pragma once

#include "attachments/file_source.h"
#include "attachments/picked_file.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace plenk {

Q_DECLARE_LOGGING_CATEGORY(lcAttachments)

// The only code that touches attachment files: a task's files live in uploads/<task id>/<name>
// under the data directory, or on the remote instance in the same place, reached through its
// file routes. The service works on the FileSource of the data address; it takes a new one
// when the address has changed, so one registered instance serves every kind of session.
class AttachmentService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AttachmentService)

public:
    static constexpr auto kUploadsFolder = "uploads";

    using Progress = FileSource::Progress;
    // The system's open-file dialog, provided by the screen: nothing when cancelled.
    using FilePicker = std::function<QCoro::Task<std::optional<PickedFile>>()>;
    // Asks whether the attachment `name` may be replaced; true only for "确定".
    using ReplaceConfirmation = std::function<QCoro::Task<bool>(QString name)>;
    // Receives the new name list; the caller stores it in the task and saves the task.
    using NamesChanged = std::function<QCoro::Task<>(QStringList names)>;
    using FileLauncher = FileSource::FileLauncher;
    using UrlLauncher = FileSource::UrlLauncher;

    // downloadsFolder empty: the user's Downloads folder. The launchers open a file or an address
    // with the system's applications (the window's shell hands them over); without them opening
    // answers an error.
    explicit AttachmentService(QString downloadsFolder = {}, FileLauncher openFile = {}, UrlLauncher openUrl = {});
    // Deleted tasks no longer have their folder removed.
    ~AttachmentService() override;

    // The source of the data address as it is now; an operation keeps the one it started on.
    [[nodiscard]] std::shared_ptr<FileSource> files() const;

    // Local: the file's path; remote: the authorised address of uploads/<task id>/<name>.
    [[nodiscard]] QString attachmentPath(const QString &name, const QString &taskId) const;

    // Picks a file, asks before replacing a name already in `names`, stores the file and then
    // calls onChanged with the list that ends with the new name. Nothing changes when the
    // dialog or the question is cancelled; a failure is raised and onChanged is not called.
    QCoro::Task<> addAttachment(QStringList names, FilePicker pick, ReplaceConfirmation confirm,
                                NamesChanged onChanged, QString taskId, Progress progress = {});
    // Stores the file in the task's folder: local writes as background jobs, remote as one
    // upload request per chunk. Progress 0 first, 100 at the end.
    QCoro::Task<> saveAttachment(Progress progress, QString taskId, PickedFile file);
    // Removes one file, or with an empty name the task's whole folder; a missing target is no error.
    QCoro::Task<> removeAttachment(QString name, QString taskId, QString baseFolder = QStringLiteral("uploads"));
    // Opens the file with the system's application (a remote one in the browser, or a copy
    // fetched over the secure link). Answers "done" or the launcher's error text; a file that
    // cannot be fetched throws.
    QCoro::Task<QString> openAttachment(QString name, QString taskId);
    // The file's bytes on this machine (FileSource::localCopy): what plays at a secure link's
    // address, whose files have no address a player may use.
    QCoro::Task<QString> localCopy(QString name, QString taskId);
    // Copies the file into the Downloads folder under a free name; answers the new file's path.
    QCoro::Task<QString> downloadAttachment(QString name, QString taskId);

    [[nodiscard]] QString uniqueFileName(const QString &name, const QString &folder) const;
    // The Downloads folder, created with its parents when missing.
    [[nodiscard]] QString downloadsFolder() const;

    // The system launchers; tests put stand-ins in their place.
    void setLaunchers(FileLauncher openFile, UrlLauncher openUrl);

private:
    QString m_downloadsFolder;
    FileLauncher m_openFile;
    UrlLauncher m_openUrl;
    // The source of the address last asked for, made anew when the address moves.
    mutable std::shared_ptr<FileSource> m_files;
};

} // namespace plenk
