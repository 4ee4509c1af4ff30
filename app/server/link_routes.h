#pragma once

#include "server/http/http_request.h"
#include "server/http/http_response.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace plenk {

class LinkServer;

// The secure link's own routes (docs/protocol.md, "The secure link"): POST /link/info,
// /link/hello, /link/confirm and /link/call, whose sealed inner request runs through the same
// routes as a request with the code would, authorised by its session.
class LinkRoutes {
public:
    // Runs an inner request through the data files and the route table.
    using Dispatch = std::function<QCoro::Task<HttpResponse>(HttpRequest)>;

    LinkRoutes(LinkServer &server, Dispatch dispatch);

    [[nodiscard]] static bool isLinkPath(QByteArrayView path);
    QCoro::Task<HttpResponse> handle(const HttpRequest &request);
    // A call for a session the server does not know reads no body; others up to an upload's.
    [[nodiscard]] std::optional<quint64> bodyLimit(const HttpRequest &head) const;
    // A call larger than an API call's parameters is written to a file as it arrives.
    [[nodiscard]] bool spoolsBody(const HttpRequest &head) const;

private:
    QCoro::Task<HttpResponse> info(const HttpRequest &request);
    QCoro::Task<HttpResponse> hello(const HttpRequest &request);
    QCoro::Task<HttpResponse> confirm(const HttpRequest &request);
    QCoro::Task<HttpResponse> call(const HttpRequest &request);
    QCoro::Task<HttpResponse> dispatchInner(HttpRequest inner);
    QCoro::Task<HttpResponse> registerDevice(const QString &device, const QByteArray &body);

    LinkServer &m_server;
    Dispatch m_dispatch;
};

} // namespace plenk
