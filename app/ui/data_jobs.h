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
// interface on the new data 2 seconds after its toast. One job at a time.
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

    static DataJobs *create(QQmlEngine *, QJSEngine *);

signals:
    void runningChanged();

private:
    // Marks a job as running for as long as it lives, unless one already runs.
    class Claim;

    QCoro::Task<> runBackup();
    QCoro::Task<> runImport(QUrl file);
    QCoro::Task<> runMigration();

    bool m_running = false;
};

} // namespace plenk
