#pragma once

#include "attachments/file_source.h"

#include <deque>
#include <memory>

class QTemporaryDir;

namespace plenk {

class RemoteClient;

// The files of the instance at an http base address, through its file routes: uploads as
// multipart chunks, removals, downloads and the browser's address of a file, each authorised
// with the stored code, or at a secure link's address sealed in a session. A file is opened
// or played here from a copy (localCopy): the system's applications cannot speak the link.
class RemoteFileSource final : public FileSource {
public:
    // The fetched copies kept at once; beyond it the oldest go (the newest always stays).
    static constexpr qint64 kCopiesBytes = 256LL * 1024 * 1024;

    RemoteFileSource(QString baseAddress, RemoteClient &client);
    ~RemoteFileSource() override;

    [[nodiscard]] QString attachmentPath(const QString &name, const QString &taskId) const override;
    QCoro::Task<> save(Progress progress, QString taskId, PickedFile file) override;
    QCoro::Task<> remove(QString name, QString taskId, QString baseFolder) override;
    QCoro::Task<QString> open(QString name, QString taskId, FileLauncher openFile, UrlLauncher openUrl) override;
    QCoro::Task<QString> localCopy(QString name, QString taskId) override;
    QCoro::Task<> download(QString name, QString taskId, QString target) override;
    [[nodiscard]] std::optional<QString> localDataDirectory() const override { return std::nullopt; }
    QCoro::Task<> fetchDataArchive(std::function<void(const QByteArray &)> onChunk) override;

private:
    [[nodiscard]] QUrl fileUrl(const QString &name, const QString &taskId) const;
    [[nodiscard]] QString routeUrl(const QString &route) const;

    RemoteClient &m_client;
    // A private temporary folder (0700) of this source, made on the first copy and removed with
    // the source, so with the session's address; one numbered folder per copy, which keeps
    // the file's own name (the system chooses its application by it).
    std::unique_ptr<QTemporaryDir> m_copies;
    struct Copy {
        QString folder;
        qint64 size = 0;
    };
    std::deque<Copy> m_kept;
    qint64 m_keptBytes = 0;
    int m_lastCopy = 0;
};

} // namespace plenk
