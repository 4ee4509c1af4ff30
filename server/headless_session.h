#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace plenk {

// What plenk-server was asked for on its command line.
struct HeadlessOptions {
    QStringList arguments;
    std::optional<int> port;
    std::optional<QString> password;
    // --set-password: store a new password (read from the terminal or standard input) and end.
    bool setPassword = false;
    // --secure-only: only the secure link opens the data for this run, whatever is stored.
    bool secureOnly = false;
    // --export FILE / --import FILE: the tasks in a common form, without serving.
    QString exportFile;
    QString importFile;
};

// Parses `plenk-server [--data-dir DIR] [--port N] [--password TEXT] [--set-password]
// [--export FILE] [--import FILE]`; PLENK_SERVER_PASSWORD
// stands in for --password. Nothing (and a message in `error`) for a malformed line.
[[nodiscard]] std::optional<HeadlessOptions> parseHeadlessOptions(const QStringList &arguments, QString &error);

// Runs the server on the data directory until stopped; yields the process's exit code: 0 after
// a stop (SIGINT, SIGTERM; also one that arrives while starting), 2 when the port cannot be
// bound, 1 when the start fails for any other reason (with the reason on stderr).
// Opens the data like the desktop app (an empty database is seeded and the seeded records are
// written), serves with the stored port and password unless overridden for this run, prints
// the access URLs (this machine's own address when no other qualifies) and "listening on
// <port>", and on stop writes the pending saves before it ends. With setPassword it stores the
// new password in the settings record, as the settings page does, and ends with 0 (1 when no
// password was given).
QCoro::Task<int> runHeadless(HeadlessOptions options);

} // namespace plenk
