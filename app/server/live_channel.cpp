#include "server/live_channel.h"

#include "domain/data_service.h"
#include "server/link_sessions.h"
#include "server/request_origin.h"
#include "server/server_context.h"
#include "server/websocket_connection.h"
#include "server/websocket_frame_parser.h"

#include <QTcpSocket>

namespace plenk {

LiveChannel::LiveChannel(ServerContext &server, QObject *parent)
    : QObject(parent)
    , m_server(server) {
    // Queued: a commit reaches the clients after the step that published it.
    if (DataService *data = server.options().data)
        connect(data, &DataService::commitPublished, this, &LiveChannel::broadcast, Qt::QueuedConnection);
}

LiveChannel::~LiveChannel() = default;

void LiveChannel::accept(QTcpSocket *socket, const HttpRequest &head) {
    auto *connection = new WebSocketConnection(socket, m_server.options().liveLimits, this);
    const QString keyText = originKey(head);
    std::shared_ptr<const WireCipher> cipher;
    try {
        cipher = cipherFor(keyText);
    } catch (const std::exception &error) {
        // A Host that gives no usable key (not ASCII): nothing could be sent on this connection.
        m_server.reportError(QStringLiteral("WebSocketException: ") + QString::fromUtf8(error.what()));
        connection->abort();
        return;
    }
    // A request on /ws that is no valid upgrade fails here; it is a failure of the server.
    if (const QString refusal = connection->acceptHandshake(head); !refusal.isEmpty()) {
        m_server.reportError(QStringLiteral("WebSocketException: ") + refusal);
        return;
    }
    m_connections.append({connection, keyText, std::move(cipher)});
    connect(connection, &WebSocketConnection::textMessageReceived, connection,
            [connection](const QString &message) {
                // Exactly "PING"; any other text, "ping" included, is ignored.
                if (message == QLatin1String("PING")) connection->sendText(QStringLiteral("PONG"));
            });
    // Ending the connection ends its commit subscription.
    connect(connection, &WebSocketConnection::disconnected, this, [this, connection] {
        m_connections.removeIf([connection](const Connection &entry) { return entry.socket == connection; });
    });
    connection->sendText(QStringLiteral("PONG"));
    m_server.addSocket(connection);
}

void LiveChannel::acceptSealed(QTcpSocket *socket, const HttpRequest &head, const QString &session,
                               quint64 counter, const QByteArray &liveKey) {
    auto *connection = new WebSocketConnection(socket, m_server.options().liveLimits, this);
    if (const QString refusal = connection->acceptHandshake(head); !refusal.isEmpty()) {
        m_server.reportError(QStringLiteral("WebSocketException: ") + refusal);
        return;
    }
    auto sealing = std::make_shared<link::LiveSealing>(liveKey, counter, true);
    m_connections.append({connection, QString(), nullptr, sealing, session});
    connect(connection, &WebSocketConnection::binaryMessageReceived, connection,
            [connection, sealing](const QByteArray &message) {
                const std::optional<QByteArray> plain = sealing->open(message);
                // [rfc6455] 7.4.1: 1008, a message that violates the channel's policy.
                if (!plain) {
                    connection->close(1008);
                    return;
                }
                if (*plain == "PING") connection->sendFrame(binaryFrame(sealing->seal("PONG")));
            });
    connect(connection, &WebSocketConnection::disconnected, this, [this, connection] {
        m_connections.removeIf([connection](const Connection &entry) { return entry.socket == connection; });
    });
    connection->sendFrame(binaryFrame(sealing->seal("PONG")));
    m_server.addSocket(connection);
}

std::shared_ptr<const WireCipher> LiveChannel::cipherFor(const QString &keyText) {
    if (auto cipher = m_ciphers.value(keyText).lock()) return cipher;
    auto cipher = std::make_shared<const WireCipher>(keyText, m_server.options().cipherIvText);
    m_ciphers.insert(keyText, cipher);
    return cipher;
}

void LiveChannel::broadcast(const CommitMessage &commit) {
    if (m_connections.isEmpty()) return;
    const std::string json = commit.toJson().dump();
    const QByteArrayView plain(json.data(), qsizetype(json.size()));
    // One encryption and one frame per origin, however many clients share it.
    QHash<QString, QByteArray> frames;
    const QList<Connection> connections = m_connections;
    for (const Connection &connection : connections) {
        if (!connection.socket) continue;
        if (connection.sealing) {
            // A session that ended (its device removed, the password changed) hears no more.
            if (!m_server.linkSessions().contains(connection.session)) {
                connection.socket->close(1008);
                continue;
            }
            connection.socket->sendFrame(binaryFrame(connection.sealing->seal(plain)));
            continue;
        }
        auto it = frames.find(connection.keyText);
        if (it == frames.end())
            it = frames.insert(connection.keyText, textFrame(connection.cipher->encryptBytes(plain)));
        // A connection that is closing or gone drops the message; one too far behind ends.
        connection.socket->sendFrame(*it);
    }
}

} // namespace plenk
