#pragma once

#include "attachments/picked_file.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace plenk {

// Where the attachment files of the data live: uploads/<task id>/<name> below this instance's
// data directory, or the same place on another instance, reached through its file routes. Made
// for one data address (forAddress), the files' side of the choice that makeRecordSource makes
// for the records. The data jobs (archive, import, migration) ask it where the data is too.
class FileSource {
public:
    // Progress as (done, total); total is always 100.
    using Progress = std::function<void(int done, int total)>;
    using FileLauncher = std::function<QString(const QString &path)>;
    using UrlLauncher = std::function<bool(const QUrl &url)>;

    virtual ~FileSource();
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;

    // The source for a data address: the local file address or an http base address.
    [[nodiscard]] static std::shared_ptr<FileSource> forAddress(const QString &address);

    [[nodiscard]] const QString &address() const { return m_address; }

    // Local: the file's path; remote: the authorised address of uploads/<task id>/<name>, or
    // nothing at a secure link's address, whose files are fetched sealed (localCopy).
    [[nodiscard]] virtual QString attachmentPath(const QString &name, const QString &taskId) const = 0;
    // Stores the file (its name checked already) in the task's folder: local writes as
    // background jobs, remote as one upload request per chunk. Progress 0 first, 100 at the end.
    virtual QCoro::Task<> save(Progress progress, QString taskId, PickedFile file) = 0;
    // Removes one file, or with an empty name the task's whole folder; a missing target is no error.
    virtual QCoro::Task<> remove(QString name, QString taskId, QString baseFolder) = 0;
    // Opens the file with the system's application (a remote one in the browser; at a secure
    // link's address a copy fetched sealed, see localCopy). Answers "done" or the launcher's
    // error text; a file that cannot be fetched throws.
    virtual QCoro::Task<QString> open(QString name, QString taskId, FileLauncher openFile, UrlLauncher openUrl) = 0;
    // A file on this machine with the attachment's bytes, to open or play here: local, the file
    // itself; remote, a copy fetched now into a private folder of this source, removed with it.
    // Throws when the file is missing or the fetch fails.
    virtual QCoro::Task<QString> localCopy(QString name, QString taskId) = 0;
    // Copies the file into `target`, a new file; no half file stays behind on failure.
    virtual QCoro::Task<> download(QString name, QString taskId, QString target) = 0;

    // The data directory (database and uploads) when the data is this instance's own; nothing
    // for another instance's data.
    [[nodiscard]] virtual std::optional<QString> localDataDirectory() const = 0;
    // Another instance's whole data as a zip archive (its data/migrate route), chunk by chunk.
    // This instance's own data has none: a FileError.
    virtual QCoro::Task<> fetchDataArchive(std::function<void(const QByteArray &)> onChunk) = 0;

protected:
    explicit FileSource(QString address) : m_address(std::move(address)) {}

private:
    QString m_address;
};

} // namespace plenk
