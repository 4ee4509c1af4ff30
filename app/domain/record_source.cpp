/*
 * Turns the named record operations into calls of the virtual run(), so a subclass supplies only
 * the way an action travels. Errors thrown by run() pass through to the caller.
 */
#include "domain/record_source.h"


namespace plenk {

RecordSource::RecordSource(QString address) : m_address(std::move(address)) {}

RecordSource::~RecordSource() = default;

QStringList RecordSource::unreadableRecords(const QString &) const { return {}; }

QCoro::Task<QString> RecordSource::stat() {
    // The commit id is the whole store's: any type may stand in the request.
    const Json stat = co_await run(QStringLiteral("category"), DbAction::Stat, nullptr);
    // An answer that is no object, or whose id is missing or not a text, gives an empty string
    // instead of an error.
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
    // The parameter of a delete is the bare id as a JSON text, not an object around it.
    co_await run(std::move(name), DbAction::Delete, Json(id.toStdString()));
}

} // namespace plenk
