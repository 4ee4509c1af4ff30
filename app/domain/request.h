#pragma once

#include "protocol/db_action.h"
#include "protocol/json.h"

#include <QCoro/QCoroTask>

namespace plenk {

class Repository;

// One action on the records of the repository's type, outside any session (a session's
// operations go through the session's RecordSource): on a source made for dataAddress as it is
// at the call. Yields the result data; a failure throws as RecordSource describes it.
QCoro::Task<Json> request(const Repository &repository, DbAction action, Json params = nullptr);

} // namespace plenk
