#pragma once

#include "server/http/http_request.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace plenk {

// The authorisation code of a password: its MD5 in 32 lower-case hexadecimal digits.
[[nodiscard]] QString authCodeOf(const QString &password);

// The code a request presents: the header "auth_code" for POST, the query parameter
// "auth_code" for GET, nothing for any other method.
[[nodiscard]] std::optional<QString> presentedCode(const HttpRequest &request);

// Compares in time that depends on the lengths only, so that an answer's timing tells
// nothing about how much of a guessed code was right.
[[nodiscard]] bool sameCode(const QString &presented, const QString &expected);

// Whether the request may pass, for a server with this password (an empty one opens all).
[[nodiscard]] bool isAuthorised(const HttpRequest &request, const QString &password, const QString &authCode);

// The address as one text per peer: an IPv4 peer reaching the dual-stack listener appears
// as "::ffff:a.b.c.d" and is written "a.b.c.d".
[[nodiscard]] QString peerKey(const QHostAddress &address);

// Slows down repeated wrong codes from one address: after a few free failures every further
// failure is answered later, the delay doubling up to a ceiling, and failures of parallel
// requests queue behind each other. Peers see the same answers, only later.
class AuthThrottle {
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int kFreeFailures = 3;
    static constexpr std::chrono::milliseconds kFirstDelay{250};
    static constexpr std::chrono::milliseconds kMaxDelay{8000};
    // Failures older than this are forgotten.
    static constexpr std::chrono::minutes kForgetAfter{10};
    // Addresses remembered at most; older entries go first.
    static constexpr int kMaxAddresses = 4096;

    explicit AuthThrottle(Clock clock = {});

    // Records a failure from `peer`; how long to wait before answering it.
    [[nodiscard]] std::chrono::milliseconds failure(const QString &peer);
    // A right code clears the address's record.
    void success(const QString &peer);

private:
    struct Entry {
        int failures = 0;
        QDateTime lastFailure;
        QDateTime nextAnswer;
    };
    void prune(const QDateTime &now);

    Clock m_clock;
    QHash<QString, Entry> m_entries;
};

} // namespace plenk
