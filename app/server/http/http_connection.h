#pragma once

#include "server/http/http_limits.h"
#include "server/http/request_parser.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTask>

class QFile;
class QTcpSocket;

namespace plenk {

class RequestHandler;
struct HttpResponse;

// One accepted TCP connection: reads requests one after the other, hands each to the handler
// and writes its response, keeping the connection for the next request when both sides agree.
// Deletes itself when the connection has ended and no request of it is being answered.
class HttpConnection final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpConnection)

public:
    HttpConnection(QTcpSocket *socket, RequestHandler &handler, const HttpLimits &limits,
                   QByteArray poweredBy, QObject *parent = nullptr);
    ~HttpConnection() override;

    // Ends the connection at once (server stop). A request being answered still finishes its
    // work; its answer is dropped.
    void abort();
    // Waiting for a next request of which nothing has arrived.
    [[nodiscard]] bool isIdle() const;
    // Not answering a request right now: idle, still receiving a request, or sending an answer
    // (or the last bytes before closing). Such a connection may be closed to make room.
    [[nodiscard]] bool isEvictable() const;
    // When it began to wait for its current request: how long it has been idle, or an upper
    // bound on how long its request has been coming in and its answer going out.
    [[nodiscard]] const QElapsedTimer &idleSince() const { return m_idleSince; }
    // Closes the connection at once to make room for another one (see isEvictable()).
    void closeToMakeRoom();

signals:
    // The socket goes to the handler (a protocol upgrade); it stays open after this
    // connection has finished.
    void handingOver(QTcpSocket *socket);
    // The connection has ended and nothing of it runs any more; it is deleted next.
    void finished();

private:
    enum class State { WaitingForRequest, ReadingHeader, ReadingBody, Handling, Writing, Draining, Closing };

    void beginRequest();
    void readIncoming();
    // Moves bytes from the socket into the buffer: what the request being read needs, never
    // more than kMaxPipelinedRequests further headers. False when the socket holds nothing.
    bool takeFromSocket();
    void compactBuffer();
    void clearBuffer();
    // A body written to a file as it arrives (RequestHandler::spoolDirectory).
    bool startSpool(const QString &folder);
    bool spoolBody();
    void dropSpool();
    void parseBuffered();
    void leaveBodyUnread();
    void startHandling(HttpRequest request);
    void handOver();
    QCoro::Task<> serve(HttpRequest request);
    void writeResponse(HttpResponse &&response, const HttpRequest &request, bool keepAlive);
    void writeStreamPiece();
    void finishWhenSent();
    void finishResponse();
    void beginDraining();
    void discardIncoming();
    void fail(int status);
    void onTimeout();
    void pauseReading();
    void resumeReading();
    [[nodiscard]] bool hasUnparsed() const { return m_parsed < m_buffer.size(); }
    // Bytes waiting in the socket, the placeholder not counted.
    [[nodiscard]] qint64 socketBytes() const;
    void armTimer(std::chrono::milliseconds timeout);
    void closeSocket();
    void end();
    void release();

    QPointer<QTcpSocket> m_socket;
    RequestHandler &m_handler;
    HttpLimits m_limits;
    QByteArray m_poweredBy;
    RequestParser m_parser;
    qint64 m_readBufferSize;
    // Bytes taken from the socket: the parser has used those before m_parsed. Those from
    // m_requestStart on belong to the request being read (an upgrade gives them back).
    QByteArray m_buffer;
    qsizetype m_parsed = 0;
    qsizetype m_requestStart = 0;
    // The parser has seen every byte held and waits for more.
    bool m_parserNeedsMore = false;
    QTimer m_timer;
    // The end of the whole request that is being read.
    QDeadlineTimer m_requestDeadline;
    QElapsedTimer m_idleSince;
    State m_state = State::WaitingForRequest;
    bool m_firstRequest = true;
    bool m_keepAlive = true;
    // The request was answered without reading its body, or refused before its end: bytes of
    // it may still be on their way.
    bool m_requestLeftUnread = false;
    // A placeholder byte stands in the socket's empty buffer (see pauseReading()).
    bool m_readingPaused = false;
    // serve() runs: the connection is not deleted before it returns.
    bool m_serving = false;
    bool m_ended = false;
    qint64 m_discarded = 0;
    // The body of the request being read, when it goes to a file.
    std::unique_ptr<QFile> m_spoolFile;
    QString m_spoolPath;
    // The body being streamed and its framing.
    std::unique_ptr<QIODevice> m_stream;
    bool m_chunked = false;
};

} // namespace plenk
