#include "server/websocket_connection.h"

#include "server/http/http_request.h"
#include "server/http/http_response.h"
#include "server/http/request_parser.h"
#include "server/server_identity.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QTcpSocket>

namespace plenk {


namespace {

// [rfc6455] 1.3: appended to the client's key before hashing.
constexpr QByteArrayView kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// [rfc6455] 4.2.1: the key is 16 random bytes in Base64.
constexpr qsizetype kKeyBytes = 16;
// Kept small so that a client flooding frames waits in the kernel, not in the server.
constexpr qint64 kSocketReadBuffer = 256 * 1024;

constexpr quint8 kOpcodePing = 0x9;
constexpr quint8 kOpcodePong = 0xA;

QString describe(const QHostAddress &address) {
    return address.toString();
}

// The fields every answer of the server carries.
QByteArray answerStamp() {
    return "Date: " + httpDate() + "\r\nX-Powered-By: " + serverPoweredBy() + "\r\n";
}

} // namespace

QByteArray webSocketAccept(QByteArrayView key) {
    QByteArray material = key.toByteArray();
    material += kAcceptGuid;
    return QCryptographicHash::hash(material, QCryptographicHash::Sha1).toBase64();
}

WebSocketConnection::WebSocketConnection(QTcpSocket *socket, const WebSocketLimits &limits, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_limits(limits)
    , m_parser(limits.maxMessageBytes)
    , m_peerAddress(socket->peerAddress()) {
    socket->setParent(this);
    socket->setReadBufferSize(kSocketReadBuffer);
    m_keepAlive.setSingleShot(true);
    m_closeTimer.setSingleShot(true);
    connect(&m_keepAlive, &QTimer::timeout, this, &WebSocketConnection::onKeepAlive);
    connect(&m_closeTimer, &QTimer::timeout, this, &WebSocketConnection::abort);
    connect(socket, &QAbstractSocket::disconnected, this, &WebSocketConnection::end);
    connect(socket, &QAbstractSocket::errorOccurred, this, [this] {
        if (m_socket && m_socket->state() != QAbstractSocket::ConnectedState) end();
    });
}

WebSocketConnection::~WebSocketConnection() {
    if (m_socket) m_socket->disconnect(this);
}

QString WebSocketConnection::acceptHandshake(const HttpRequest &head) {
    // The request's bytes come off the socket; whatever follows them is the client's first frame.
    const QByteArray pending = m_socket->peek(m_socket->bytesAvailable());
    RequestParser request(pending.size() + 1, 0);
    const RequestParser::Step step = request.feed(pending);
    QString refusal;
    const QByteArray key = head.headers.value("Sec-WebSocket-Key").trimmed();
    if (step.status != ParseStatus::HeaderReady && step.status != ParseStatus::Complete)
        refusal = QStringLiteral("the upgrade request could not be read again");
    else if (QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors).decoded.size() !=
             kKeyBytes)
        refusal = QStringLiteral("Sec-WebSocket-Key is not 16 bytes in Base64");
    else if (head.headers.value("Sec-WebSocket-Version").trimmed() != "13")
        refusal = QStringLiteral("unsupported Sec-WebSocket-Version");
    if (!refusal.isEmpty()) {
        // [rfc6455] 4.4: the version this server speaks goes with the refusal.
        m_socket->write("HTTP/1.1 400 Bad Request\r\n" + answerStamp() +
                        "Sec-WebSocket-Version: 13\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n"
                        "Content-Length: 11\r\n"
                        "Connection: close\r\n\r\n"
                        "Bad Request");
        m_state = State::Closing;
        m_readingDone = true;
        finishWrites();
        return refusal;
    }
    m_socket->skip(step.consumed);
    // No subprotocol and no extension is agreed on: the channel speaks plain text frames.
    m_socket->write("HTTP/1.1 101 Switching Protocols\r\n" + answerStamp() +
                    "Upgrade: websocket\r\n"
                    "Connection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: " +
                    webSocketAccept(key) + "\r\n\r\n");
    m_state = State::Open;
    m_heard.start();
    m_keepAlive.start(m_limits.pingInterval);
    connect(m_socket, &QIODevice::readyRead, this, &WebSocketConnection::readIncoming);
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &WebSocketConnection::readIncoming, Qt::QueuedConnection);
    return {};
}

void WebSocketConnection::sendText(const QString &text) {
    sendFrame(textFrame(text.toUtf8()));
}

void WebSocketConnection::sendFrame(const QByteArray &frame) {
    // A message for a connection that is closing or gone is dropped.
    if (m_state == State::Open) queue(frame);
}

void WebSocketConnection::queue(const QByteArray &frame) {
    // Flushing after each write leaves in bytesToWrite only what the peer's network has not
    // taken: what waits from earlier frames. Past the cap the client has fallen too far behind.
    const qint64 waiting = m_socket->bytesToWrite();
    if (waiting > m_limits.maxQueuedBytes) {
        qCInfo(lcServer).noquote() << "live client" << describe(m_peerAddress) << "is" << waiting
                                   << "bytes behind; closing it";
        abort();
        return;
    }
    m_socket->write(frame);
    m_socket->flush();
}

void WebSocketConnection::close(quint16 code) {
    if (m_state != State::Open) {
        if (m_state == State::Handshake) abort();
        return;
    }
    m_state = State::Closing;
    m_keepAlive.stop();
    // [rfc6455] 7.1.2: the close frame goes out, the client answers with its own, and then
    // the server ends the TCP connection.
    m_socket->write(closeFrame(code));
    m_socket->flush();
    m_closeTimer.start(m_limits.closeTimeout);
}

void WebSocketConnection::abort() {
    if (m_state == State::Ended) return;
    if (m_socket) m_socket->abort();
    end();
}

void WebSocketConnection::readIncoming() {
    if (m_state == State::Ended || !m_socket) return;
    const QByteArray incoming = m_socket->readAll();
    if (m_readingDone || incoming.isEmpty()) return;
    m_heard.start();
    m_pinged = false;
    m_buffer += incoming;
    while (!m_readingDone && m_state != State::Ended) {
        const WebSocketFrameParser::Step step = m_parser.feed(m_buffer);
        m_buffer.remove(0, step.consumed);
        switch (step.status) {
        case FrameStatus::Incomplete:
            return;
        case FrameStatus::Text:
            // [rfc6455] 1.4: data after our close frame is discarded.
            if (m_state == State::Open) emit textMessageReceived(QString::fromUtf8(m_parser.payload()));
            break;
        case FrameStatus::Ping:
            if (m_state == State::Open) queue(serverFrame(kOpcodePong, m_parser.payload()));
            break;
        case FrameStatus::Binary:
            // Sealed messages of the secure link; the plain channel ignores them.
            if (m_state == State::Open) emit binaryMessageReceived(m_parser.payload());
            break;
        case FrameStatus::Pong: // hearing it is all that counts
            break;
        case FrameStatus::Close:
            onCloseFrame();
            return;
        case FrameStatus::ProtocolError:
        case FrameStatus::TooLarge:
        case FrameStatus::InvalidText:
            failConnection(step.status);
            return;
        }
    }
}

void WebSocketConnection::onCloseFrame() {
    m_readingDone = true;
    m_buffer.clear();
    if (m_state == State::Open) {
        // [rfc6455] 5.5.1: the answer echoes the code; a close without one gets one without.
        m_state = State::Closing;
        m_socket->write(closeFrame(m_parser.closeCode()));
    }
    finishWrites();
}

void WebSocketConnection::failConnection(FrameStatus error) {
    const quint16 code = WebSocketFrameParser::closeCodeFor(error);
    qCInfo(lcServer).noquote() << "live client" << describe(m_peerAddress)
                               << "broke the framing rules; closing with" << code;
    m_readingDone = true;
    m_buffer.clear();
    // [rfc6455] 7.1.7: fail the connection: a close frame with the reason, then the end.
    if (m_state == State::Open) m_socket->write(closeFrame(code));
    m_state = State::Closing;
    finishWrites();
}

void WebSocketConnection::finishWrites() {
    m_keepAlive.stop();
    // Ends once what is queued has gone out; a peer that takes nothing is cut off by the timer.
    if (!m_closeTimer.isActive()) m_closeTimer.start(m_limits.closeTimeout);
    m_socket->disconnectFromHost();
}

void WebSocketConnection::onKeepAlive() {
    if (m_state != State::Open) return;
    if (m_pinged) {
        const std::chrono::milliseconds sincePing(m_sincePing.elapsed());
        if (sincePing < m_limits.answerWindow) {
            m_keepAlive.start(m_limits.answerWindow - sincePing);
            return;
        }
        qCInfo(lcServer).noquote() << "live client" << describe(m_peerAddress)
                                   << "answered no ping; closing it";
        abort();
        return;
    }
    const std::chrono::milliseconds silent(m_heard.elapsed());
    if (silent < m_limits.pingInterval) {
        m_keepAlive.start(m_limits.pingInterval - silent);
        return;
    }
    m_pinged = true;
    m_sincePing.start();
    queue(serverFrame(kOpcodePing, {}));
    if (m_state == State::Open) m_keepAlive.start(m_limits.answerWindow);
}

void WebSocketConnection::end() {
    if (m_state == State::Ended) return;
    m_state = State::Ended;
    m_keepAlive.stop();
    m_closeTimer.stop();
    emit disconnected();
    // The socket goes with the connection: the server counts it as open until then.
    deleteLater();
}

} // namespace plenk
