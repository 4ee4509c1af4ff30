#pragma once

#include "protocol/commit_message.h"
#include "protocol/link_frames.h"
#include "server/http/http_request.h"
#include "store/wire_cipher.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>

class QTcpSocket;

namespace plenk {

class ServerContext;
class WebSocketConnection;

// The WebSocket endpoint /ws: completes the upgrade of a handed-over socket, greets with
// "PONG", answers "PING" with "PONG" and pushes every commit, encrypted under the origin the
// client used. A client that sends nothing of its own stays connected as long as it answers
// the server's pings; one that falls too far behind or answers nothing is cut off.
class LiveChannel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveChannel)

public:
    explicit LiveChannel(ServerContext &server, QObject *parent = nullptr);
    ~LiveChannel() override;

    // Takes a socket whose unread bytes are the upgrade request of `head`.
    void accept(QTcpSocket *socket, const HttpRequest &head);
    // The same for an upgrade of the secure link, already judged: every message sealed under
    // the session's live key and the upgrade's counter, in binary frames.
    void acceptSealed(QTcpSocket *socket, const HttpRequest &head, const QString &session, quint64 counter,
                      const QByteArray &liveKey);
    [[nodiscard]] int connectionCount() const { return int(m_connections.size()); }

private:
    struct Connection {
        QPointer<WebSocketConnection> socket;
        QString keyText;
        std::shared_ptr<const WireCipher> cipher;
        // Set for a connection of the secure link.
        std::shared_ptr<link::LiveSealing> sealing;
        QString session;
    };
    void broadcast(const CommitMessage &commit);
    std::shared_ptr<const WireCipher> cipherFor(const QString &keyText);

    ServerContext &m_server;
    QList<Connection> m_connections;
    // Ciphers by key text: most clients share one origin.
    QHash<QString, std::weak_ptr<const WireCipher>> m_ciphers;
};

} // namespace plenk
