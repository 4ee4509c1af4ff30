#pragma once

// Another instance on loopback: a data directory and store of its own, served by a real
// LinkServer with a password, and this process's stored code set to that password's code. The
// registered services of this process (LocalEnvironment or the like) must exist already.

#include "core/app_config.h"
#include "core/service_registry.h"
#include "domain/data_service.h"
#include "protocol/json.h"
#include "remote/remote_credentials.h"
#include "server/link_server.h"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace plenk::testing {

class OtherInstance {
public:
    explicit OtherInstance(QString password = QStringLiteral("secret"))
        : m_password(std::move(password)), m_data(m_dir.path(), service<AppConfig>()),
          m_server(options(m_data, m_dir.path())) {
        start();
        m_port = m_server.boundPort();
        service<RemoteCredentials>().setAuthCode(RemoteCredentials::codeForPassword(m_password));
    }
    ~OtherInstance() {
        if (m_server.isRunning())
            QCoro::waitFor(m_server.stop());
        QCoro::waitFor(m_data.closeConnections());
    }
    OtherInstance(const OtherInstance &) = delete;
    OtherInstance &operator=(const OtherInstance &) = delete;

    [[nodiscard]] QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    [[nodiscard]] DataService &data() { return m_data; }
    [[nodiscard]] QString dataDirectory() const { return m_dir.path(); }
    [[nodiscard]] LinkServer &server() { return m_server; }
    // Starts again on the same port after stop().
    void start() { QCoro::waitFor(m_server.start(m_port, m_password)); }
    void stop() { QCoro::waitFor(m_server.stop()); }

    // The stored records of a type on this instance.
    [[nodiscard]] Json records(const QString &type = QStringLiteral("plenk")) {
        return QCoro::waitFor(m_data.execute(DbAction::Load, type, QStringLiteral("test"), nullptr)).data;
    }
    [[nodiscard]] QStringList titles() {
        QStringList result;
        for (const Json &map : records())
            result << toQString(map["title"]);
        return result;
    }

private:
    static LinkServer::Options options(DataService &data, const QString &directory) {
        LinkServer::Options server;
        server.data = &data;
        server.dataDirectory = directory;
        server.cipherIvText = service<AppConfig>().cipherIvText();
        return server;
    }

    QTemporaryDir m_dir;
    QString m_password;
    quint16 m_port = 0;
    DataService m_data;
    LinkServer m_server;
};

} // namespace plenk::testing
