#include "domain/request.h"

#include "core/app_exception.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "domain/data_service.h"
#include "domain/repository.h"

namespace plenk {

namespace {

// REMOTE BRANCH: the RemoteClient takes this place. It sends the action to
// "/api/" + nodeId + "/" + name + "/" + action, raises AppException("AuthError", "") when the
// instance refuses our credentials, and yields null for every other failure.
QCoro::Task<Json> requestRemote(QString name, DbAction action, Json params) {
    Q_UNUSED(params);
    throw AppException(QStringLiteral("AppException"),
                       QStringLiteral("Remote data is not reachable yet: ") + name + QLatin1Char('/') +
                           dbActionName(action));
    co_return Json(nullptr);
}

} // namespace

QCoro::Task<Json> request(const Repository &repository, DbAction action, Json params) {
    // Taken before the first wait: the caller's repository need not outlive the request.
    const QString name = repository.name();
    if (isRemote())
        co_return co_await requestRemote(name, action, std::move(params));

    ResultEnvelope envelope =
        co_await service<DataService>().execute(action, name, ProcessContext::nodeId(), std::move(params));
    if (!envelope.success)
        throw AppException(QStringLiteral("AppException"), envelope.message);
    co_return std::move(envelope.data);
}

} // namespace plenk
