#include "server/link_server.h"

#include "core/app_info.h"
#include "core/process_context.h"
#include "server/link_devices.h"
#include "server/http/http_server.h"
#include "server/request_dispatcher.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

namespace plenk {

namespace {

// How long a stop waits for live-channel clients to answer the closing handshake.
constexpr auto kCloseHandshakeWait = std::chrono::milliseconds(1000);

} // namespace

LinkServer::LinkServer(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_clock(m_options.clock)
    , m_throttle(m_options.clock)
    , m_sessions([this] { return now(); })
    , m_devices(new LinkDevices(m_options.dataDirectory, this))
    , m_nodeId(m_options.nodeId.isEmpty() ? ProcessContext::nodeId() : m_options.nodeId)
    , m_secureOnly(m_options.secureOnly) {
    // The idle measure only subtracts instants: UTC spares a time-zone lookup per request.
    if (!m_clock) m_clock = [] { return QDateTime::currentDateTimeUtc(); };
    if (m_nodeId.isEmpty()) m_nodeId = makeNodeId();
    m_lastActivity = now();
    m_authCode = authCodeOf(m_password);
    m_dispatcher = std::make_unique<RequestDispatcher>(*this);
    m_throttle.setPauseListener([this](const QDateTime &until) {
        qCWarning(lcServer).noquote() << AuthThrottle::kWrongCodeBudget
                                      << "wrong codes within an hour: new logins are paused until"
                                      << until.toLocalTime().toString(Qt::ISODate)
                                      << "(devices that logged in before go on)";
        emit loginsPaused(until);
    });
}

LinkServer::~LinkServer() {
    // Connections still answering hold the dispatcher; the process is ending, so close them now.
    if (m_listener) m_listener->close();
}

bool LinkServer::isRunning() const {
    return m_listener != nullptr;
}

quint16 LinkServer::boundPort() const {
    return m_listener ? m_listener->port() : 0;
}

QCoro::Task<> LinkServer::start(int port, QString password) {
    m_port = port;
    // Senders proven under another password have proven nothing about this one.
    if (password != m_password) {
        m_throttle.forgetProven();
        // Sessions of the secure link were opened with the old password or its devices.
        m_sessions.clear();
    }
    m_password = std::move(password);
    m_authCode = authCodeOf(m_password);
    // Devices added under another password are removed (also after a change made offline).
    m_devices->bindPassword(m_authCode);
    m_lastActivity = now();
    if (port < 0 || port > 65535) {
        reportError(QStringLiteral("SocketException: port out of range: ") + QString::number(port));
        co_return;
    }
    // Upload bodies and load answers written beside the data by a server that ended without
    // removing them (a crash).
    if (!m_options.dataDirectory.isEmpty() && !m_listener) {
        const QDir data(m_options.dataDirectory);
        const QStringList leftovers{QStringLiteral(".plenk-upload-*"), QStringLiteral(".plenk-answer-*")};
        for (const QString &name : data.entryList(leftovers, QDir::Files | QDir::Hidden))
            QFile::remove(data.filePath(name));
    }
    auto listener = std::make_unique<HttpServer>(*m_dispatcher, poweredBy(), m_options.limits);
    if (const auto error = listener->listen(quint16(port))) {
        reportError(QStringLiteral("SocketException: ") + *error + QStringLiteral(", port = ") +
                    QString::number(port));
        co_return;
    }
    m_listener = std::move(listener);
}

QCoro::Task<> LinkServer::stop() {
    // Close the live channel first: every connection starts its closing handshake, then each
    // gets what is left of one shared wait before it is cut.
    const QList<QPointer<WebSocketConnection>> sockets = m_sockets;
    for (const QPointer<WebSocketConnection> &socket : sockets)
        if (socket) socket->close(WebSocketFrameParser::kCloseGoingAway);
    QElapsedTimer waited;
    waited.start();
    for (const QPointer<WebSocketConnection> &socket : sockets) {
        const auto left = kCloseHandshakeWait - std::chrono::milliseconds(waited.elapsed());
        if (socket && !socket->hasEnded() && left.count() > 0)
            co_await qCoro(socket.data(), &WebSocketConnection::disconnected, left);
        if (socket) socket->abort();
    }
    closeListener();
}

void LinkServer::stopNow() {
    const QList<QPointer<WebSocketConnection>> sockets = m_sockets;
    for (const QPointer<WebSocketConnection> &socket : sockets)
        if (socket) socket->abort();
    closeListener();
}

void LinkServer::closeListener() {
    qCInfo(lcServer) << "Server closed";
    if (m_listener) {
        m_listener->close();
        m_listener.reset();
    }
    // The link's sessions end with the server; a device opens a new one when it is back.
    m_sessions.clear();
}

void LinkServer::addSocket(WebSocketConnection *socket) {
    // Ended connections are deleted; their entries would only ever read as null.
    m_sockets.removeIf([](const QPointer<WebSocketConnection> &entry) { return entry.isNull(); });
    m_sockets.append(socket);
}

void LinkServer::reportError(const QString &error) {
    qCWarning(lcServer).noquote() << "Error: " + error;
    emit errorEvent(error);
}

bool LinkServer::removeDevice(const QString &id) {
    m_sessions.endDevice(id);
    return m_devices->remove(id);
}

} // namespace plenk
