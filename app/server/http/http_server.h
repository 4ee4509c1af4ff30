#pragma once

#include "server/http/http_limits.h"

#include <QHash>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QTcpServer>

class QTcpSocket;

namespace plenk {

Q_DECLARE_LOGGING_CATEGORY(lcHttp)

class HttpConnection;
class RequestHandler;

// An HTTP/1.1 listener: one socket accepting IPv6 and IPv4 on the same port, one
// HttpConnection per accepted socket, every request handed to one RequestHandler. It bounds
// what is open at once, in all and per address, counting handed-over sockets until they are
// destroyed.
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
    // Open HTTP connections and handed-over sockets not yet destroyed.
    [[nodiscard]] int connectionCount() const { return int(m_connections.size()) + m_handedOver; }
    // Stops listening and ends every open connection at once.
    void close();

    // What an address counts toward: an IPv4 address (also when it reaches the dual-stack
    // listener as ::ffff:a.b.c.d) stands for itself, an IPv6 address for its /64.
    [[nodiscard]] static QString addressGroup(const QHostAddress &address);

private:
    void acceptPending();
    void refuse(QTcpSocket *socket, const char *why);
    bool makeRoom();
    void forget(const QString &group);

    RequestHandler &m_handler;
    QByteArray m_poweredBy;
    HttpLimits m_limits;
    QTcpServer m_server;
    QSet<HttpConnection *> m_connections;
    int m_handedOver = 0;
    // Open connections and handed-over sockets per address group.
    QHash<QString, int> m_openByGroup;
};

} // namespace plenk
