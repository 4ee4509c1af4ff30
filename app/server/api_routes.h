#pragma once

#include "server/http/http_request.h"
#include "server/http/http_response.h"
#include "server/route_table.h"
#include "server/web_client_handler.h"

#include <QCoro/QCoroTask>

namespace plenk {

class ServerContext;

// The API's own routes (POST /info, /auth, /api/<nodeId>/<name>/<action>) and the browser
// client's files; their entries are in the RequestDispatcher's table.
class ApiRoutes {
public:
    explicit ApiRoutes(ServerContext &server);

    QCoro::Task<HttpResponse> info(const HttpRequest &request);
    QCoro::Task<HttpResponse> auth(const HttpRequest &request);
    QCoro::Task<HttpResponse> api(const HttpRequest &request, const RouteParams &params);
    QCoro::Task<HttpResponse> webClient(const HttpRequest &request, const RouteParams &params);

    // The answer to a request whose code is refused on a route that takes one: "AuthError"
    // encrypted under its origin (400 without an origin), plain inside the secure link.
    [[nodiscard]] HttpResponse refusal(const HttpRequest &request) const;

private:
    ServerContext &m_server;
    WebClientHandler m_webClient;
};

} // namespace plenk
