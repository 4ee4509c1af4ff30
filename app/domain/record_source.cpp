#include "domain/record_source.h"

#include "core/app_config.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "domain/data_service.h"
#include "domain/local_record_source.h"
#include "domain/remote_record_source.h"
#include "remote/remote_client.h"
#include "remote/remote_credentials.h"

namespace plenk {

RecordSource::RecordSource(QString address) : m_address(std::move(address)) {}

RecordSource::~RecordSource() = default;

QStringList RecordSource::unreadableRecords(const QString &) const { return {}; }

QCoro::Task<QString> RecordSource::stat() {
    // The commit id is the whole store's: any type may stand in the request.
    const Json stat = co_await run(QStringLiteral("category"), DbAction::Stat, nullptr);
    const auto id = stat.is_object() ? stat.find("lastCommitId") : stat.end();
    co_return stat.is_object() && id != stat.end() && id->is_string() ? toQString(*id) : QString();
}

QCoro::Task<Json> RecordSource::load(QString name) { co_return co_await run(std::move(name), DbAction::Load, nullptr); }

QCoro::Task<> RecordSource::put(QString name, Json record) {
    co_await run(std::move(name), DbAction::Put, std::move(record));
}

QCoro::Task<> RecordSource::putMany(QString name, Json records) {
    co_await run(std::move(name), DbAction::PutMany, std::move(records));
}

QCoro::Task<> RecordSource::remove(QString name, QString id) {
    co_await run(std::move(name), DbAction::Delete, Json(id.toStdString()));
}

std::shared_ptr<RecordSource> makeRecordSource(const QString &address) {
    if (isRemoteAddress(address))
        return std::make_shared<RemoteRecordSource>(address, service<RemoteClient>(), service<RemoteCredentials>(),
                                                    service<AppConfig>());
    return std::make_shared<LocalRecordSource>(address, service<DataService>());
}

} // namespace plenk
