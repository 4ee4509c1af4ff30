#include "server/http/http_server.h"

#include "server/http/http_connection.h"
#include "server/http/http_response.h"

#include <QTcpSocket>

#include <algorithm>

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

QString HttpServer::addressGroup(const QHostAddress &address) {
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4)
        return QHostAddress(ipv4).toString();
    Q_IPV6ADDR prefix = address.toIPv6Address();
    std::fill(std::begin(prefix.c) + 8, std::end(prefix.c), quint8(0));
    return QHostAddress(prefix).toString() + QLatin1String("/64");
}

void HttpServer::acceptPending() {
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        const QString group = addressGroup(socket->peerAddress());
        if (m_openByGroup.value(group) >= m_limits.maxConnectionsPerAddress) {
            refuse(socket, "connection limit of the address reached");
            continue;
        }
        // A full server makes room by closing a connection that only waits, or else the one
        // that has been longest at its request, so that a new client is served rather than
        // locked out by clients that hold connections open.
        if (connectionCount() >= m_limits.maxConnections && !makeRoom()) {
            refuse(socket, "connection limit reached");
            continue;
        }
        // Connections own themselves: one that is still answering when the server closes ends
        // after its handler returns, not while the handler still runs.
        auto *connection = new HttpConnection(socket, m_handler, m_limits, m_poweredBy);
        m_connections.insert(connection);
        ++m_openByGroup[group];
        connect(connection, &HttpConnection::finished, this, [this, connection, group] {
            m_connections.remove(connection);
            forget(group);
        });
        // A handed-over socket (a live-channel client) holds its place until it is destroyed.
        connect(connection, &HttpConnection::handingOver, this, [this, group](QTcpSocket *handedOver) {
            ++m_handedOver;
            ++m_openByGroup[group];
            connect(handedOver, &QObject::destroyed, this, [this, group] {
                --m_handedOver;
                forget(group);
            });
        });
    }
}

void HttpServer::refuse(QTcpSocket *socket, const char *why) {
    qCWarning(lcHttp) << why << "- refusing" << socket->peerAddress().toString();
    socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\nDate: " + httpDate() +
                  "\r\n\r\n");
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

bool HttpServer::makeRoom() {
    // The connection that has waited longest for its next request; without one, the one whose
    // current request began longest ago and is still coming in or going out: a peer that
    // trickles its request or does not read its answer (slowloris) holds no place for long
    // once the server is full.
    HttpConnection *idle = nullptr;
    HttpConnection *oldest = nullptr;
    for (HttpConnection *connection : std::as_const(m_connections)) {
        if (connection->isIdle()) {
            if (!idle || connection->idleSince() < idle->idleSince())
                idle = connection;
        } else if (connection->isEvictable() && (!oldest || connection->idleSince() < oldest->idleSince())) {
            oldest = connection;
        }
    }
    HttpConnection *victim = idle ? idle : oldest;
    if (!victim)
        return false;
    victim->closeToMakeRoom();
    return true;
}

void HttpServer::forget(const QString &group) {
    const auto it = m_openByGroup.find(group);
    if (it != m_openByGroup.end() && --it.value() <= 0)
        m_openByGroup.erase(it);
}

} // namespace plenk
