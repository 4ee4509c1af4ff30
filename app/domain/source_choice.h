#pragma once

#include "domain/record_source.h"

#include <QString>

#include <memory>

namespace plenk {

// The one place that tells local data from remote data: the source for a data address, on the
// registered services. It sits above both kinds of source, which know nothing of each other.
[[nodiscard]] std::shared_ptr<RecordSource> makeRecordSource(const QString &address);

} // namespace plenk
