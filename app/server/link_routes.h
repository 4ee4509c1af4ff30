#pragma once

#include "server/http/http_limits.h"
#include "server/http/http_request.h"
#include "server/http/http_response.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace plenk {

class ServerContext;

// The secure link's own routes (docs/protocol.md, "The secure link"): POST /link/info,
// /link/hello, /link/confirm and /link/call, whose sealed inner request runs through the same
// routes as a request with the code would, authorised by its session; and, inside a sealed
// call only, /link/device. Their entries are in the RequestDispatcher's table.
class LinkRoutes {
public:
    // Runs an inner request through the routes a sealed call reaches.
    using Dispatch = std::function<QCoro::Task<HttpResponse>(HttpRequest)>;

    // The body of a hello or confirm: a few Base64 texts.
    static constexpr quint64 kMaxHandshakeBytes = 4 * 1024;
    // The largest call: an upload chunk in frames, with their lengths and tags and the head line.
    static constexpr quint64 kMaxCallBytes =
        HttpLimits::kMaxBodyBytes + HttpLimits::kMaxBodyBytes / 1024 + 64 * 1024;

    LinkRoutes(ServerContext &server, Dispatch dispatch);

    QCoro::Task<HttpResponse> info(const HttpRequest &request);
    QCoro::Task<HttpResponse> hello(const HttpRequest &request);
    QCoro::Task<HttpResponse> confirm(const HttpRequest &request);
    QCoro::Task<HttpResponse> call(const HttpRequest &request);
    // A sealed call's: registers a device (only a session opened with the password may).
    QCoro::Task<HttpResponse> registerDevice(const HttpRequest &request);

    // The answer to a call for a session the server does not know.
    [[nodiscard]] static HttpResponse unknownSession();

private:
    QCoro::Task<HttpResponse> dispatchInner(HttpRequest inner);

    ServerContext &m_server;
    Dispatch m_dispatch;
};

} // namespace plenk
