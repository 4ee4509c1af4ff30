#pragma once

#include <QString>

namespace plenk {

// A short random record id: characters from "1-9a-zA-Z_-", one each for version and worker,
// then as many as the same-second counter and the seconds since 2016-04-03 18:20:06.518 UTC
// have hexadecimal digits (10 characters today, more for several ids in one second).
[[nodiscard]] QString newRecordId();
// The same with the clock given, in milliseconds since the epoch.
[[nodiscard]] QString newRecordIdAt(qint64 epochMilliseconds);

} // namespace plenk
