#pragma once

#include "attachments/picked_file.h"
#include "ui/task_detail_model.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

#include <coroutine>
#include <optional>

namespace plenk {

// The attachments of the task of one task page: upload (through the page's open-file dialog,
// asking before a name is replaced), open, download and delete, each told in a toast when it
// fails. Every change of the name list goes back to the task through the page's model.
// Not final: QML derives from creatable types.
class TaskAttachments : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_DISABLE_COPY_MOVE(TaskAttachments)
    Q_PROPERTY(plenk::TaskDetailModel *detail READ detail WRITE setDetail NOTIFY detailChanged)
    // The share of a running upload in percent; -1 when none runs.
    Q_PROPERTY(int uploadProgress READ uploadProgress NOTIFY uploadProgressChanged)
    // The names being fetched to be opened (another instance's files over the secure link).
    Q_PROPERTY(QStringList opening READ opening NOTIFY openingChanged)

public:
    explicit TaskAttachments(QObject *parent = nullptr);

    [[nodiscard]] TaskDetailModel *detail() const { return m_detail; }
    void setDetail(TaskDetailModel *detail);
    [[nodiscard]] int uploadProgress() const { return m_uploadProgress; }
    [[nodiscard]] const QStringList &opening() const { return m_opening; }

    // "上传": asks the page for a file (pickFileRequested), then stores it.
    Q_INVOKABLE QCoro::QmlTask upload();
    // The page's answer to pickFileRequested: the chosen file, or an empty URL when cancelled.
    Q_INVOKABLE void filePicked(const QUrl &file);
    // Where the open-file dialog starts: the folder of the file last picked in this process,
    // else Downloads (where the import starts too).
    Q_INVOKABLE [[nodiscard]] static QUrl pickFolder();
    static void resetPickFolderForTesting();
    // Opens the file with the system's application (a remote one in the browser, or a copy
    // fetched over the secure link: the name is in `opening` meanwhile, and a failed fetch is
    // told in a toast).
    Q_INVOKABLE QCoro::QmlTask open(const QString &name);
    // A copy in the Downloads folder.
    Q_INVOKABLE QCoro::QmlTask download(const QString &name);
    // Deletes the file and takes its name off the task (the screen asks first).
    Q_INVOKABLE QCoro::QmlTask remove(const QString &name);
    // Where an audio attachment plays from: its path, or its address on the other instance.
    Q_INVOKABLE [[nodiscard]] QString pathOf(const QString &name) const;

    QCoro::Task<> runUpload();
    QCoro::Task<> runDownload(QString name);
    QCoro::Task<> runRemove(QString name);
    QCoro::Task<> runOpen(QString name);

signals:
    void detailChanged();
    void uploadProgressChanged();
    void openingChanged();
    // The screen opens its open-file dialog and answers with filePicked().
    void pickFileRequested();

private:
    // Suspends the upload until the screen answers pickFileRequested.
    struct PickAnswer {
        TaskAttachments *owner;
        [[nodiscard]] bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) { owner->m_pickWaiter = waiter; }
        [[nodiscard]] QUrl await_resume() const { return owner->m_pickedFile; }
    };

    QCoro::Task<std::optional<PickedFile>> pickFile();
    void setUploadProgress(int percent);
    [[nodiscard]] QString taskId() const;

    QPointer<TaskDetailModel> m_detail;
    std::coroutine_handle<> m_pickWaiter;
    QUrl m_pickedFile;
    int m_uploadProgress = -1;
    QStringList m_opening;
    bool m_uploading = false;
};

} // namespace plenk
