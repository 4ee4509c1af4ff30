#pragma once

#include "server/websocket_frame_parser.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>

class QTcpSocket;

namespace plenk {

using namespace std::chrono_literals;

struct HttpRequest;

// What one WebSocket client may make the server hold or wait for.
struct WebSocketLimits {
    // Largest message (all its fragments) a client may send; larger closes with 1009.
    static constexpr qsizetype kMaxMessageBytes = 64 * 1024; // 64 KiB
    // Bytes that may wait unsent for one client. A client further behind than this when the
    // next frame is due is cut off; on its next connection it sees a gap in the commit chain
    // and reloads.
    static constexpr qint64 kMaxQueuedBytes = 1024 * 1024; // 1 MiB
    // Silence from the client after which the server sends a ping control frame. Every
    // WebSocket client answers it with a pong on its own, so a client that never sends a
    // message of its own stays connected.
    static constexpr std::chrono::milliseconds kPingInterval = 30s;
    // Silence after that ping (no frame of any kind) before the peer counts as dead.
    static constexpr std::chrono::milliseconds kAnswerWindow = 60s;
    // How long a closing handshake, or the last bytes before a close, may take.
    static constexpr std::chrono::milliseconds kCloseTimeout = 5s;

    qsizetype maxMessageBytes = kMaxMessageBytes;
    qint64 maxQueuedBytes = kMaxQueuedBytes;
    std::chrono::milliseconds pingInterval = kPingInterval;
    std::chrono::milliseconds answerWindow = kAnswerWindow;
    std::chrono::milliseconds closeTimeout = kCloseTimeout;
};

// [rfc6455] 4.2.2: the Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key.
[[nodiscard]] QByteArray webSocketAccept(QByteArrayView key);

// The server end of one WebSocket over a TCP socket that left HTTP: the opening handshake,
// masked client frames in, unmasked frames out, pings answered, the closing handshake, a cap
// on what may queue for the client and a keep-alive that cuts off dead peers. Owns the socket
// and deletes itself, and the socket with it, once the connection has ended.
class WebSocketConnection final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebSocketConnection)

public:
    // Takes `socket`, whose unread bytes start with the opening handshake.
    WebSocketConnection(QTcpSocket *socket, const WebSocketLimits &limits, QObject *parent = nullptr);
    ~WebSocketConnection() override;

    // Answers the opening handshake of `head` with 101 and starts reading frames. A request
    // that is no valid handshake is answered with 400 and the connection ends; the answer
    // then says why.
    [[nodiscard]] QString acceptHandshake(const HttpRequest &head);

    void sendText(const QString &text);
    // Queues a frame made by textFrame(); one frame may go to many connections.
    void sendFrame(const QByteArray &frame);
    // Starts the closing handshake; the connection ends when the client answers it, or after
    // the close time-out.
    void close(quint16 code = WebSocketFrameParser::kCloseNormal);
    // Ends the connection at once.
    void abort();

    // Open: messages go out. False from the first close frame on.
    [[nodiscard]] bool isOpen() const { return m_state == State::Open; }
    [[nodiscard]] bool hasEnded() const { return m_state == State::Ended; }
    [[nodiscard]] const QHostAddress &peerAddress() const { return m_peerAddress; }

signals:
    void textMessageReceived(const QString &text);
    void binaryMessageReceived(const QByteArray &message);
    // Emitted once, when the connection has ended for whatever reason.
    void disconnected();

private:
    enum class State { Handshake, Open, Closing, Ended };

    void readIncoming();
    void onCloseFrame();
    void failConnection(FrameStatus error);
    void queue(const QByteArray &frame);
    void finishWrites();
    void onKeepAlive();
    void end();

    QPointer<QTcpSocket> m_socket;
    WebSocketLimits m_limits;
    WebSocketFrameParser m_parser;
    QHostAddress m_peerAddress;
    State m_state = State::Handshake;
    // Bytes read that do not make a whole frame yet.
    QByteArray m_buffer;
    // No more frames are read: the client's close frame came, or its frames broke the rules.
    bool m_readingDone = false;
    QElapsedTimer m_heard;
    QElapsedTimer m_sincePing;
    // A ping went out and nothing has been heard since.
    bool m_pinged = false;
    QTimer m_keepAlive;
    QTimer m_closeTimer;
};

} // namespace plenk
