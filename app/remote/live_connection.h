#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>

class QWebSocket;

namespace plenk {

struct LiveHandlers {
    std::function<void(const QString &)> onError;   // "error", once per failed attempt
    std::function<void(const QString &)> onMessage; // every text but "PONG"
    std::function<void()> onOpen;                   // each time an attempt opened the socket
    std::function<void()> onRefused;                // the server refused our code (no more attempts)
};

struct LiveTiming {
    int keepAliveMs = 5000; // silence before "PING"
    int deadMs = 5000;      // silence after "PING" before the attempt fails
    int retryMs = 5000;     // pause before the next attempt
};

// The client side of a remote instance's live channel: one WebSocket kept alive with "PING",
// declared failed after silence, reopened every 5 seconds without limit until closed. A server
// that refuses the upgrade with 404 (a wrong or missing code) ends the connection and raises
// "AuthError" into the guarded zone.
class LiveConnection final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveConnection)

public:
    using Handlers = LiveHandlers;
    using Timing = LiveTiming;

    // Starts the first attempt at once.
    LiveConnection(QUrl url, Handlers handlers, Timing timing = {}, QObject *parent = nullptr);
    ~LiveConnection() override;

    // The close handle: no further attempt; the socket ends at its next event.
    void close();
    [[nodiscard]] bool isClosed() const { return m_closed; }

    // ws://host:port/ws?auth_code=... from a remote data address.
    [[nodiscard]] static QUrl addressFor(const QString &dataAddress, const QString &authCode);

private:
    void attempt();
    void onText(const QString &text);
    void fail();
    void endSocket();

    QUrl m_url;
    Handlers m_handlers;
    Timing m_timing;
    bool m_closed = false;
    bool m_errorReported = false;
    QPointer<QWebSocket> m_socket;
    QTimer m_keepAlive;
    QTimer m_dead;
    QTimer m_retry;
};

} // namespace plenk
