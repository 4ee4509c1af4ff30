#pragma once

#include "server/access_addresses.h"
#include "server/server_config.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

namespace plenk {

class DdnsBinder;
class LinkServer;

// The controller behind the server panel: starts the LinkServer when opened, tracks what the
// panel shows (starting, ready, unavailable, hidden), publishes the access addresses and
// stops the server on request or after the idle limit.
class ServerPanel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerPanel)
    Q_PROPERTY(bool hidden READ hidden NOTIFY changed)
    Q_PROPERTY(bool starting READ starting NOTIFY changed)
    Q_PROPERTY(bool started READ started NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    Q_PROPERTY(QStringList accessUrls READ accessUrls NOTIFY changed)
    Q_PROPERTY(bool noNetworkAddress READ noNetworkAddress NOTIFY changed)
    Q_PROPERTY(int loginPauseMinutes READ loginPauseMinutes NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds kIdleCheckInterval{60'000};
    static constexpr std::chrono::milliseconds kPauseRefreshInterval{15'000};

    using AddressSource = std::function<QCoro::Task<QList<InterfaceAddresses>>()>;

    // binder may be null: then no domain is bound.
    ServerPanel(LinkServer &server, DdnsBinder *binder, QObject *parent = nullptr);
    ~ServerPanel() override;

    [[nodiscard]] bool hidden() const { return m_hidden; }
    [[nodiscard]] bool starting() const { return m_starting; }
    [[nodiscard]] bool started() const { return m_started; }
    [[nodiscard]] bool failed() const { return m_failed; }
    [[nodiscard]] const QStringList &accessUrls() const { return m_accessUrls; }
    // No address qualified: accessUrls holds only this machine's own address.
    [[nodiscard]] bool noNetworkAddress() const { return m_noNetworkAddress; }
    [[nodiscard]] const ServerConfig &config() const { return m_config; }
    // Whole minutes (rounded up) until new logins resume after the server-wide budget of wrong
    // codes was spent; 0 while they are not paused.
    [[nodiscard]] int loginPauseMinutes() const { return m_loginPauseMinutes; }
    // Reads the pause from the server again (its timer does this every kPauseRefreshInterval).
    void refreshLoginPause();

    // Starts the server with `config` unless the panel already did; shows a hidden panel again.
    QCoro::Task<> open(ServerConfig config);
    // "后台运行": hides the panel; the server, the idle check and the error watch go on.
    Q_INVOKABLE void runInBackground();
    // "关闭服务" and the idle check.
    QCoro::Task<> stopServer();
    // The check the idle timer runs: stops the server once the whole minutes since the last
    // activity exceed the limit (0 = never).
    QCoro::Task<> checkIdle();

    // The network interfaces whose addresses are offered (the machine's by default; synthetic
    // ones in tests).
    void setAddressSource(AddressSource source) { m_addresses = std::move(source); }
    void setIdleCheckInterval(std::chrono::milliseconds interval) { m_idleTimer.setInterval(interval); }
    [[nodiscard]] bool idleCheckActive() const { return m_idleTimer.isActive(); }

signals:
    void changed();
    // A short message for the top of the window ("域名绑定失败").
    void toastRequested(const QString &text);

private:
    LinkServer &m_server;
    DdnsBinder *m_binder;
    AddressSource m_addresses;
    bool m_hidden = true;
    bool m_starting = false;
    bool m_started = false;
    bool m_failed = false;
    bool m_noNetworkAddress = false;
    QStringList m_accessUrls;
    ServerConfig m_config;
    QTimer m_idleTimer;
    QMetaObject::Connection m_errorWatch;
    int m_loginPauseMinutes = 0;
    QTimer m_pauseTimer;
};

} // namespace plenk
