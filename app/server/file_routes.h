#pragma once

#include "server/http/http_request.h"
#include "server/http/http_response.h"

#include <QCoro/QCoroTask>

namespace plenk {

class ServerContext;

// The routes that change files under the data directory or hand out the whole data:
// POST /file/upload (multipart chunks of an attachment), /file/remove and /data/migrate; their
// entries are in the RequestDispatcher's table. Every path from a request is resolved and
// checked to stay inside the data directory before anything is written or deleted; file work
// runs as background jobs.
class FileRoutes {
public:
    explicit FileRoutes(ServerContext &server) : m_server(server) {}

    QCoro::Task<HttpResponse> upload(const HttpRequest &request);
    QCoro::Task<HttpResponse> remove(const HttpRequest &request);
    QCoro::Task<HttpResponse> migrate(const HttpRequest &request);

private:
    ServerContext &m_server;
};

} // namespace plenk
