#pragma once

#include "attachments/file_source.h"

namespace plenk {

// The files below this instance's data directory: file work runs as background jobs, and
// every path is checked to stay inside the directory.
class LocalFileSource final : public FileSource {
public:
    LocalFileSource(QString address, QString dataDirectory);

    [[nodiscard]] QString attachmentPath(const QString &name, const QString &taskId) const override;
    QCoro::Task<> save(Progress progress, QString taskId, PickedFile file) override;
    QCoro::Task<> remove(QString name, QString taskId, QString baseFolder) override;
    QCoro::Task<QString> open(QString name, QString taskId, FileLauncher openFile, UrlLauncher openUrl) override;
    QCoro::Task<QString> localCopy(QString name, QString taskId) override;
    QCoro::Task<> download(QString name, QString taskId, QString target) override;
    [[nodiscard]] std::optional<QString> localDataDirectory() const override { return m_dataDirectory; }
    QCoro::Task<> fetchDataArchive(std::function<void(const QByteArray &)> onChunk) override;

private:
    // A path below the data directory that must stay inside it.
    [[nodiscard]] QString checkedPath(const QStringList &pieces) const;
    // The file (or, with an empty name, the folder) of a task below a base folder.
    [[nodiscard]] QString checkedTaskPath(const QString &baseFolder, const QString &taskId, const QString &name) const;
    // What a removal may take: a task's folder strictly below the base folder, or a file
    // strictly inside that folder. A task id such as "." would otherwise name the base folder
    // (every task's files), a name such as "." the whole task folder.
    [[nodiscard]] QString removalPath(const QString &baseFolder, const QString &taskId, const QString &name) const;

    QString m_dataDirectory;
};

} // namespace plenk
