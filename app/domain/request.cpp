#include "domain/request.h"

#include "core/process_context.h"
#include "domain/source_choice.h"
#include "domain/repository.h"

namespace plenk {

QCoro::Task<Json> request(const Repository &repository, DbAction action, Json params) {
    // Taken before the first wait: the caller's repository need not outlive the request.
    QString name = repository.name();
    const std::shared_ptr<RecordSource> source = makeRecordSource(ProcessContext::dataAddress());
    co_return co_await source->run(std::move(name), action, std::move(params));
}

} // namespace plenk
