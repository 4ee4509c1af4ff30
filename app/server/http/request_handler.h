#pragma once

#include "server/http/http_request.h"
#include "server/http/http_response.h"

#include <QCoro/QCoroTask>

#include <optional>

class QTcpSocket;

namespace plenk {

// What the HTTP layer asks of the code above it: an answer per request, and whether a request
// leaves HTTP (a protocol upgrade) once its header is known.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;

    // The response to a complete request. Nothing, or an exception, is answered with 500.
    virtual QCoro::Task<std::optional<HttpResponse>> handle(HttpRequest request) = 0;

    // Asked when a request's header is complete, before its body: true hands the socket over
    // to adoptSocket().
    virtual bool takesSocket(const HttpRequest &head) {
        Q_UNUSED(head)
        return false;
    }
    // Receives a socket whose unread bytes start with the request of `head`, as if nobody had
    // read them. The receiver owns it from now on.
    virtual void adoptSocket(QTcpSocket *socket, const HttpRequest &head) {
        Q_UNUSED(socket)
        Q_UNUSED(head)
    }
};

} // namespace plenk
