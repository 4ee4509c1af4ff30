#pragma once

#include "domain/commit_message.h"
#include "server/http/http_request.h"
#include "store/wire_cipher.h"

#include <QHash>
#include <QObject>
#include <QWebSocketServer>

#include <memory>

class QTcpSocket;
class QWebSocket;

namespace plenk {

class LinkServer;

// The WebSocket endpoint /ws: completes the upgrade of a handed-over socket, greets with
// "PONG", answers "PING" with "PONG" and pushes every commit, encrypted under the origin the
// client used. Clients are never dropped for silence.
class LiveChannel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveChannel)

public:
    // Largest message a client may send; clients only ever send "PING".
    static constexpr qint64 kMaxMessageBytes = 64 * 1024;

    explicit LiveChannel(LinkServer &server, QObject *parent = nullptr);
    ~LiveChannel() override;

    // Takes a socket whose unread bytes are the upgrade request of `head`.
    void accept(QTcpSocket *socket, const HttpRequest &head);
    [[nodiscard]] int connectionCount() const { return int(m_connections.size()); }

private:
    struct Connection {
        QWebSocket *socket;
        QString keyText;
        std::shared_ptr<const WireCipher> cipher;
    };
    void onUpgraded();
    void open(QWebSocket *socket, const QString &keyText);
    void broadcast(const CommitMessage &commit);
    std::shared_ptr<const WireCipher> cipherFor(const QString &keyText);

    LinkServer &m_server;
    QWebSocketServer m_upgrader;
    // Origins of upgrades under way, by peer ("address port").
    QHash<QString, QString> m_pendingKeys;
    QList<Connection> m_connections;
    // Ciphers by key text: most clients share one origin.
    QHash<QString, std::weak_ptr<const WireCipher>> m_ciphers;
};

} // namespace plenk
