#include "server/http/http_server.h"

#include "server/http/http_connection.h"
#include "server/http/http_response.h"

#include <QTcpSocket>

namespace plenk {

Q_LOGGING_CATEGORY(lcHttp, "plenk.server.http")

namespace {

// Connections waiting in the kernel to be accepted; the kernel caps it at its own limit.
constexpr int kListenBacklog = 4096;

} // namespace

HttpServer::HttpServer(RequestHandler &handler, QByteArray poweredBy, HttpLimits limits, QObject *parent)
    : QObject(parent), m_handler(handler), m_poweredBy(std::move(poweredBy)), m_limits(limits) {
    m_server.setListenBacklogSize(kListenBacklog);
    m_server.setMaxPendingConnections(kListenBacklog);
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::acceptPending);
}

HttpServer::~HttpServer() { close(); }

std::optional<QString> HttpServer::listen(quint16 port, const QHostAddress &address) {
    if (m_server.listen(address, port))
        return std::nullopt;
    return m_server.errorString();
}

void HttpServer::close() {
    m_server.close();
    // Aborting a connection may end it at once and remove it from the set.
    const QSet<HttpConnection *> open = m_connections;
    for (HttpConnection *connection : open)
        if (m_connections.contains(connection))
            connection->abort();
}

void HttpServer::acceptPending() {
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        if (m_connections.size() >= m_limits.maxConnections) {
            qCWarning(lcHttp) << "connection limit reached, refusing" << socket->peerAddress().toString();
            socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\nDate: " +
                          httpDate() + "\r\n\r\n");
            socket->disconnectFromHost();
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        // Connections own themselves: one that is still answering when the server closes ends
        // after its handler returns, not while the handler still runs.
        auto *connection = new HttpConnection(socket, m_handler, m_limits, m_poweredBy);
        m_connections.insert(connection);
        connect(connection, &HttpConnection::finished, this, [this, connection] { m_connections.remove(connection); });
    }
}

} // namespace plenk
