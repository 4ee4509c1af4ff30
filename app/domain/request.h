#pragma once

#include "domain/db_action.h"
#include "domain/json.h"

#include <QCoro/QCoroTask>

namespace plenk {

class Repository;

// The one entry of record traffic: runs the action on the records of the repository's type,
// wherever the process's data lives, and yields the result data. On local data a failed action
// throws AppException("AppException", message).
QCoro::Task<Json> request(const Repository &repository, DbAction action, Json params = nullptr);

} // namespace plenk
