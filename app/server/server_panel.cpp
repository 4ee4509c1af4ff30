/*
 * Drives one server run from opening the panel to stopping it, and emits changed() as the shown
 * state moves. open marks the run as started, collects the addresses, starts the server, tries the
 * domain binding and then arms the idle timer. stopServer, called directly or by checkIdle, takes
 * the same state back so that open can begin anew. A second timer follows the login pause and runs
 * just while there is one.
 */
#include "server/server_panel.h"

#include "core/guarded_zone.h"
#include "core/text_resources.h"
#include "server/access_addresses.h"
#include "server/ddns_binder.h"
#include "server/link_server.h"

namespace plenk {

ServerPanel::ServerPanel(LinkServer &server, DdnsBinder *binder, QObject *parent)
    : QObject(parent)
    , m_server(server)
    , m_binder(binder) {
    m_addresses = []() -> QCoro::Task<QList<InterfaceAddresses>> { co_return listInterfaceAddresses(); };
    m_idleTimer.setInterval(kIdleCheckInterval);
    // A timer cannot await a coroutine, so the check is started detached.
    connect(&m_idleTimer, &QTimer::timeout, this, [this] { runDetached(checkIdle()); });
    m_pauseTimer.setInterval(kPauseRefreshInterval);
    connect(&m_pauseTimer, &QTimer::timeout, this, &ServerPanel::refreshLoginPause);
    connect(&m_server, &LinkServer::loginsPaused, this, &ServerPanel::refreshLoginPause);
}

void ServerPanel::refreshLoginPause() {
    const qint64 left = m_server.isRunning() ? m_server.authThrottle().pauseLeft().count() : 0;
    // Rounds up, so 1 ms left shows as 1 minute, 60,000 ms as 1 and 60,001 ms as 2; 0 is shown
    // only when no pause is left.
    const int minutes = int((left + 59'999) / 60'000);
    if (minutes > 0)
        m_pauseTimer.start();
    else
        m_pauseTimer.stop();
    // The timer fires several times a minute; listeners hear of it only when the number shown
    // changes.
    if (minutes == m_loginPauseMinutes)
        return;
    m_loginPauseMinutes = minutes;
    emit changed();
}

ServerPanel::~ServerPanel() {
    disconnect(m_errorWatch);
}

QCoro::Task<> ServerPanel::open(ServerConfig config) {
    // m_started is set before the first co_await below, so a second call during the start ends
    // here too. It only shows the panel again; the config it brings is ignored until the server
    // has been stopped.
    if (m_started) {
        if (m_hidden) {
            m_hidden = false;
            emit changed();
        }
        co_return;
    }
    m_hidden = false;
    m_started = true;
    m_starting = true;
    emit changed();
    // The failure mark is set once and stays until stopServer clears it, so repeated errors emit
    // changed() once. The queued connection runs the lambda from the event loop, not inside the
    // server code that emits.
    m_errorWatch = connect(
        &m_server, &LinkServer::errorEvent, this,
        [this] {
            if (!m_failed) {
                m_failed = true;
                emit changed();
            }
        },
        Qt::QueuedConnection);
    m_config = std::move(config);

    // The addresses come before the bind, so they do not depend on its outcome.
    const QList<InterfaceAddresses> interfaces = co_await m_addresses();
    const QStringList shown = selectShownAddresses(interfaces);
    // With no network address the panel says so and still offers a browser on this machine.
    m_noNetworkAddress = shown.isEmpty();
    m_accessUrls = m_noNetworkAddress ? QStringList{localAccessUrl(m_config.port)}
                                      : plenk::accessUrls(shown, m_config.port);
    // Emitted before the start is awaited, so the addresses are on show while the server is still
    // starting.
    emit changed();

    // Set before start, so the server has the restriction before it takes its first request.
    m_server.setSecureOnly(m_config.secureOnly);
    co_await m_server.start(m_config.port, m_config.password);

    if (m_config.bindsDomain() && m_binder) {
        try {
            co_await m_binder->bind(m_config.ddnsAccessKey, m_config.ddnsAccessSecret, m_config.ddnsDomain,
                                    m_config.ddnsProvider, selectAccessAddresses(interfaces));
            // Reached only when bind did not throw, so a domain that failed to bind is never
            // listed. It goes in front of the numeric addresses; on failure those stay as they are
            // and the server keeps running.
            m_accessUrls.prepend(QStringLiteral("http://") + m_config.ddnsDomain + QLatin1Char(':') +
                                 QString::number(m_config.port));
        } catch (const std::exception &error) {
            qCWarning(lcServer) << "domain binding failed:" << error.what();
            emit toastRequested(TextResources::tr(QStringLiteral("域名绑定失败")));
        }
    }

    // The idle check begins only after the start and the binding are through, so the time they
    // take cannot trigger it.
    m_idleTimer.start();
    m_hidden = false;
    m_starting = false;
    m_started = true;
    emit changed();
}

void ServerPanel::runInBackground() {
    if (m_hidden) return;
    m_hidden = true;
    emit changed();
}

// Resets what open set up, the login pause included. Clearing m_started is what lets the next open
// start the server again instead of merely showing the panel.
QCoro::Task<> ServerPanel::stopServer() {
    co_await m_server.stop();
    m_idleTimer.stop();
    disconnect(m_errorWatch);
    m_hidden = true;
    m_starting = false;
    m_started = false;
    m_failed = false;
    m_noNetworkAddress = false;
    m_accessUrls.clear();
    m_loginPauseMinutes = 0;
    m_pauseTimer.stop();
    emit changed();
}

QCoro::Task<> ServerPanel::checkIdle() {
    if (!m_server.isRunning() || m_config.autoCloseMinutes == 0) co_return;
    // Whole minutes, rounded down: with a limit of 15, an idle time of 15 min 59 s counts as 15
    // and the server goes on; from 16 min it is stopped at the next check.
    const qint64 idleMinutes = m_server.lastActivity().msecsTo(m_server.now()) / 60'000;
    if (idleMinutes > m_config.autoCloseMinutes) co_await stopServer();
}

} // namespace plenk
