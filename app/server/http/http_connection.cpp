#include "server/http/http_connection.h"

#include "core/guarded_zone.h"
#include "server/http/http_response.h"
#include "server/http/http_server.h"
#include "server/http/request_handler.h"

#include <QTcpSocket>

namespace plenk {

namespace {

// A socket's own read buffer: enough for a whole header (read inside a transaction) with room
// to spare; beyond it the kernel holds the bytes and slows the sender.
constexpr qint64 kSocketReadBuffer = 1024 * 1024;
// A streamed body is read on while less than this waits in the socket.
constexpr qint64 kStreamHighWater = 256 * 1024;
constexpr qint64 kStreamPiece = 64 * 1024;

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, RequestHandler &handler, const HttpLimits &limits,
                               QByteArray poweredBy, QObject *parent)
    : QObject(parent), m_socket(socket), m_handler(handler), m_limits(limits), m_poweredBy(std::move(poweredBy)),
      m_parser(limits.maxHeaderBytes, limits.maxBodyBytes) {
    static_assert(HttpLimits::kMaxHeaderBytes < kSocketReadBuffer);
    socket->setParent(this);
    socket->setReadBufferSize(std::max<qint64>(kSocketReadBuffer, limits.maxHeaderBytes * 2));
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpConnection::onTimeout);
    connect(socket, &QIODevice::readyRead, this, &HttpConnection::readIncoming);
    connect(socket, &QAbstractSocket::disconnected, this, &HttpConnection::onDisconnected);
    connect(socket, &QIODevice::bytesWritten, this, [this] {
        if (m_state != State::Writing)
            return;
        armTimer(m_limits.bodyStallTimeout);
        if (m_stream)
            writeStreamPiece();
    });
    beginRequest();
}

HttpConnection::~HttpConnection() = default;

void HttpConnection::abort() {
    if (m_socket)
        m_socket->abort();
    if (m_state != State::Handling)
        end();
}

void HttpConnection::armTimer(std::chrono::milliseconds timeout) { m_timer.start(timeout); }

void HttpConnection::beginRequest() {
    m_parser.reset();
    m_state = State::WaitingForRequest;
    // Bytes of a pipelined next request go back to the socket, so that the request starts at
    // the first unread byte, as a handed-over socket needs it.
    for (qsizetype i = m_buffer.size() - 1; i >= 0; --i)
        m_socket->ungetChar(m_buffer.at(i));
    m_buffer.clear();
    // Until its header is known a request is read inside a transaction: a protocol upgrade
    // gives its bytes back unread.
    m_socket->startTransaction();
    armTimer(m_limits.idleTimeout);
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::readIncoming, Qt::QueuedConnection);
}

void HttpConnection::readIncoming() {
    if (!m_socket || (m_state != State::WaitingForRequest && m_state != State::ReadingHeader &&
                      m_state != State::ReadingBody))
        return; // the next request waits in the socket until this one is answered
    const QByteArray incoming = m_socket->readAll();
    if (incoming.isEmpty())
        return;
    if (m_state == State::WaitingForRequest) {
        m_state = State::ReadingHeader;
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
            head.localAddress = m_socket->localAddress();
            if (m_handler.takesSocket(head)) {
                handOver();
                return;
            }
            m_socket->commitTransaction();
            // [rfc7231] 5.1.1: a client waiting for permission to send its body gets it.
            if (head.version == 11 && head.headers.value("Expect").compare("100-continue", Qt::CaseInsensitive) == 0)
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            m_state = State::ReadingBody;
            armTimer(m_limits.bodyStallTimeout);
            continue;
        }
        case ParseStatus::Complete: {
            m_timer.stop();
            m_state = State::Handling;
            HttpRequest request = m_parser.takeRequest();
            request.peerAddress = m_socket->peerAddress();
            request.peerPort = m_socket->peerPort();
            request.localAddress = m_socket->localAddress();
            request.localPort = m_socket->localPort();
            runDetached(serve(std::move(request)));
            return;
        }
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

void HttpConnection::handOver() {
    m_timer.stop();
    QTcpSocket *socket = m_socket;
    disconnect(socket, nullptr, this, nullptr);
    socket->rollbackTransaction();
    socket->setParent(nullptr);
    m_socket = nullptr;
    HttpRequest head = m_parser.head();
    head.peerAddress = socket->peerAddress();
    head.peerPort = socket->peerPort();
    head.localAddress = socket->localAddress();
    head.localPort = socket->localPort();
    m_handler.adoptSocket(socket, head);
    end();
}

QCoro::Task<> HttpConnection::serve(HttpRequest request) {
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
    if (m_disconnected || !m_socket) {
        end();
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
    if (!headRequest && !noBody && !response.stream)
        out += response.body;
    m_socket->write(out);
    armTimer(m_limits.bodyStallTimeout);

    if (response.stream && !headRequest && !noBody) {
        m_stream = std::move(response.stream);
        m_chunked = chunked && request.version == 11;
        connect(m_stream.get(), &QIODevice::readyRead, this, &HttpConnection::writeStreamPiece);
        writeStreamPiece();
        return;
    }
    finishResponse();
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
            finishResponse();
            return;
        }
        if (m_chunked)
            m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        else
            m_socket->write(piece);
    }
}

void HttpConnection::finishResponse() {
    if (m_keepAlive) {
        beginRequest();
        return;
    }
    m_state = State::Closing;
    m_socket->disconnectFromHost();
}

void HttpConnection::fail(int status) {
    m_timer.stop();
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    HttpRequest request;
    writeResponse(HttpResponse::text(status, QString::fromLatin1(reasonPhrase(status))), request, false);
}

void HttpConnection::onTimeout() {
    switch (m_state) {
    case State::WaitingForRequest:
        m_state = State::Closing;
        m_socket->disconnectFromHost();
        break;
    case State::ReadingHeader:
    case State::ReadingBody:
        fail(408);
        break;
    case State::Writing:
    case State::Closing:
        // The peer stopped reading what we send.
        m_socket->abort();
        break;
    case State::Handling:
        break;
    }
}

void HttpConnection::onDisconnected() {
    m_disconnected = true;
    if (m_state != State::Handling)
        end();
}

void HttpConnection::end() {
    if (m_ended)
        return;
    m_ended = true;
    m_timer.stop();
    m_stream.reset();
    emit finished();
    deleteLater();
}

} // namespace plenk
