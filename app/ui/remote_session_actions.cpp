#include "ui/remote_session_actions.h"

#include "core/guarded_zone.h"
#include "ui/navigation_service.h"
#include "core/process_context.h"
#include "core/restart_scope.h"
#include "core/service_registry.h"
#include "core/text_resources.h"
#include "remote/remote_session.h"
#include "ui/dialog_service.h"

#include <QLoggingCategory>

namespace plenk {

namespace {

Q_LOGGING_CATEGORY(lcSessionScreens, "plenk.ui.session")

// The restart rebuilds the interface, the caller's dialog included: it runs once the caller's
// turn is over.
void switchTo(const QString &address) { service<RestartScope>().restartSoon(address); }

// The home view in place of everything; it initialises again, now with the right code.
QCoro::Task<> openHome() {
    co_await service<NavigationService>().navigate(QStringLiteral("/"), {}, {.replaceAll = true, .root = true});
}

void toast(const QString &text, bool top) {
    service<DialogService>().showToast(text, top ? DialogService::Top : DialogService::Bottom);
}

} // namespace

RemoteSessionActions::RemoteSessionActions(QObject *parent)
    : QObject(parent) {
    if (RestartScope *scope = ServiceRegistry::instance().find<RestartScope>())
        connect(scope, &RestartScope::rebuilt, this, &RemoteSessionActions::remoteChanged);
}

bool RemoteSessionActions::remote() { return isRemote(); }

QStringList RemoteSessionActions::history() { return remote_session::readHistory(); }

QStringList RemoteSessionActions::removeFromHistory(const QStringList &history, const QString &address) {
    const QStringList remaining = remote_session::withoutEntry(history, address);
    remote_session::writeHistory(remaining);
    return remaining;
}

QCoro::QmlTask RemoteSessionActions::connectTyped(const QString &typed) {
    return connectChecked(remote_session::normalizeAddress(typed), true);
}

QCoro::QmlTask RemoteSessionActions::connectRecent(const QString &address) { return connectChecked(address, false); }

QCoro::Task<bool> RemoteSessionActions::connectChecked(QString address, bool remember) {
    const remote_session::CheckResult result = co_await remote_session::checkRemote(address);
    if (result != remote_session::CheckResult::Compatible) {
        toast(remote_session::checkMessage(result), remote_session::checkMessageAtTop(result));
        co_return false;
    }
    // With this device's key for the address its session opens now: a server that holds this
    // address back after too many wrong codes is told here, as at the login, and not after
    // the switch, where the refusal would reach nobody.
    if (const auto refused = co_await remote_session::openStoredSession(address)) {
        toast(remote_session::heldBackNotice(refused->retryAfter), true);
        co_return false;
    }
    if (remember)
        remote_session::writeHistory(remote_session::withOpened(remote_session::readHistory(), address));
    switchTo(address);
    co_return true;
}

void RemoteSessionActions::disconnect() { switchTo(ProcessContext::localAddress()); }

QCoro::QmlTask RemoteSessionActions::login(const QString &password) { return loginWith(password); }

QCoro::Task<bool> RemoteSessionActions::loginWith(QString password) {
    remote_session::LoginAnswer answer;
    try {
        answer = co_await remote_session::attemptLogin(std::move(password));
    } catch (const std::exception &error) {
        // A request that failed says nothing: the screen stays for another try.
        qCDebug(lcSessionScreens) << "login request failed:" << error.what();
        co_return false;
    }
    switch (answer.outcome) {
    case remote_session::LoginOutcome::Accepted:
        runDetached(openHome());
        co_return true;
    case remote_session::LoginOutcome::WrongPassword:
        toast(TextResources::tr(QStringLiteral("密码不正确")), true);
        break;
    case remote_session::LoginOutcome::HeldBack:
        toast(remote_session::heldBackNotice(answer.retryAfter), true);
        break;
    case remote_session::LoginOutcome::DowngradeRefused:
        toast(remote_session::downgradeNotice(), true);
        break;
    }
    co_return false;
}

RemoteSessionActions *RemoteSessionActions::create(QQmlEngine *, QJSEngine *) {
    // Owned by the engine (JavaScript ownership is the default for create()).
    return new RemoteSessionActions;
}

} // namespace plenk
