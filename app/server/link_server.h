#pragma once

#include "server/authorisation.h"
#include "server/link_sessions.h"
#include "server/server_context.h"
#include "server/websocket_connection.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace plenk {

class HttpServer;
class LinkDevices;
class RequestDispatcher;

// The cross-device server of this process: the listener, the live-channel sockets, the time
// of the last API activity and the stream of server failures. One instance, registered at
// start; the ServerPanel starts and stops it.
class LinkServer final : public QObject, public ServerContext {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LinkServer)

public:
    static constexpr int kDefaultPort = 7788;

    using Options = ServerOptions;

    explicit LinkServer(Options options, QObject *parent = nullptr);
    ~LinkServer() override;

    // Binds the dual-stack listener. Never fails to its caller: a failure (port out of range
    // or in use) goes to errorEvent and the server stays stopped.
    QCoro::Task<> start(int port = kDefaultPort, QString password = {});
    // Closes every live-channel socket, then the listener with its open connections.
    QCoro::Task<> stop();
    // The same at once, without waiting for clients to answer the closing handshake (a
    // restart that moves the data address).
    void stopNow();

    [[nodiscard]] bool isRunning() const;
    // The port actually bound (differs from port() when port() is 0).
    [[nodiscard]] quint16 boundPort() const;
    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] const QString &password() const override { return m_password; }
    [[nodiscard]] const QString &authCode() const override { return m_authCode; }

    [[nodiscard]] static QByteArray poweredBy() { return serverPoweredBy(); }

    [[nodiscard]] QDateTime now() const override { return m_clock(); }
    // The clock of the idle measure (tests move it forward).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    [[nodiscard]] const QDateTime &lastActivity() const { return m_lastActivity; }
    void touch() override { m_lastActivity = now(); }

    // Every live-channel connection accepted; ended ones read as null.
    [[nodiscard]] const QList<QPointer<WebSocketConnection>> &sockets() const { return m_sockets; }
    void addSocket(WebSocketConnection *socket) override;

    // Adds a failure of the server's own work to errorEvent and the console.
    void reportError(const QString &error) override;

    [[nodiscard]] AuthThrottle &authThrottle() override { return m_throttle; }
    [[nodiscard]] LinkSessions &linkSessions() override { return m_sessions; }
    [[nodiscard]] LinkDevices &linkDevices() override { return *m_devices; }
    [[nodiscard]] const QString &nodeId() const override { return m_nodeId; }
    [[nodiscard]] bool secureOnly() const override { return m_secureOnly; }
    void setSecureOnly(bool secureOnly) { m_secureOnly = secureOnly; }
    // Removes a device and ends its sessions.
    bool removeDevice(const QString &id);
    [[nodiscard]] const Options &options() const override { return m_options; }

signals:
    // The stream of server failures; listeners connect queued.
    void errorEvent(const QString &error);
    // The server-wide budget of wrong codes is spent: new logins are held back until `until`.
    void loginsPaused(const QDateTime &until);

private:
    // The end both ways of stopping share: no listener, no session of the link.
    void closeListener();
    Options m_options;
    std::function<QDateTime()> m_clock;
    int m_port = kDefaultPort;
    QString m_password;
    QString m_authCode;
    QDateTime m_lastActivity;
    AuthThrottle m_throttle;
    LinkSessions m_sessions;
    LinkDevices *m_devices = nullptr;
    QString m_nodeId;
    bool m_secureOnly = false;
    std::unique_ptr<RequestDispatcher> m_dispatcher;
    std::unique_ptr<HttpServer> m_listener;
    QList<QPointer<WebSocketConnection>> m_sockets;
};

} // namespace plenk
