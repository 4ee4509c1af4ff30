#pragma once

#include "server/http/http_request.h"
#include "server/http/http_response.h"

#include <QCoro/QCoroTask>

#include <limits>
#include <optional>

class QTcpSocket;

namespace plenk {

// What the HTTP layer asks of the code above it: an answer per request, and, once a request's
// header is known, whether it leaves HTTP (a protocol upgrade) and how much body it may send.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;

    // The response to a complete request. Nothing, or an exception, is answered with 500.
    virtual QCoro::Task<std::optional<HttpResponse>> handle(HttpRequest request) = 0;

    // Called first when a request's header is complete: what the handler finds for it (its
    // route) may be kept in `head.route`, which the later calls and handle() receive.
    virtual void readHead(HttpRequest &head) { Q_UNUSED(head) }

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

    // Asked when a request's header is complete and it stays HTTP: the largest body it may
    // send (larger answers 413; the connection's own limit applies as well). Nothing: the
    // body is not read at all; the request is handled with an empty body and the connection
    // closes after the answer (a peer that may not send one, such as a request with a wrong
    // code, makes the server hold nothing).
    virtual std::optional<quint64> bodyLimit(const HttpRequest &head) {
        Q_UNUSED(head)
        return std::numeric_limits<quint64>::max();
    }

    // Asked after bodyLimit() for a body that will be read: a folder where the body is written
    // in pieces as it arrives (HttpRequest::spooledBody) instead of being held in memory; empty
    // keeps it in memory.
    virtual QString spoolDirectory(const HttpRequest &head) {
        Q_UNUSED(head)
        return {};
    }
};

} // namespace plenk
