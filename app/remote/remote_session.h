#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace plenk {

// Getting onto another instance's data: the typed address, the recently opened addresses, the
// /info compatibility check and the login (the switch itself is RemoteSessionActions').
namespace remote_session {

// "http://" in front unless the text starts with it (exact case); one trailing "/" removed.
[[nodiscard]] QString normalizeAddress(const QString &typed);

// The recently opened addresses, most recent first (preference "history": a JSON text of an
// array, inside the preference's one-member object).
[[nodiscard]] QStringList readHistory();
// Writes the first 5 entries; not awaited by anybody.
void writeHistory(const QStringList &addresses);
// The list after opening `address`: it goes in front (duplicates are kept).
[[nodiscard]] QStringList withOpened(QStringList history, const QString &address);
// The list without the first entry equal to `address`.
[[nodiscard]] QStringList withoutEntry(QStringList history, const QString &address);

enum class CheckResult { Compatible, InvalidAddress, Unreachable, AppMismatch, VersionMismatch };
// Compares an /info answer ("plenk 1.0") with this application's "name version".
[[nodiscard]] CheckResult compareInfo(const QString &answer, const QString &local);
// The toast text of a failed check ("" when compatible) and whether it shows at the top.
[[nodiscard]] QString checkMessage(CheckResult result);
[[nodiscard]] bool checkMessageAtTop(CheckResult result);
// Asks the address's /info; never throws.
QCoro::Task<CheckResult> checkRemote(QString address);

enum class LoginOutcome { Accepted, WrongPassword, HeldBack, DowngradeRefused };
struct LoginAnswer {
    LoginOutcome outcome = LoginOutcome::WrongPassword;
    // HeldBack: the seconds until the server hears this address again, when it says.
    std::optional<qint64> retryAfter;
};
// At an address that offers the secure link: the password handshake and this device's
// registration (RemoteClient::loginOverLink). Elsewhere sends MD5(password) to /auth; on data
// true the code becomes the stored authorisation code; an address that once opened a secure
// session gets no code (DowngradeRefused). HeldBack: the server refused without judging, after
// too many wrong codes from this address. Throws when the request fails.
QCoro::Task<LoginAnswer> attemptLogin(QString password);
// At an address this device holds a key for: its session opened now. HeldBack (with the
// seconds to wait, when the server says) when the server holds this address back after too
// many wrong codes; nothing otherwise: opened, no key, or a failure that the session meets
// again and reports in its own way (a refused key leads to the login).
QCoro::Task<std::optional<LoginAnswer>> openStoredSession(QString address);
// The notice of a refused downgrade.
[[nodiscard]] QString downgradeNotice();
// The notice of a held-back login: the minutes left, rounded up, when the server gave them.
[[nodiscard]] QString heldBackNotice(std::optional<qint64> retryAfter);
// attemptLogin, accepted or not.
QCoro::Task<bool> login(QString password);

} // namespace remote_session
} // namespace plenk
