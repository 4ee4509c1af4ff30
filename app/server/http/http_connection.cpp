#include "server/http/http_connection.h"

#include "core/guarded_zone.h"
#include "server/http/http_response.h"
#include "server/http/http_server.h"
#include "server/http/request_handler.h"

#include <QTcpSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace plenk {

namespace {

// A socket's own read buffer: enough for a whole header (read inside a transaction) with room
// to spare; beyond it the kernel holds the bytes and slows the sender.
constexpr qint64 kSocketReadBuffer = 1024 * 1024;
// A streamed body is read on while less than this waits in the socket.
constexpr qint64 kStreamHighWater = 256 * 1024;
constexpr qint64 kStreamPiece = 64 * 1024;
// After an answer that left request bytes unread, the connection stops sending and reads on
// until the peer closes, so that closing does not reset the connection under the answer
// ([rfc7230] 6.6). It throws away at most this much, for at most this long, then cuts.
constexpr qint64 kMaxDiscardBytes = 1024 * 1024;
constexpr std::chrono::milliseconds kLingerTimeout = 2s;
// From this size on, a body is handed to the socket by reference (the socket's buffer shares
// chunks of at least its own chunk size, 4 KiB, instead of copying them).
constexpr qsizetype kSharedBodyBytes = 16 * 1024;
// Stands in front of the unread bytes while reading is paused.
constexpr char kPlaceholder = '\0';

// Sends the end of our side of the stream (TCP FIN) and leaves the socket open for reading.
void shutdownSending(qintptr descriptor) {
    if (descriptor < 0)
        return;
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(descriptor), SD_SEND);
#else
    ::shutdown(int(descriptor), SHUT_WR);
#endif
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, RequestHandler &handler, const HttpLimits &limits,
                               QByteArray poweredBy, QObject *parent)
    : QObject(parent), m_socket(socket), m_handler(handler), m_limits(limits), m_poweredBy(std::move(poweredBy)),
      m_parser(limits.maxHeaderBytes, limits.maxBodyBytes),
      m_readBufferSize(std::max<qint64>(kSocketReadBuffer, limits.maxHeaderBytes * 2)) {
    static_assert(HttpLimits::kMaxHeaderBytes < kSocketReadBuffer);
    socket->setParent(this);
    socket->setReadBufferSize(m_readBufferSize);
    // An answer's header and a large body may go out as two writes: the body's last segment
    // must not wait for the peer's acknowledgement of the header (Nagle).
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(socket, &QIODevice::readyRead, this, &HttpConnection::readIncoming);
    connect(socket, &QAbstractSocket::disconnected, this, &HttpConnection::end);
    connect(socket, &QIODevice::bytesWritten, this, [this] {
        if (m_state != State::Writing)
            return;
        armTimer(m_limits.bodyStallTimeout);
        if (m_stream)
            writeStreamPiece();
        else
            finishWhenSent();
    });
    beginRequest();
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::abort() { end(); }

bool HttpConnection::isIdle() const {
    return !m_ended && m_state == State::WaitingForRequest && m_socket && m_socket->bytesAvailable() == 0;
}

bool HttpConnection::isEvictable() const {
    return !m_ended && m_socket && m_state != State::Handling && m_state != State::Closing;
}

void HttpConnection::closeToMakeRoom() {
    m_state = State::Closing;
    closeSocket();
    end();
}

void HttpConnection::armTimer(std::chrono::milliseconds timeout) {
    // While a request is read, no phase outlasts the request's own deadline.
    if (m_state == State::ReadingHeader || m_state == State::ReadingBody)
        timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        m_requestDeadline.remainingTimeAsDuration()));
    m_timer.start(std::max(timeout, 0ms));
}

void HttpConnection::beginRequest() {
    m_parser.reset();
    m_state = State::WaitingForRequest;
    m_idleSince.start();
    if (m_readingPaused) {
        char placeholder = 0;
        m_socket->getChar(&placeholder);
        m_readingPaused = false;
        // A request sent behind the last one is taken from the socket's buffer before anything
        // more is read from the peer: the peer's end of input must not close the socket
        // before that request is answered.
        const qint64 pipelined = m_socket->bytesAvailable();
        m_socket->setReadBufferSize(pipelined > 0 ? pipelined : m_readBufferSize);
    }
    // Until its header is known a request is read inside a transaction: a protocol upgrade
    // gives its bytes back unread.
    m_socket->startTransaction();
    armTimer(m_firstRequest ? m_limits.firstByteTimeout : m_limits.idleTimeout);
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::readIncoming, Qt::QueuedConnection);
}

void HttpConnection::readIncoming() {
    if (m_ended || !m_socket)
        return; // nothing is read after the connection ended
    if (m_state == State::Draining) {
        discardIncoming();
        return;
    }
    if (m_state != State::WaitingForRequest && m_state != State::ReadingHeader && m_state != State::ReadingBody)
        return; // the next request waits in the socket until this one is answered
    const QByteArray incoming = m_socket->readAll();
    // What stood in the socket's buffer is taken; the peer may send more.
    m_socket->setReadBufferSize(m_readBufferSize);
    if (incoming.isEmpty())
        return;
    if (m_state == State::WaitingForRequest) {
        m_state = State::ReadingHeader;
        m_firstRequest = false;
        m_requestDeadline.setRemainingTime(m_limits.requestTimeout);
        armTimer(m_limits.headerTimeout);
    } else if (m_state == State::ReadingBody) {
        armTimer(m_limits.bodyStallTimeout);
    }
    m_buffer += incoming;
    parseBuffered();
}

void HttpConnection::parseBuffered() {
    for (;;) {
        const RequestParser::Step step = m_parser.feed(m_buffer);
        m_buffer.remove(0, step.consumed);
        switch (step.status) {
        case ParseStatus::Incomplete:
            return;
        case ParseStatus::HeaderReady: {
            HttpRequest head = m_parser.head();
            head.peerAddress = m_socket->peerAddress();
            head.peerPort = m_socket->peerPort();
            head.localAddress = m_socket->localAddress();
            head.localPort = m_socket->localPort();
            if (m_handler.takesSocket(head)) {
                handOver();
                return;
            }
            m_socket->commitTransaction();
            const std::optional<quint64> bodyLimit = m_handler.bodyLimit(head);
            if (!bodyLimit) {
                leaveBodyUnread();
                return;
            }
            if (!m_parser.limitBody(std::min(*bodyLimit, m_limits.maxBodyBytes))) {
                fail(413);
                return;
            }
            // [rfc7231] 5.1.1: a client waiting for permission to send its body gets it.
            if (head.version == 11 && head.headers.value("Expect").compare("100-continue", Qt::CaseInsensitive) == 0)
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            m_state = State::ReadingBody;
            armTimer(m_limits.bodyStallTimeout);
            continue;
        }
        case ParseStatus::Complete:
            startHandling(m_parser.takeRequest());
            return;
        case ParseStatus::BadRequest:
            fail(400);
            return;
        case ParseStatus::HeaderTooLarge:
            fail(431);
            return;
        case ParseStatus::BodyTooLarge:
            fail(413);
            return;
        }
    }
}

void HttpConnection::leaveBodyUnread() {
    // Body bytes already read are dropped; none is asked for (no 100 Continue), and the
    // connection closes after the answer, since the peer may still be sending them.
    m_requestLeftUnread = true;
    m_buffer.clear();
    HttpRequest request = m_parser.head();
    request.keepAlive = false;
    startHandling(std::move(request));
}

void HttpConnection::startHandling(HttpRequest request) {
    m_timer.stop();
    m_state = State::Handling;
    request.peerAddress = m_socket->peerAddress();
    request.peerPort = m_socket->peerPort();
    request.localAddress = m_socket->localAddress();
    request.localPort = m_socket->localPort();
    pauseReading();
    runDetached(serve(std::move(request)));
}

// While a request is answered nothing more is read from the peer. Qt closes a socket outright
// when it reads the peer's end of input, and an answer still on its way would be lost with
// it: a client that sends its request and then closes its sending side must get the answer.
// A socket reads no more once its buffer holds its limit, so the bytes not yet parsed go back
// into it behind one placeholder byte, and the limit is set to what it holds.
void HttpConnection::pauseReading() {
    for (qsizetype i = m_buffer.size() - 1; i >= 0; --i)
        m_socket->ungetChar(m_buffer.at(i));
    m_buffer.clear();
    m_socket->ungetChar(kPlaceholder);
    m_readingPaused = true;
    m_socket->setReadBufferSize(m_socket->bytesAvailable());
}

void HttpConnection::handOver() {
    m_timer.stop();
    QTcpSocket *socket = m_socket;
    disconnect(socket, nullptr, this, nullptr);
    socket->rollbackTransaction();
    socket->setParent(nullptr);
    m_socket = nullptr;
    m_buffer.clear();
    HttpRequest head = m_parser.head();
    head.peerAddress = socket->peerAddress();
    head.peerPort = socket->peerPort();
    head.localAddress = socket->localAddress();
    head.localPort = socket->localPort();
    emit handingOver(socket);
    m_handler.adoptSocket(socket, head);
    end();
}

QCoro::Task<> HttpConnection::serve(HttpRequest request) {
    m_serving = true;
    const QPointer<HttpConnection> self(this);
    const bool keepAlive = request.keepAlive;
    HttpRequest head;
    head.method = request.method;
    head.version = request.version;
    std::optional<HttpResponse> response;
    try {
        response = co_await m_handler.handle(std::move(request));
    } catch (const std::exception &error) {
        qCWarning(lcHttp) << "request handler failed:" << error.what();
    } catch (...) {
        qCWarning(lcHttp) << "request handler failed";
    }
    // end() leaves a serving connection alive until here; nothing else deletes it.
    if (!self)
        co_return;
    m_serving = false;
    if (m_ended) {
        // The peer went away or the server stopped while the answer was being made.
        release();
        co_return;
    }
    if (!response)
        response = HttpResponse::text(500, QStringLiteral("Internal Server Error"));
    writeResponse(std::move(*response), head, keepAlive);
}

void HttpConnection::writeResponse(HttpResponse &&response, const HttpRequest &request, bool keepAlive) {
    m_state = State::Writing;
    m_keepAlive = keepAlive;
    const bool noBody = statusHasNoBody(response.status);
    const bool headRequest = request.method == "HEAD";
    const bool chunked = response.stream && !response.streamLength && !noBody;
    // An HTTP/1.0 client knows no chunks: the end of the connection ends the body.
    if (chunked && request.version == 10)
        m_keepAlive = false;

    QByteArray out;
    out.reserve(256 + (headRequest || noBody ? 0 : response.body.size()));
    out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    out += "Date: " + httpDate() + "\r\n";
    if (!response.headers.contains("X-Powered-By"))
        out += "X-Powered-By: " + m_poweredBy + "\r\n";
    for (const auto &[name, value] : response.headers) {
        // Framing is this connection's business.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
            name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0 ||
            name.compare("Connection", Qt::CaseInsensitive) == 0)
            continue;
        out += name + ": " + value + "\r\n";
    }
    if (!noBody) {
        if (chunked && request.version == 11)
            out += "Transfer-Encoding: chunked\r\n";
        else if (!chunked)
            out += "Content-Length: " +
                   QByteArray::number(response.stream ? *response.streamLength : response.body.size()) + "\r\n";
    }
    if (!m_keepAlive)
        out += "Connection: close\r\n";
    else if (request.version == 10)
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
    const bool withBody = !headRequest && !noBody && !response.stream;
    // A large body goes to the socket as it is: the socket keeps a reference to it instead of
    // a copy, so an answer that many clients get at once (a browser-client file) is held once
    // however many of them are slow to take it.
    const bool bodyByReference = withBody && response.body.size() >= kSharedBodyBytes;
    if (withBody && !bodyByReference)
        out += response.body;
    m_socket->write(out);
    if (bodyByReference)
        m_socket->write(response.body);
    armTimer(m_limits.bodyStallTimeout);

    if (response.stream && !headRequest && !noBody) {
        m_stream = std::move(response.stream);
        m_chunked = chunked && request.version == 11;
        connect(m_stream.get(), &QIODevice::readyRead, this, &HttpConnection::writeStreamPiece);
        writeStreamPiece();
        return;
    }
    finishWhenSent();
}

void HttpConnection::writeStreamPiece() {
    if (!m_stream || !m_socket)
        return;
    while (m_socket->bytesToWrite() < kStreamHighWater) {
        const QByteArray piece = m_stream->read(kStreamPiece);
        if (piece.isEmpty()) {
            if (!m_stream->atEnd() && m_stream->isOpen())
                return; // more will come with readyRead
            if (m_chunked)
                m_socket->write("0\r\n\r\n");
            m_stream.reset();
            finishWhenSent();
            return;
        }
        if (m_chunked)
            m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        else
            m_socket->write(piece);
    }
}

void HttpConnection::finishWhenSent() {
    // The answer leaves the socket's buffer before anything is read again (see pauseReading());
    // bytesWritten comes back here.
    if (m_socket->bytesToWrite() > 0 && m_socket->state() == QAbstractSocket::ConnectedState)
        return;
    finishResponse();
}

void HttpConnection::finishResponse() {
    if (m_requestLeftUnread) {
        beginDraining();
        return;
    }
    if (m_keepAlive) {
        beginRequest();
        return;
    }
    m_state = State::Closing;
    closeSocket();
}

void HttpConnection::beginDraining() {
    m_state = State::Draining;
    shutdownSending(m_socket->socketDescriptor());
    if (m_readingPaused) {
        char placeholder = 0;
        m_socket->getChar(&placeholder);
        m_readingPaused = false;
    }
    m_socket->setReadBufferSize(m_readBufferSize);
    armTimer(kLingerTimeout);
    discardIncoming();
}

void HttpConnection::discardIncoming() {
    m_discarded += m_socket->skip(m_socket->bytesAvailable());
    if (m_discarded > kMaxDiscardBytes) {
        m_socket->abort();
        end();
    }
}

void HttpConnection::fail(int status) {
    m_timer.stop();
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    m_requestLeftUnread = true;
    m_buffer.clear();
    pauseReading();
    HttpRequest request;
    writeResponse(HttpResponse::text(status, QString::fromLatin1(reasonPhrase(status))), request, false);
}

void HttpConnection::onTimeout() {
    switch (m_state) {
    case State::WaitingForRequest:
        m_state = State::Closing;
        closeSocket();
        break;
    case State::ReadingHeader:
    case State::ReadingBody:
        fail(408);
        break;
    case State::Writing:
    case State::Closing:
    case State::Draining:
        // The peer stopped reading what we send, or did not close in time.
        m_socket->abort();
        end();
        break;
    case State::Handling:
        break;
    }
}

void HttpConnection::closeSocket() {
    m_socket->disconnectFromHost();
    // A socket that was closed already reports nothing more.
    if (m_socket && m_socket->state() == QAbstractSocket::UnconnectedState)
        end();
}

void HttpConnection::end() {
    if (m_ended)
        return;
    m_ended = true;
    m_timer.stop();
    m_stream.reset();
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->abort();
    }
    // A request being answered keeps the connection until serve() returns to it.
    if (!m_serving)
        release();
}

void HttpConnection::release() {
    emit finished();
    deleteLater();
}

} // namespace plenk
