/*
 * Chooses where attachment files are reached: a remote address gets a source working through the
 * registered RemoteClient, any other address one on the process's data directory.
 */
#include "attachments/file_source.h"

#include "attachments/local_file_source.h"
#include "attachments/remote_file_source.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "remote/remote_client.h"

namespace plenk {

FileSource::~FileSource() = default;

std::shared_ptr<FileSource> FileSource::forAddress(const QString &address) {
    if (isRemoteAddress(address))
        return std::make_shared<RemoteFileSource>(address, service<RemoteClient>());
    return std::make_shared<LocalFileSource>(address, ProcessContext::dataDirectory());
}

} // namespace plenk
