#pragma once

#include "server/http/http_limits.h"
#include "server/server_identity.h"
#include "server/websocket_connection.h"

#include <QByteArray>
#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

#include <functional>

namespace plenk {

class AuthThrottle;
class DataService;
class LinkDevices;
class LinkSessions;

// How a server is set up when it is made.
struct ServerOptions {
    // Executes the API's record actions and publishes the commits of the live channel.
    DataService *data = nullptr;
    // Where "plenk.db" and the uploads live.
    QString dataDirectory;
    // The installation's cipher vector text (the wire cipher's vector).
    QString cipherIvText;
    // Resource root of the browser client's files: ":/" or a directory (tests).
    QString webRoot = QStringLiteral(":/");
    HttpLimits limits;
    // Message size, queue cap and keep-alive of the live channel's connections.
    WebSocketLimits liveLimits;
    // The time source of the activity stamp and the authorisation throttle.
    std::function<QDateTime()> clock;
    // Refuse the code on every route: only the secure link opens the data.
    bool secureOnly = false;
    // The identity the secure link's handshake binds (this process's node id when empty).
    QString nodeId;
};

// What the routes and the live channel use of the server that runs them: its settings, the
// password's code, the throttle and the secure link's state, the activity stamp and the
// stream of failures. The LinkServer provides it; the code it owns (the dispatcher and what
// hangs below it) reaches the server through this and nothing else, so none of it depends on
// the class that owns it.
class ServerContext {
public:
    virtual ~ServerContext() = default;

    [[nodiscard]] virtual const ServerOptions &options() const = 0;
    [[nodiscard]] virtual const QString &password() const = 0;
    // The MD5 code of the current password.
    [[nodiscard]] virtual const QString &authCode() const = 0;
    // Only the secure link opens the data: every code is refused.
    [[nodiscard]] virtual bool secureOnly() const = 0;
    [[nodiscard]] virtual const QString &nodeId() const = 0;
    [[nodiscard]] virtual QDateTime now() const = 0;

    [[nodiscard]] virtual AuthThrottle &authThrottle() = 0;
    [[nodiscard]] virtual LinkSessions &linkSessions() = 0;
    [[nodiscard]] virtual LinkDevices &linkDevices() = 0;

    // An API request passed the activity step.
    virtual void touch() = 0;
    // A live-channel connection was accepted.
    virtual void addSocket(WebSocketConnection *socket) = 0;
    // A failure of the server's own work, for the console and the server's listeners.
    virtual void reportError(const QString &error) = 0;
};

} // namespace plenk
