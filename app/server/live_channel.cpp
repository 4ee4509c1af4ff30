#include "server/live_channel.h"

#include "server/link_server.h"
#include "server/request_origin.h"

#include <QTcpSocket>
#include <QWebSocket>

namespace plenk {

namespace {

QString peerOf(const QHostAddress &address, quint16 port) {
    return peerKey(address) + QLatin1Char(' ') + QString::number(port);
}

} // namespace

LiveChannel::LiveChannel(LinkServer &server, QObject *parent)
    : QObject(parent), m_server(server), m_upgrader(QStringLiteral("plenk"), QWebSocketServer::NonSecureMode) {
    connect(&m_upgrader, &QWebSocketServer::newConnection, this, &LiveChannel::onUpgraded);
    // A request on /ws that is no valid upgrade fails here; it is a failure of the server.
    connect(&m_upgrader, &QWebSocketServer::serverError, this, [this](QWebSocketProtocol::CloseCode code) {
        m_server.reportError(QStringLiteral("WebSocketException: upgrade failed (close code %1)").arg(int(code)));
    });
}

LiveChannel::~LiveChannel() = default;

void LiveChannel::accept(QTcpSocket *socket, const HttpRequest &head) {
    const QString peer = peerOf(socket->peerAddress(), socket->peerPort());
    m_pendingKeys.insert(peer, originKey(head));
    // The upgrader does not take ownership of the TCP socket; the channel does, and lets it go
    // once the connection has ended.
    socket->setParent(this);
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, this, [this, peer] { m_pendingKeys.remove(peer); });
    m_upgrader.handleConnection(socket);
}

void LiveChannel::onUpgraded() {
    while (QWebSocket *socket = m_upgrader.nextPendingConnection()) {
        const QString keyText = m_pendingKeys.take(peerOf(socket->peerAddress(), socket->peerPort()));
        open(socket, keyText);
    }
}

void LiveChannel::open(QWebSocket *socket, const QString &keyText) {
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));
    m_connections.append({socket, keyText});
    connect(socket, &QWebSocket::textMessageReceived, socket, [socket](const QString &message) {
        // Exactly "PING"; any other text, "ping" included, is ignored.
        if (message == QLatin1String("PING"))
            socket->sendTextMessage(QStringLiteral("PONG"));
    });
    const auto close = [this, socket] {
        m_connections.removeIf([socket](const Connection &connection) { return connection.socket == socket; });
        socket->deleteLater();
    };
    connect(socket, &QWebSocket::disconnected, this, close);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const auto failed = &QWebSocket::errorOccurred;
#else
    const auto failed = qOverload<QAbstractSocket::SocketError>(&QWebSocket::error);
#endif
    // An error ends the connection; its disconnected signal then ends the subscription.
    connect(socket, failed, this, [socket](QAbstractSocket::SocketError) { socket->abort(); });
    socket->sendTextMessage(QStringLiteral("PONG"));
    m_server.addSocket(socket);
}

} // namespace plenk
