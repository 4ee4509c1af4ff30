#pragma once

#include "attachments/picked_file.h"
#include "data/data_archive.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace plenk {

class DataService;

// Backup, import and migration of the data (the database and the attachments) as one zip
// archive. Each job answers normally on success and raises an error otherwise (an
// ArchiveError tells what kind of failure). A job's ProgressReport, when given, is called from
// its background thread as the archive's bytes are written or extracted.
namespace data_management {

// "<display name>-<year>-<month>-<day>.zip", numbers without leading zeros: Orvane待办-2024-3-5.zip.
[[nodiscard]] QString backupName(const QString &displayName, const QDate &date);

// Writes the archive of `dataDirectory` at zipPath: the database as a consistent copy taken on
// the store worker (ordered after every write issued before), the uploads tree as it is.
QCoro::Task<> writeDataArchive(DataService &data, QString dataDirectory, QString zipPath,
                               ProgressReport report = {});

// Writes an archive of the local data into `folder` (default: Downloads) under a free form of
// `name`; answers its path. On remote data it does nothing and answers "".
QCoro::Task<QString> createArchive(QString name, QString folder = {}, ProgressReport report = {});
// The archive of today in the Downloads folder; answers its path.
QCoro::Task<QString> backupData(ProgressReport report = {});

// Replaces the items of `directory` by the archive's content: the store first finishes its
// work and closes its connection, then one background job restores. A failure leaves the
// data as it was.
QCoro::Task<> restoreArchive(QStringList items, QString directory, PickedFile archive,
                             ProgressReport report = {});
// Local data only: restores the picked archive into the local data directory.
QCoro::Task<> importData(PickedFile archive, ProgressReport report = {});
// Remote data only: fetches the remote instance's archive (data/migrate) and restores it into
// the local data directory.
QCoro::Task<> migrateData(ProgressReport report = {});

// How much longer the progress dialog stays after its job took `elapsed`: with e the whole
// seconds elapsed, nothing when e > 2, else 3 - e seconds.
[[nodiscard]] std::chrono::milliseconds minimumShowTime(std::chrono::milliseconds elapsed);

// The progress dialog's run: the job, then the wait of minimumShowTime; true when the job
// ended without error. Never raises.
QCoro::Task<bool> runShown(std::function<QCoro::Task<>()> job);

} // namespace data_management
} // namespace plenk
