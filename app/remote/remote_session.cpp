/*
 * Prepares a typed address, keeps the history of opened addresses, checks a server through /info
 * and performs the login. The list helpers only edit copies, and nothing is stored until
 * writeHistory is called. State lives in the shared services: preferences, the remote client and
 * the credentials. checkRemote turns a failed request into a result, while attemptLogin and login
 * let the exception reach whoever awaits them.
 */
#include "remote/remote_session.h"

#include "core/app_info.h"
#include "core/preference_store.h"
#include "core/process_context.h"
#include "core/service_registry.h"
#include "core/text_resources.h"
#include "remote/remote_client.h"
#include "remote/remote_credentials.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QUrl>

namespace plenk::remote_session {

namespace {
const QString kHistory = QStringLiteral("history");
constexpr int kHistorySize = 5;
} // namespace

QString normalizeAddress(const QString &typed) {
    QString address = typed.startsWith(QLatin1String("http://")) ? typed : QStringLiteral("http://") + typed;
    if (address.endsWith(QLatin1Char('/')))
        address.chop(1);
    return address;
}

QStringList readHistory() {
    const QString text = service<PreferenceStore>().readPreference(kHistory, QStringLiteral("[]")).toString();
    QStringList addresses;
    // Text that is not a JSON array parses to an empty one, so a damaged preference reads as an
    // empty history instead of failing.
    for (const QJsonValue &value : QJsonDocument::fromJson(text.toUtf8()).array()) {
        if (value.isString())
            addresses << value.toString();
    }
    return addresses;
}

void writeHistory(const QStringList &addresses) {
    // The limit is applied here and not in withOpened: after opening a sixth address the list in
    // memory has six entries, and the last, oldest one is left out of the stored text.
    const QJsonArray array = QJsonArray::fromStringList(addresses.mid(0, kHistorySize));
    const QString text = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    service<PreferenceStore>().writePreference(kHistory, text);
}

QStringList withOpened(QStringList history, const QString &address) {
    history.prepend(address);
    return history;
}

QStringList withoutEntry(QStringList history, const QString &address) {
    history.removeOne(address);
    return history;
}

CheckResult compareInfo(const QString &answer, const QString &local) {
    // Only the first two space-separated parts count, and further parts are ignored. An answer
    // with fewer than two, such as an empty one, is reported as Unreachable because it does not
    // look like an /info reply.
    const QStringList theirs = answer.split(QLatin1Char(' '));
    const QStringList ours = local.split(QLatin1Char(' '));
    if (theirs.size() < 2 || ours.size() < 2)
        return CheckResult::Unreachable;
    if (theirs[0] != ours[0])
        return CheckResult::AppMismatch;
    // Only the text before the first dot must agree: "1.0" and "1.7" both give "1" and are
    // compatible, while "2.0" is a mismatch.
    if (theirs[1].section(QLatin1Char('.'), 0, 0) != ours[1].section(QLatin1Char('.'), 0, 0))
        return CheckResult::VersionMismatch;
    return CheckResult::Compatible;
}

QString checkMessage(CheckResult result) {
    switch (result) {
    case CheckResult::Compatible:
        return {};
    case CheckResult::InvalidAddress:
        return TextResources::tr(QStringLiteral("不是有效的远程连接地址"));
    case CheckResult::Unreachable:
        return TextResources::tr(QStringLiteral("服务不可达，请确认服务已开启"));
    case CheckResult::AppMismatch:
        return TextResources::tr(QStringLiteral("应用不匹配"));
    case CheckResult::VersionMismatch:
        return TextResources::tr(QStringLiteral("版本不匹配"));
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
    // warn when a new result has no message.
    return {};
}

bool checkMessageAtTop(CheckResult result) { return result == CheckResult::Unreachable; }

// Expects an address with its scheme, as normalizeAddress produces: a bare "host" is a relative
// URL and gives InvalidAddress without any request. The parameter is taken by value so that the
// coroutine keeps its own copy while suspended.
QCoro::Task<CheckResult> checkRemote(QString address) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.hasFragment())
        co_return CheckResult::InvalidAddress;
    QString answer;
    try {
        answer = co_await service<RemoteClient>().requestText(QStringLiteral("/info"), nullptr, address);
    } catch (const std::exception &e) {
        qCDebug(lcRemote) << "info of" << address << "failed:" << e.what();
        co_return CheckResult::Unreachable;
    }
    const AppInfo &info = service<AppInfo>();
    co_return compareInfo(answer, info.name() + QLatin1Char(' ') + info.version());
}

QCoro::Task<LoginAnswer> attemptLogin(QString password) {
    const QString code = RemoteCredentials::codeForPassword(password);
    // A server that offers the secure link gets no code: the handshake proves the password.
    using Link = RemoteClient::LinkLogin;
    const RemoteClient::LinkLoginAnswer link =
        co_await service<RemoteClient>().loginOverLink(QString(), code, QSysInfo::machineHostName());
    // NotOffered is the only listed outcome that goes on to /auth. The others return here, so
    // after a wrong password, a hold or a refused downgrade the code is not sent by the request
    // below.
    switch (link.outcome) {
    case Link::Accepted:
        co_return LoginAnswer{LoginOutcome::Accepted, {}};
    case Link::WrongPassword:
        co_return LoginAnswer{LoginOutcome::WrongPassword, {}};
    case Link::HeldBack:
        co_return LoginAnswer{LoginOutcome::HeldBack, link.retryAfter};
    case Link::DowngradeRefused:
        co_return LoginAnswer{LoginOutcome::DowngradeRefused, {}};
    case Link::NotOffered:
        break;
    }
    const ResultEnvelope envelope =
        co_await service<RemoteClient>().requestEnvelope(QStringLiteral("/auth"), code.toStdString());
    // The type is tested before the value is read, so null or text in data counts as a refusal.
    // The code is stored only after the server accepted it, which keeps a mistyped password from
    // replacing a working code.
    if (envelope.data.is_boolean() && envelope.data.get<bool>()) {
        service<RemoteCredentials>().setAuthCode(code);
        co_return LoginAnswer{LoginOutcome::Accepted, {}};
    }
    // A hold is recognised by its message alone; a refusal with any other message counts as a
    // wrong password.
    if (envelope.message != QLatin1String(kHeldBackMessage))
        co_return LoginAnswer{LoginOutcome::WrongPassword, {}};
    co_return LoginAnswer{LoginOutcome::HeldBack, envelope.retryAfter};
}

QCoro::Task<std::optional<LoginAnswer>> openStoredSession(QString address) {
    RemoteClient &client = service<RemoteClient>();
    // Both conditions are needed: the address must use the link and a device key must be stored
    // for it. Otherwise no session is attempted.
    if (!client.usesLink(address) || !service<RemoteCredentials>().linkDevice(address))
        co_return std::nullopt;
    // Handlers are tried in order, so the one for LinkHeldBack has to stay ahead of the general
    // one, which only logs and would lose the waiting time.
    try {
        co_await client.openLinkSession(address);
    } catch (const LinkHeldBack &heldBack) {
        co_return LoginAnswer{LoginOutcome::HeldBack, heldBack.retryAfter()};
    } catch (const std::exception &error) {
        qCDebug(lcRemote) << "session at" << address << "not opened:" << error.what();
    }
    co_return std::nullopt;
}

QString downgradeNotice() { return TextResources::tr(QStringLiteral("此地址曾使用安全连接，现在未提供，已拒绝发送密码")); }

QString heldBackNotice(std::optional<qint64> retryAfter) {
    if (!retryAfter)
        return TextResources::tr(QStringLiteral("尝试次数过多，请稍后再试"));
    // Adding 59 before the integer division rounds up: 60 seconds give 119 / 60 = 1 minute, 61
    // give 120 / 60 = 2.
    return TextResources::tr(QStringLiteral("尝试次数过多，请在%1分钟后再试")).arg((*retryAfter + 59) / 60);
}

QCoro::Task<bool> login(QString password) {
    // The reason for a refusal is dropped here; a caller that must tell a hold from a wrong
    // password needs attemptLogin.
    const LoginAnswer answer = co_await attemptLogin(std::move(password));
    co_return answer.outcome == LoginOutcome::Accepted;
}

} // namespace plenk::remote_session
