#pragma once

#include "server/http/http_headers.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <any>
#include <memory>

namespace plenk {

// A request body that was written to a file as it arrived (RequestHandler::spoolDirectory)
// instead of being held in memory. The file goes when the last holder lets go.
struct SpooledBody {
    QString path;
    qint64 size = 0;
    SpooledBody(QString path, qint64 size) : path(std::move(path)), size(size) {}
    ~SpooledBody();
    SpooledBody(const SpooledBody &) = delete;
    SpooledBody &operator=(const SpooledBody &) = delete;
};

// One parsed HTTP request as the handlers see it. The path and query stay as sent
// (percent-encoded); each handler decodes what it uses.
struct HttpRequest {
    QByteArray method;
    // The request target as sent: "/api/a/b/c?x=1".
    QByteArray target;
    // The target's path ("/api/a/b/c"); for an absolute-form target the path of its URL.
    QByteArray path;
    // What follows the first "?", without it.
    QByteArray query;
    HttpHeaders headers;
    QByteArray body;
    // Set instead of `body` when the body was spooled to a file.
    std::shared_ptr<const SpooledBody> spooledBody;
    // 10 for HTTP/1.0, 11 for HTTP/1.1.
    int version = 11;
    bool keepAlive = true;
    QHostAddress peerAddress;
    quint16 peerPort = 0;
    QHostAddress localAddress;
    quint16 localPort = 0;
    // Set by the handler for a request that arrived inside an authenticated, sealed channel:
    // its sender is already authorised, and its body and answer are not encrypted again.
    bool sealed = false;
    // For a sealed request: the registered device whose session carried it; empty for a
    // session opened with the password.
    QString sealedBy;
    // What the handler found for the head when it was complete (RequestHandler::readHead),
    // carried with the request until it is handled.
    std::any route;

    // The query parameter's value, percent-decoded ("+" stays "+"); empty when absent.
    [[nodiscard]] QString queryValue(QStringView name) const;
    [[nodiscard]] bool hasQueryValue(QStringView name) const;
};

} // namespace plenk
