/*
 * Runs record actions through the in-process DataService, turning a failed envelope into an
 * AppException, and passes the service's published commits on to commitArrived through the single
 * connection kept in m_following.
 */
#include "domain/local_record_source.h"

#include "core/app_exception.h"
#include "core/process_context.h"
#include "domain/data_service.h"

namespace plenk {

LocalRecordSource::LocalRecordSource(QString address, DataService &data)
    : RecordSource(std::move(address)), m_data(data) {}

LocalRecordSource::~LocalRecordSource() { stopFollowing(); }

QCoro::Task<Json> LocalRecordSource::run(QString name, DbAction action, Json params) {
    ResultEnvelope envelope = co_await m_data.execute(action, std::move(name), ProcessContext::nodeId(), std::move(params));
    if (!envelope.success)
        throw AppException(QStringLiteral("AppException"), envelope.message);
    co_return std::move(envelope.data);
}

QStringList LocalRecordSource::unreadableRecords(const QString &name) const { return m_data.unreadableRows(name); }

void LocalRecordSource::follow(const LiveTiming &) {
    // Without this, a second call would leave two connections and deliver each commit twice.
    stopFollowing();
    // Queued: a follower applies a commit after the step that published it.
    m_following = connect(&m_data, &DataService::commitPublished, this, &RecordSource::commitArrived,
                          Qt::QueuedConnection);
    // Emitted before follow returns, so a directly connected listener must be attached beforehand.
    emit opened();
}

// Does nothing when not following; commits already queued are still delivered.
void LocalRecordSource::stopFollowing() { disconnect(m_following); }

} // namespace plenk
