#include "server/http/http_connection.h"

#include "core/guarded_zone.h"
#include "server/http/http_response.h"
#include "server/http/http_server.h"
#include "server/http/request_handler.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryFile>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace plenk {

namespace {

// A socket's own read buffer; beyond it the kernel holds the bytes and slows the sender. The
// connection takes from it only what the request being read needs (see takeFromSocket()).
constexpr qint64 kSocketReadBuffer = 256 * 1024;
// What the connection takes from its socket at once: while a header is read, a piece that is
// searched for the ends of headers; while a body is read, a piece of it.
constexpr qint64 kHeaderPiece = 4 * 1024;
constexpr qint64 kBodyPiece = 64 * 1024;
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
      m_readBufferSize(kSocketReadBuffer) {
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

HttpConnection::~HttpConnection() { dropSpool(); }

void HttpConnection::abort() { end(); }

bool HttpConnection::isIdle() const {
    return !m_ended && m_state == State::WaitingForRequest && m_socket && !hasUnparsed() &&
           m_socket->bytesAvailable() == 0;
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
    m_requestStart = m_parsed;
    m_parserNeedsMore = false;
    armTimer(m_firstRequest ? m_limits.firstByteTimeout : m_limits.idleTimeout);
    // A request sent behind the last one is taken before anything more is read from the peer:
    // the peer's end of input must not close the socket before that request is answered.
    if (hasUnparsed() || socketBytes() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::readIncoming, Qt::QueuedConnection);
    else
        resumeReading();
}

qint64 HttpConnection::socketBytes() const {
    return m_socket ? m_socket->bytesAvailable() - (m_readingPaused ? 1 : 0) : 0;
}

void HttpConnection::readIncoming() {
    if (m_ended || !m_socket)
        return; // nothing is read after the connection ended
    if (m_state == State::Draining) {
        discardIncoming();
        return;
    }
    for (;;) {
        if (m_ended || !m_socket)
            return; // handed over or ended while parsing
        if (m_state != State::WaitingForRequest && m_state != State::ReadingHeader && m_state != State::ReadingBody)
            return; // the next request waits until this one is answered
        if (hasUnparsed() && !m_parserNeedsMore) {
            if (m_state == State::WaitingForRequest) {
                m_state = State::ReadingHeader;
                m_firstRequest = false;
                m_requestDeadline.setRemainingTime(m_limits.requestTimeout);
                armTimer(m_limits.headerTimeout);
            }
            parseBuffered();
            continue;
        }
        // Everything held is parsed and the request needs more: take it from the socket.
        if (!takeFromSocket())
            break;
        m_parserNeedsMore = false;
        if (m_state == State::ReadingBody)
            armTimer(m_limits.bodyStallTimeout);
    }
    // The socket's buffer is empty: it reads from the peer again.
    resumeReading();
}

void HttpConnection::compactBuffer() {
    // Bytes parsed are dropped once they are half the buffer, so that each byte is moved a
    // bounded number of times however many requests it held; while a header is read, its
    // bytes stay (an upgrade gives them back).
    const bool inHeader = m_state == State::WaitingForRequest || m_state == State::ReadingHeader;
    const qsizetype used = inHeader ? std::min(m_parsed, m_requestStart) : m_parsed;
    if (used == 0 || used < m_buffer.size() / 2)
        return;
    m_buffer.remove(0, used);
    m_parsed -= used;
    m_requestStart = std::max<qsizetype>(m_requestStart - used, 0);
}

bool HttpConnection::takeFromSocket() {
    // The placeholder of a paused socket goes first; the socket still reads nothing from the
    // peer until resumeReading().
    if (m_readingPaused) {
        char placeholder = 0;
        m_socket->getChar(&placeholder);
        m_readingPaused = false;
    }
    const qint64 available = m_socket->bytesAvailable();
    if (available <= 0)
        return false;
    compactBuffer();
    const qsizetype at = m_buffer.size();
    if (m_state == State::ReadingBody) {
        // A body in pieces; one framed by its length no further than its end.
        qint64 take = std::min(available, kBodyPiece);
        if (const std::optional<quint64> remaining = m_parser.remainingBodyBytes())
            take = qint64(std::min<quint64>(quint64(take), std::max<quint64>(*remaining, 1)));
        m_buffer.resize(at + take);
        m_buffer.resize(at + std::max<qint64>(m_socket->read(m_buffer.data() + at, take), 0));
        return m_buffer.size() > at;
    }
    // A header: at most up to the end of the kMaxPipelinedRequests-th header behind the one
    // being read. The rest stays in the socket, which then reads no more from the peer.
    const qint64 piece = std::min(available, kHeaderPiece);
    m_buffer.resize(at + piece);
    const qint64 peeked = std::max<qint64>(m_socket->peek(m_buffer.data() + at, piece), 0);
    qint64 take = peeked;
    int heads = 0;
    for (qsizetype from = std::max(m_parsed, at - 3);;) {
        const qsizetype end = QByteArrayView(m_buffer).first(at + peeked).indexOf("\r\n\r\n", from);
        if (end < 0)
            break;
        from = end + 4;
        if (++heads > HttpLimits::kMaxPipelinedRequests) {
            take = from - at;
            break;
        }
    }
    m_buffer.resize(at + take);
    m_socket->skip(take);
    return take > 0;
}

void HttpConnection::parseBuffered() {
    for (;;) {
        const RequestParser::Step step = m_parser.feed(QByteArrayView(m_buffer).sliced(m_parsed));
        m_parsed += step.consumed;
        if (m_spoolFile && !spoolBody()) {
            fail(500);
            return;
        }
        switch (step.status) {
        case ParseStatus::Incomplete:
            m_parserNeedsMore = true;
            return;
        case ParseStatus::HeaderReady: {
            // The parser keeps the head: what the handler notes in it stays with the request.
            HttpRequest &head = m_parser.head();
            head.peerAddress = m_socket->peerAddress();
            head.peerPort = m_socket->peerPort();
            head.localAddress = m_socket->localAddress();
            head.localPort = m_socket->localPort();
            m_handler.readHead(head);
            if (m_handler.takesSocket(head)) {
                handOver();
                return;
            }
            // The header's bytes are not needed again.
            m_requestStart = m_parsed;
            const std::optional<quint64> bodyLimit = m_handler.bodyLimit(head);
            if (!bodyLimit) {
                leaveBodyUnread();
                return;
            }
            if (!m_parser.limitBody(std::min(*bodyLimit, m_limits.maxBodyBytes))) {
                fail(413);
                return;
            }
            if (const QString folder = m_handler.spoolDirectory(head); !folder.isEmpty() && !startSpool(folder)) {
                fail(500);
                return;
            }
            // [rfc7231] 5.1.1: a client waiting for permission to send its body gets it.
            if (head.version == 11 && head.headers.value("Expect").compare("100-continue", Qt::CaseInsensitive) == 0)
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            m_state = State::ReadingBody;
            armTimer(m_limits.bodyStallTimeout);
            continue;
        }
        case ParseStatus::Complete: {
            m_requestStart = m_parsed;
            HttpRequest request = m_parser.takeRequest();
            if (m_spoolFile) {
                const qint64 size = m_spoolFile->size();
                m_spoolFile.reset();
                request.spooledBody = std::make_shared<const SpooledBody>(std::exchange(m_spoolPath, QString()), size);
            }
            startHandling(std::move(request));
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

bool HttpConnection::startSpool(const QString &folder) {
    QTemporaryFile file(QDir(folder).filePath(QStringLiteral(".plenk-upload-XXXXXX")));
    file.setAutoRemove(false);
    if (!file.open()) {
        qCWarning(lcHttp) << "a request body cannot be written to" << folder << ":" << file.errorString();
        return false;
    }
    m_spoolPath = file.fileName();
    file.close();
    m_spoolFile = std::make_unique<QFile>(m_spoolPath);
    return m_spoolFile->open(QIODevice::WriteOnly);
}

bool HttpConnection::spoolBody() {
    const QByteArray piece = m_parser.takeBodyBytes();
    if (piece.isEmpty())
        return true;
    if (m_spoolFile->write(piece) == piece.size())
        return true;
    qCWarning(lcHttp) << "a request body cannot be written to" << m_spoolPath << ":" << m_spoolFile->errorString();
    return false;
}

void HttpConnection::dropSpool() {
    m_spoolFile.reset();
    if (!m_spoolPath.isEmpty())
        QFile::remove(std::exchange(m_spoolPath, QString()));
}

void HttpConnection::clearBuffer() {
    dropSpool();
    m_buffer.clear();
    m_parsed = 0;
    m_requestStart = 0;
}

void HttpConnection::leaveBodyUnread() {
    // Body bytes already read are dropped; none is asked for (no 100 Continue), and the
    // connection closes after the answer, since the peer may still be sending them.
    m_requestLeftUnread = true;
    clearBuffer();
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
// A socket reads no more once its buffer holds its limit, so the limit is set to what the
// buffer holds; an empty buffer gets one placeholder byte first (a limit of 0 means none).
// The bytes taken from the socket and not parsed yet stay in the connection's own buffer.
void HttpConnection::pauseReading() {
    if (!m_readingPaused && m_socket->bytesAvailable() == 0) {
        m_socket->ungetChar(kPlaceholder);
        m_readingPaused = true;
    }
    m_socket->setReadBufferSize(m_socket->bytesAvailable());
}

void HttpConnection::resumeReading() {
    if (m_readingPaused) {
        char placeholder = 0;
        m_socket->getChar(&placeholder);
        m_readingPaused = false;
    }
    m_socket->setReadBufferSize(m_readBufferSize);
}

void HttpConnection::handOver() {
    m_timer.stop();
    QTcpSocket *socket = m_socket;
    disconnect(socket, nullptr, this, nullptr);
    if (m_readingPaused) {
        char placeholder = 0;
        socket->getChar(&placeholder);
        m_readingPaused = false;
    }
    // The upgrade request and whatever followed it go back in front of the socket's unread
    // bytes, for the new owner to read (once per connection, at its end).
    for (qsizetype i = m_buffer.size() - 1; i >= m_requestStart; --i)
        socket->ungetChar(m_buffer.at(i));
    clearBuffer();
    socket->setParent(nullptr);
    m_socket = nullptr;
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
    clearBuffer();
    resumeReading();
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
    m_requestLeftUnread = true;
    clearBuffer();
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
    dropSpool();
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
