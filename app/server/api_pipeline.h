#pragma once

#include "server/http/http_request.h"
#include "server/http/http_response.h"
#include "server/route_table.h"

#include <QCoro/QCoroTask>

namespace plenk {

class LinkServer;

// What every request that is not a file download passes, from outside in: the request log
// (the authorisation code masked), CORS (OPTIONS answered here), the activity stamp, then
// the route table.
class ApiPipeline {
public:
    ApiPipeline(LinkServer &server, const RouteTable &routes) : m_server(server), m_routes(routes) {}

    QCoro::Task<HttpResponse> handle(const HttpRequest &request);

    // The request target with the value of every "auth_code" query parameter masked.
    [[nodiscard]] static QByteArray maskedTarget(const HttpRequest &request);

private:
    QCoro::Task<HttpResponse> route(const HttpRequest &request);
    void logRequest(const HttpRequest &request, int status, qint64 nanoseconds);
    [[nodiscard]] QString localTimeNow();

    LinkServer &m_server;
    const RouteTable &m_routes;
    // The UTC offset of local time during the second m_offsetSecond (seconds since the epoch).
    qint64 m_offsetSecond = -1;
    int m_offsetSeconds = 0;
};

} // namespace plenk
