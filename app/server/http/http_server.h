#pragma once

#include "server/http/http_limits.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QTcpServer>

namespace plenk {

Q_DECLARE_LOGGING_CATEGORY(lcHttp)

class HttpConnection;
class RequestHandler;

// An HTTP/1.1 listener: one socket accepting IPv6 and IPv4 on the same port, one
// HttpConnection per accepted socket, every request handed to one RequestHandler.
class HttpServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpServer)

public:
    // poweredBy is the value of the X-Powered-By header of every response.
    HttpServer(RequestHandler &handler, QByteArray poweredBy, HttpLimits limits = {}, QObject *parent = nullptr);
    ~HttpServer() override;

    // Binds address:port (the default is the dual-stack wildcard "::"). On failure the text
    // of the error.
    [[nodiscard]] std::optional<QString> listen(quint16 port, const QHostAddress &address = QHostAddress::Any);
    [[nodiscard]] bool isListening() const { return m_server.isListening(); }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    [[nodiscard]] int connectionCount() const { return int(m_connections.size()); }
    // Stops listening and ends every open connection at once.
    void close();

private:
    void acceptPending();

    RequestHandler &m_handler;
    QByteArray m_poweredBy;
    HttpLimits m_limits;
    QTcpServer m_server;
    QSet<HttpConnection *> m_connections;
};

} // namespace plenk
