#pragma once

#include "server/file_routes.h"
#include "server/route_table.h"
#include "server/web_client_handler.h"

#include <QCoro/QCoroTask>

namespace plenk {

class LinkServer;

// The route table of the API in its order: POST /info, /auth, /file/upload, /data/migrate,
// /file/remove, /api/<nodeId>/<name>/<action>, then GET /<path|.*> for the browser client.
class ApiRoutes {
public:
    explicit ApiRoutes(LinkServer &server);

    [[nodiscard]] const RouteTable &table() const { return m_table; }

private:
    QCoro::Task<HttpResponse> info(const HttpRequest &request, const RouteParams &params);
    QCoro::Task<HttpResponse> auth(const HttpRequest &request, const RouteParams &params);
    QCoro::Task<HttpResponse> api(const HttpRequest &request, const RouteParams &params);
    QCoro::Task<HttpResponse> webClient(const HttpRequest &request, const RouteParams &params);

    LinkServer &m_server;
    WebClientHandler m_webClient;
    FileRoutes m_files;
    RouteTable m_table;
};

} // namespace plenk
