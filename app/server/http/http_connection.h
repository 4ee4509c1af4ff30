#pragma once

#include "server/http/http_limits.h"
#include "server/http/request_parser.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTask>

class QTcpSocket;

namespace plenk {

class RequestHandler;
struct HttpResponse;

// One accepted TCP connection: reads requests one after the other, hands each to the handler
// and writes its response, keeping the connection for the next request when both sides agree.
// Deletes itself when the connection ends.
class HttpConnection final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpConnection)

public:
    HttpConnection(QTcpSocket *socket, RequestHandler &handler, const HttpLimits &limits,
                   QByteArray poweredBy, QObject *parent = nullptr);
    ~HttpConnection() override;

    // Ends the connection at once (server stop).
    void abort();

signals:
    void finished();

private:
    enum class State { WaitingForRequest, ReadingHeader, ReadingBody, Handling, Writing, Closing };

    void beginRequest();
    void readIncoming();
    void parseBuffered();
    void handOver();
    QCoro::Task<> serve(HttpRequest request);
    void writeResponse(HttpResponse &&response, const HttpRequest &request, bool keepAlive);
    void writeStreamPiece();
    void finishResponse();
    void fail(int status);
    void onTimeout();
    void onDisconnected();
    void armTimer(std::chrono::milliseconds timeout);
    void end();

    QPointer<QTcpSocket> m_socket;
    RequestHandler &m_handler;
    HttpLimits m_limits;
    QByteArray m_poweredBy;
    RequestParser m_parser;
    // Bytes read from the socket that the parser has not used yet.
    QByteArray m_buffer;
    QTimer m_timer;
    State m_state = State::WaitingForRequest;
    bool m_keepAlive = true;
    bool m_disconnected = false;
    bool m_ended = false;
    // The body being streamed and its framing.
    std::unique_ptr<QIODevice> m_stream;
    bool m_chunked = false;
};

} // namespace plenk
