/*
 * Chooses a remote or a local record source by the form of the address and hands it the services
 * it works on. Each call makes a new source, which lives as long as someone holds the pointer.
 */
#include "domain/source_choice.h"

#include "core/app_config.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "domain/data_service.h"
#include "domain/local_record_source.h"
#include "domain/remote_record_source.h"
#include "remote/remote_client.h"
#include "remote/remote_credentials.h"

namespace plenk {

std::shared_ptr<RecordSource> makeRecordSource(const QString &address) {
    if (isRemoteAddress(address))
        return std::make_shared<RemoteRecordSource>(address, service<RemoteClient>(), service<RemoteCredentials>(),
                                                    service<AppConfig>());
    return std::make_shared<LocalRecordSource>(address, service<DataService>());
}

} // namespace plenk
