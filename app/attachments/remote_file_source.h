#pragma once

#include "attachments/file_source.h"

namespace plenk {

class RemoteClient;

// The files of the instance at an http base address, through its file routes: uploads as
// multipart chunks, removals, downloads and the browser's address of a file, each authorised
// with the stored code.
class RemoteFileSource final : public FileSource {
public:
    RemoteFileSource(QString baseAddress, RemoteClient &client);

    [[nodiscard]] QString attachmentPath(const QString &name, const QString &taskId) const override;
    QCoro::Task<> save(Progress progress, QString taskId, PickedFile file) override;
    QCoro::Task<> remove(QString name, QString taskId, QString baseFolder) override;
    [[nodiscard]] QString open(const QString &name, const QString &taskId, const FileLauncher &openFile,
                               const UrlLauncher &openUrl) const override;
    QCoro::Task<> download(QString name, QString taskId, QString target) override;
    [[nodiscard]] std::optional<QString> localDataDirectory() const override { return std::nullopt; }
    QCoro::Task<> fetchDataArchive(std::function<void(const QByteArray &)> onChunk) override;

private:
    [[nodiscard]] QUrl fileUrl(const QString &name, const QString &taskId) const;
    [[nodiscard]] QString routeUrl(const QString &route) const;

    RemoteClient &m_client;
};

} // namespace plenk
