#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

class QQmlEngine;
class QJSEngine;

namespace plenk {

// The settings page's "数据管理" rows: backup, import and migration, each inside the progress
// dialog and followed by a toast; an import or a migration that succeeded rebuilds the
// interface on the new data 2 seconds after its toast. The tasks' export to iCalendar or
// Markdown and the import of an iCalendar file work on the session's records (local or
// remote): the file is written or read inside the progress dialog, an import's preview asks
// before anything is written, and the import is one change the undo takes back. One job at a
// time.
class DataJobs final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_DISABLE_COPY_MOVE(DataJobs)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    // Where backups go, and so where the open-file dialog of an import starts.
    Q_PROPERTY(QUrl backupFolder READ backupFolder CONSTANT)

public:
    static constexpr int kReloadDelayMilliseconds = 2000;

    explicit DataJobs(QObject *parent = nullptr);

    [[nodiscard]] bool running() const { return m_running; }
    [[nodiscard]] static QUrl backupFolder();

    // "备份": an archive of the local data in the Downloads folder.
    Q_INVOKABLE QCoro::QmlTask backup();
    // "导入" after the open-file dialog: the picked archive replaces the local data.
    Q_INVOKABLE QCoro::QmlTask importArchive(const QUrl &file);
    // "迁移": after the user confirms, the remote data replaces the local data and the app
    // returns to it.
    Q_INVOKABLE QCoro::QmlTask migrate();

    // What an export can take: [{name, value}], the whole data (value "") first, then the inbox
    // and the user's categories in the pane's order.
    Q_INVOKABLE [[nodiscard]] QVariantList exportChoices() const;
    // "导出" after the save dialog: the tasks of the choice written to the file, as Markdown
    // when its name ends in ".md", as iCalendar when it ends in ".ics", else in the format of
    // the dialog's file type (0 iCalendar, 1 Markdown) with that suffix added.
    Q_INVOKABLE QCoro::QmlTask exportTasks(const QString &categoryId, const QUrl &file, int format);
    // "从 iCalendar 导入" after the open-file dialog: the file read, its preview, then its tasks
    // written as one undoable change.
    Q_INVOKABLE QCoro::QmlTask importCalendar(const QUrl &file);

    static DataJobs *create(QQmlEngine *, QJSEngine *);

signals:
    void runningChanged();

private:
    // Marks a job as running for as long as it lives, unless one already runs.
    class Claim;

    QCoro::Task<> runBackup();
    QCoro::Task<> runImport(QUrl file);
    QCoro::Task<> runMigration();
    QCoro::Task<> runExport(QString categoryId, QUrl file, int format);
    QCoro::Task<> runCalendarImport(QUrl file);

    bool m_running = false;
};

} // namespace plenk
