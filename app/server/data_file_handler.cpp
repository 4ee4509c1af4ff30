#include "server/data_file_handler.h"

namespace plenk {

QCoro::Task<HttpResponse> DataFileHandler::handle(const HttpRequest &request) {
    Q_UNUSED(request)
    Q_UNUSED(m_server)
    co_return HttpResponse::text(404, QStringLiteral("Not Found"));
}

} // namespace plenk
