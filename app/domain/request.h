#pragma once

#include "protocol/db_action.h"
#include "protocol/json.h"

#include <QCoro/QCoroTask>

namespace plenk {

class Repository;

// The one entry of record traffic: runs the action on the records of the repository's type,
// wherever the process's data lives, and yields the result data. On local data a failed action
// throws AppException("AppException", message).
QCoro::Task<Json> request(const Repository &repository, DbAction action, Json params = nullptr);

// A write of changes made on the data source at `address` (the local file address or a remote
// one), sent there whatever dataAddress is by then. Every failure throws, a remote one too:
// AppException("AuthError") for a refused code, AppException or RemoteError for the rest.
QCoro::Task<Json> requestAt(QString address, const Repository &repository, DbAction action, Json params);

} // namespace plenk
