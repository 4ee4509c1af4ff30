/*
 * Fills the process-wide service registry, so that code elsewhere can look services up by type.
 * registerDataServices() comes first: it settles file privacy and an interrupted restore, then
 * adds services in an order where each constructor finds its arguments ready. registerLinkServer()
 * looks up two of those services and therefore has to run after it.
 */
#include "shell/composition.h"

#include "core/app_config.h"
#include "core/app_exception.h"
#include "core/app_info.h"
#include "core/data_directory.h"
#include "core/preference_store.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "data/data_archive.h"
#include "domain/category.h"
#include "domain/data_service.h"
#include "domain/repository.h"
#include "domain/setting.h"
#include "domain/task.h"
#include "remote/remote_client.h"
#include "remote/remote_credentials.h"
#include "server/link_server.h"

#include <QDir>

namespace plenk {

void registerDataServices(const QString &dataDirectory, const QString &startAddress) {
    // Whoever opens data writes private files, also a process that named its directory itself.
    keepNewFilesPrivate();
    // Before anything opens the database: a restore that a crash interrupted is completed.
    try {
        // This runs before the first registration, so a failed restore leaves the registry
        // untouched. The archive error becomes a StartError, the type that startup reports.
        data_archive::finishInterruptedRestore(dataDirectory);
    } catch (const ArchiveError &error) {
        throw StartError(QStringLiteral("An interrupted data restore cannot be completed: ") +
                         QString::fromUtf8(error.what()));
    }
    ServiceRegistry &registry = ServiceRegistry::instance();
    // add() takes ownership and returns a reference to the stored service. preferences is needed
    // again by the last registration, and config by several in between.
    auto &preferences = registry.add(
        std::make_unique<PreferenceStore>(QDir(dataDirectory).filePath(QStringLiteral("preferences.ini"))));
    const AppConfig &config = registry.add(std::make_unique<AppConfig>(dataDirectory));
    registry.add(std::make_unique<AppInfo>(config.filingNumber(), config.websiteUrl(), config.feedbackUrl()));
    ProcessContext::fix(dataDirectory, startAddress);
    registry.add(std::make_unique<RemoteClient>(config));
    registry.add(std::make_unique<DataService>(dataDirectory, config));
    registry.add(std::make_unique<RecordRepository<Category>>(QString::fromLatin1(Category::storeType)));
    registry.add(std::make_unique<RecordRepository<Task>>(QString::fromLatin1(Task::storeType)));
    registry.add(std::make_unique<RecordRepository<Setting>>(QString::fromLatin1(Setting::storeType)));
    registry.add(std::make_unique<RemoteCredentials>(preferences, dataDirectory));
}

LinkServer &registerLinkServer(const QString &dataDirectory) {
    LinkServer::Options server;
    // The options carry a plain pointer; the registry remains the owner of the DataService.
    server.data = &service<DataService>();
    server.dataDirectory = dataDirectory;
    server.cipherIvText = service<AppConfig>().cipherIvText();
    return ServiceRegistry::instance().add(std::make_unique<LinkServer>(std::move(server)));
}

} // namespace plenk
