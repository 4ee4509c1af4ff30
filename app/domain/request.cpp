#include "domain/request.h"

#include "core/app_exception.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "domain/data_service.h"
#include "domain/repository.h"
#include "remote/remote_client.h"

namespace plenk {

QCoro::Task<Json> request(const Repository &repository, DbAction action, Json params) {
    // Taken before the first wait: the caller's repository need not outlive the request.
    const QString name = repository.name();
    if (isRemote())
        co_return co_await service<RemoteClient>().action(name, action, std::move(params));

    ResultEnvelope envelope =
        co_await service<DataService>().execute(action, name, ProcessContext::nodeId(), std::move(params));
    if (!envelope.success)
        throw AppException(QStringLiteral("AppException"), envelope.message);
    co_return std::move(envelope.data);
}

QCoro::Task<Json> requestAt(QString address, const Repository &repository, DbAction action, Json params) {
    const QString name = repository.name();
    if (isRemoteAddress(address))
        co_return co_await service<RemoteClient>().actionAt(std::move(address), name, action, std::move(params));

    ResultEnvelope envelope =
        co_await service<DataService>().execute(action, name, ProcessContext::nodeId(), std::move(params));
    if (!envelope.success)
        throw AppException(QStringLiteral("AppException"), envelope.message);
    co_return std::move(envelope.data);
}

} // namespace plenk
