/*
 * Drives one WebSocket through attempts, silence checks and retries with three single-shot timers.
 * An attempt drops the old socket, then opens the fixed URL or first awaits a ticket, whose
 * sealing then covers the messages both ways. Incoming text restarts the silence check, failures
 * meet in fail(), which arms the next attempt, and a refusal ends the cycle. Closing only sets a
 * flag and stops the retry, so the handlers check that flag when later events arrive.
 */
#include "remote/live_connection.h"

#include "core/app_exception.h"
#include "core/guarded_zone.h"
#include "remote/remote_client.h"

#include <QWebSocket>

namespace plenk {

LiveConnection::LiveConnection(QUrl url, Timing timing, QObject *parent)
    : QObject(parent), m_url(std::move(url)), m_timing(timing) {
    for (QTimer *timer : {&m_keepAlive, &m_dead, &m_retry})
        timer->setSingleShot(true);
    // With the default timing, "PING" goes out after 5 seconds of silence, the attempt fails at 10
    // and the next one starts at 15.
    connect(&m_keepAlive, &QTimer::timeout, this, [this] {
        send(QStringLiteral("PING"));
        m_dead.start(m_timing.deadMs);
    });
    connect(&m_dead, &QTimer::timeout, this, &LiveConnection::fail);
    connect(&m_retry, &QTimer::timeout, this, &LiveConnection::attempt);
}

LiveConnection::LiveConnection(Opener opener, Timing timing, QObject *parent) : LiveConnection(QUrl(), timing, parent) {
    m_opener = std::move(opener);
}

void LiveConnection::start() { attempt(); }

// Text is dropped, not queued, while no socket is connected. The check comes before sealing, so no
// message number is spent on a frame that never leaves.
void LiveConnection::send(const QString &text) {
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (m_sealing)
        m_socket->sendBinaryMessage(m_sealing->seal(text.toUtf8()));
    else
        m_socket->sendTextMessage(text);
}

LiveConnection::~LiveConnection() {
    m_closed = true;
    endSocket();
}

QUrl LiveConnection::channelUrl(const QString &dataAddress, const QString &query) {
    const QUrl http(dataAddress);
    QUrl ws;
    ws.setScheme(QStringLiteral("ws"));
    ws.setHost(http.host());
    if (http.port() != -1 && http.port() != 80)
        ws.setPort(http.port());
    ws.setPath(QStringLiteral("/ws"));
    ws.setQuery(query);
    return ws;
}

QUrl LiveConnection::addressFor(const QString &dataAddress, const QString &authCode) {
    return channelUrl(dataAddress, QStringLiteral("auth_code=") + authCode); // the code is hex: nothing to encode
}

void LiveConnection::close() {
    m_closed = true;
    m_retry.stop();
}

void LiveConnection::endSocket() {
    m_keepAlive.stop();
    m_dead.stop();
    if (!m_socket)
        return;
    // The pointer is cleared and the signals are cut before abort(), whose disconnected signal
    // would otherwise reach fail() and arm a retry. Deletion is deferred because this also runs
    // inside the socket's own signal handlers.
    QWebSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void LiveConnection::attempt() {
    if (m_closed)
        return;
    m_errorReported = false;
    endSocket();
    if (m_opener) {
        // The flag is true here when onRefused() asked for a new session. attemptSealed() stores
        // it again, so a second 404 finds it set and ends the connection instead of looping.
        runDetached(attemptSealed(std::exchange(m_freshTried, false)));
        return;
    }
    openSocket(m_url);
}

QCoro::Task<> LiveConnection::attemptSealed(bool fresh) {
    const QPointer<LiveConnection> self(this);
    m_freshTried = fresh;
    std::optional<RemoteClient::LiveTicket> ticket;
    bool authError = false;
    try {
        ticket = co_await m_opener(fresh);
    } catch (const AppException &e) {
        authError = e.isAuthError();
    } catch (const std::exception &e) {
        qCDebug(lcRemote) << "live channel ticket:" << e.what();
    }
    // The object may have been destroyed during the await, so the guard is tested before any
    // member is touched.
    if (!self || m_closed)
        co_return;
    // An authentication error is final; any other exception leaves the ticket empty and takes the
    // ordinary retry.
    if (authError) {
        m_closed = true;
        emit refused();
        co_return;
    }
    if (!ticket) {
        fail();
        co_return;
    }
    // Set before the socket opens, because sending and receiving tell a sealed channel from a
    // plain one by this pointer.
    m_sealing = std::move(ticket->sealing);
    openSocket(ticket->url);
}

void LiveConnection::onRefused() {
    endSocket();
    // Over the link the server may only have forgotten the session: one more try with a new one.
    if (m_opener && !m_freshTried) {
        m_freshTried = true;
        attempt();
        return;
    }
    m_closed = true;
    emit refused();
}

void LiveConnection::openSocket(const QUrl &url) {
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    connect(socket, &QWebSocket::connected, this, [this] {
        // An opened channel proves the session good, so a later 404 may again try a new one.
        m_freshTried = false;
        m_keepAlive.start(m_timing.keepAliveMs);
        emit opened();
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        // Over the link nothing travels in the clear.
        if (m_sealing) {
            endSocket();
            fail();
            return;
        }
        onText(text);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, &LiveConnection::onBinary);
    connect(socket, &QWebSocket::disconnected, this, &LiveConnection::fail);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const auto errorSignal = &QWebSocket::errorOccurred;
#else
    const auto errorSignal = QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error);
#endif
    connect(socket, errorSignal, this, [this, socket](QAbstractSocket::SocketError error) {
        // A refused upgrade arrives as ConnectionRefusedError whose text carries the status:
        // "Unhandled http status code: 404 (...)", in the interface's language when Qt's own
        // texts are translated; the number stays.
        if (error == QAbstractSocket::ConnectionRefusedError &&
            socket->errorString().contains(QLatin1String("404"))) {
            onRefused();
            return;
        }
        qCDebug(lcRemote) << "live channel:" << socket->errorString();
        fail();
    });
    socket->open(url);
}

void LiveConnection::onBinary(const QByteArray &message) {
    if (m_closed || !m_sealing) {
        endSocket();
        return;
    }
    const std::optional<QByteArray> plain = m_sealing->open(message);
    if (!plain) {
        qCWarning(lcRemote) << "live channel: a sealed message does not open";
        // fail() leaves the socket in place until the next attempt, so it is ended here first to
        // keep further messages from being read.
        endSocket();
        fail();
        return;
    }
    onText(QString::fromUtf8(*plain));
}

void LiveConnection::onText(const QString &text) {
    if (m_closed) {
        endSocket();
        return;
    }
    // Any text counts as a sign of life, not just "PONG".
    m_dead.stop();
    m_keepAlive.start(m_timing.keepAliveMs);
    if (text == QLatin1String("PONG"))
        return;
    emit message(text);
}

// One broken connection can report both an error and a disconnect; the flag lets only the first
// through until the next attempt clears it. The retry is armed before the signal goes out, so a
// directly connected handler that calls close() still stops it.
void LiveConnection::fail() {
    if (m_closed || m_errorReported)
        return;
    m_errorReported = true;
    m_keepAlive.stop();
    m_dead.stop();
    m_retry.start(m_timing.retryMs);
    emit error(QStringLiteral("error"));
}

} // namespace plenk
