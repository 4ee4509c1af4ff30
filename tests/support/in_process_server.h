#pragma once

// The app's server (a real LinkServer) in the test's own process, on a store of its own and a
// loopback port the system picks. The options can be changed between construction and the
// first start(): a clock, a web root, limits, a node id. The server runs on the test's thread,
// so every wait goes through the event loop.

#include "core/app_config.h"
#include "domain/data_service.h"
#include "server/link_server.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <memory>

namespace plenk::testing {

class InProcessServer {
public:
    // dataDirectory: where the store and the uploads live (empty: a temporary folder of its
    // own); config: the installation's settings the store and the wire cipher use.
    explicit InProcessServer(const QString &dataDirectory = {}, const AppConfig &config = {})
        : m_dataDirectory(dataDirectory.isEmpty() ? ownDirectory() : dataDirectory),
          m_ownData(std::make_unique<DataService>(m_dataDirectory, config)), m_data(m_ownData.get()) {
        setUp(config);
    }
    // Serves a store that is already there (this process's own data, say).
    InProcessServer(DataService &data, const QString &dataDirectory, const AppConfig &config)
        : m_dataDirectory(dataDirectory), m_data(&data) {
        setUp(config);
    }
    // The store's jobs in flight end before the server goes: the requests waiting on them
    // finish while their server still exists.
    ~InProcessServer() {
        if (m_server && m_server->isRunning())
            QCoro::waitFor(m_server->stop());
        if (m_ownData)
            QCoro::waitFor(m_ownData->closeConnections());
        m_server.reset();
    }
    InProcessServer(const InProcessServer &) = delete;
    InProcessServer &operator=(const InProcessServer &) = delete;

    // What the server is made with at the first start().
    [[nodiscard]] LinkServer::Options &options() { return m_options; }

    // Starts behind the password (empty: none) and answers whether it runs. The first start
    // takes a port the system picks; a start after stop() takes the same port again.
    bool start(const QString &password = {}) {
        QCoro::waitFor(server().start(m_port, password));
        if (m_server->isRunning())
            m_port = m_server->boundPort();
        return m_server->isRunning();
    }
    void stop() {
        if (m_server)
            QCoro::waitFor(m_server->stop());
    }

    // The server, made from the options on first use.
    [[nodiscard]] LinkServer &server() {
        if (!m_server)
            m_server = std::make_unique<LinkServer>(m_options);
        return *m_server;
    }
    [[nodiscard]] DataService &data() { return *m_data; }
    [[nodiscard]] const QString &dataDirectory() const { return m_dataDirectory; }
    [[nodiscard]] quint16 port() const { return m_server && m_server->isRunning() ? m_server->boundPort() : m_port; }
    // http://127.0.0.1:<port> followed by `path`.
    [[nodiscard]] QString url(const QString &path = {}) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
    }

private:
    void setUp(const AppConfig &config) {
        m_options.data = m_data;
        m_options.dataDirectory = m_dataDirectory;
        m_options.cipherIvText = config.cipherIvText();
    }
    QString ownDirectory() {
        m_ownDirectory = std::make_unique<QTemporaryDir>();
        return m_ownDirectory->path();
    }

    std::unique_ptr<QTemporaryDir> m_ownDirectory;
    QString m_dataDirectory;
    std::unique_ptr<DataService> m_ownData;
    DataService *m_data = nullptr;
    LinkServer::Options m_options;
    std::unique_ptr<LinkServer> m_server;
    quint16 m_port = 0;
};

} // namespace plenk::testing
