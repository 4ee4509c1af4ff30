#pragma once

#include "remote/remote_client.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class QWebSocket;

namespace plenk {

struct LiveTiming {
    int keepAliveMs = 5000; // silence before "PING"
    int deadMs = 5000;      // silence after "PING" before the attempt fails
    int retryMs = 5000;     // pause before the next attempt
};

// The client side of a remote instance's live channel: one WebSocket kept alive with "PING",
// declared failed after silence, reopened every 5 seconds without limit until closed. A server
// that refuses the upgrade with 404 (a wrong or missing code) ends the connection: refused(),
// and no further attempt. What a refusal means for the session is its owner's decision.
// Over the secure link each attempt asks its opener for a ticket (a fresh counter and tag) and
// every message is a sealed binary frame; a refused ticket is followed by one with a session
// opened anew, and only a refusal of that one (or of the device itself) is refused().
class LiveConnection final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveConnection)

public:
    using Timing = LiveTiming;

    using Opener = std::function<QCoro::Task<RemoteClient::LiveTicket>(bool fresh)>;

    explicit LiveConnection(QUrl url, Timing timing = {}, QObject *parent = nullptr);
    explicit LiveConnection(Opener opener, Timing timing = {}, QObject *parent = nullptr);
    ~LiveConnection() override;

    // The first attempt; the signals are connected by then.
    void start();
    // The close handle: no further attempt; the socket ends at its next event.
    void close();
    [[nodiscard]] bool isClosed() const { return m_closed; }

    // ws://host:port/ws?auth_code=... from a remote data address.
    [[nodiscard]] static QUrl addressFor(const QString &dataAddress, const QString &authCode);
    // The live channel of a data address (`ws://host:port/ws`) with the query given.
    [[nodiscard]] static QUrl channelUrl(const QString &dataAddress, const QString &query);

signals:
    // Each time an attempt opened the socket.
    void opened();
    // Every text but "PONG".
    void message(const QString &text);
    // Once per failed attempt (refused connection, silence, a closed socket); another follows.
    void error(const QString &text);
    // The server refused our code; the connection is closed.
    void refused();

private:
    void attempt();
    QCoro::Task<> attemptSealed(bool fresh);
    void openSocket(const QUrl &url);
    void send(const QString &text);
    void onText(const QString &text);
    void onBinary(const QByteArray &message);
    void onRefused();
    void fail();
    void endSocket();

    QUrl m_url;
    Opener m_opener;
    std::shared_ptr<link::LiveSealing> m_sealing;
    bool m_freshTried = false;
    Timing m_timing;
    bool m_closed = false;
    bool m_errorReported = false;
    QPointer<QWebSocket> m_socket;
    QTimer m_keepAlive;
    QTimer m_dead;
    QTimer m_retry;
};

} // namespace plenk
