#include "server/live_channel.h"

#include "domain/data_service.h"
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
    // Queued: a commit reaches the clients after the step that published it.
    if (DataService *data = server.options().data)
        connect(data, &DataService::commitPublished, this, &LiveChannel::broadcast, Qt::QueuedConnection);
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

std::shared_ptr<const WireCipher> LiveChannel::cipherFor(const QString &keyText) {
    if (auto cipher = m_ciphers.value(keyText).lock())
        return cipher;
    auto cipher = std::make_shared<const WireCipher>(keyText, m_server.options().cipherIvText);
    m_ciphers.insert(keyText, cipher);
    return cipher;
}

void LiveChannel::broadcast(const CommitMessage &commit) {
    if (m_connections.isEmpty())
        return;
    const std::string json = commit.toJson().dump();
    const QByteArrayView plain(json.data(), qsizetype(json.size()));
    // One encryption per origin, however many clients share it.
    QHash<QString, QString> sealed;
    const QList<Connection> connections = m_connections;
    for (const Connection &connection : connections) {
        auto it = sealed.find(connection.keyText);
        if (it == sealed.end())
            it = sealed.insert(connection.keyText, QString::fromLatin1(connection.cipher->encryptBytes(plain)));
        // A connection already gone drops the message.
        if (connection.socket->state() == QAbstractSocket::ConnectedState)
            connection.socket->sendTextMessage(*it);
    }
}

void LiveChannel::open(QWebSocket *socket, const QString &keyText) {
    std::shared_ptr<const WireCipher> cipher;
    try {
        cipher = cipherFor(keyText);
    } catch (const std::exception &error) {
        // A Host that gives no usable key (not ASCII): nothing could be sent on this connection.
        m_server.reportError(QStringLiteral("WebSocketException: ") + QString::fromUtf8(error.what()));
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));
    m_connections.append({socket, keyText, std::move(cipher)});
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
