#pragma once

// Another instance on loopback: a data directory and store of its own, served by a real
// LinkServer with a password, and this process's stored code set to that password's code. The
// registered services of this process (LocalEnvironment or the like) must exist already.

#include "in_process_server.h"

#include "core/app_config.h"
#include "core/service_registry.h"
#include "domain/data_service.h"
#include "protocol/json.h"
#include "remote/remote_credentials.h"
#include "server/link_server.h"

#include <QCoro/QCoroTask>
#include <QStringList>

namespace plenk::testing {

class OtherInstance {
public:
    explicit OtherInstance(QString password = QStringLiteral("secret"))
        : m_password(std::move(password)), m_server(QString(), service<AppConfig>()) {
        start();
        service<RemoteCredentials>().setAuthCode(RemoteCredentials::codeForPassword(m_password));
    }

    [[nodiscard]] QString address() const { return m_server.url(); }
    [[nodiscard]] DataService &data() { return m_server.data(); }
    [[nodiscard]] QString dataDirectory() const { return m_server.dataDirectory(); }
    [[nodiscard]] LinkServer &server() { return m_server.server(); }
    // Starts again on the same port after stop().
    void start() { m_server.start(m_password); }
    void stop() { m_server.stop(); }

    // The stored records of a type on this instance.
    [[nodiscard]] Json records(const QString &type = QStringLiteral("plenk")) {
        return QCoro::waitFor(data().execute(DbAction::Load, type, QStringLiteral("test"), nullptr)).data;
    }
    [[nodiscard]] QStringList titles() {
        QStringList result;
        for (const Json &map : records())
            result << toQString(map["title"]);
        return result;
    }

private:
    QString m_password;
    InProcessServer m_server;
};

} // namespace plenk::testing
