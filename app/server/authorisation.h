#pragma once

#include "server/http/http_request.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <optional>

namespace plenk {

class ServerContext;

// The authorisation code of a password: its MD5 in 32 lower-case hexadecimal digits.
[[nodiscard]] QString authCodeOf(const QString &password);

// The code a request presents: the header "auth_code" for POST, the query parameter
// "auth_code" for GET, nothing for any other method.
[[nodiscard]] std::optional<QString> presentedCode(const HttpRequest &request);

// Compares in time that depends on the lengths only, so that an answer's timing tells
// nothing about how much of a guessed code was right.
[[nodiscard]] bool sameCode(const QString &presented, const QString &expected);

// Whether the request's code is right, for a server with this password (an empty one opens
// all). Pure: it neither counts nor waits; a request is only served after checkRequestCode.
[[nodiscard]] bool isAuthorised(const HttpRequest &request, const QString &password, const QString &authCode);

// The address as one text per peer: an IPv4 peer reaching the dual-stack listener appears
// as "::ffff:a.b.c.d" and is written "a.b.c.d".
[[nodiscard]] QString peerKey(const QHostAddress &address);

// What the throttle counts as one sender: an IPv4 address, or the /64 prefix of an IPv6
// address (one subscriber holds a whole /64), written "2001:db8:1:2::/64".
[[nodiscard]] QString throttleKey(const QHostAddress &address);

// Makes guessing the code hopeless from one sender and slow from any number of them (see
// docs/protocol.md, "Guessing the code"): a sender's first wrong codes are answered at once,
// the next ones later, and after kBanAfter different wrong codes it is banned for kBanPeriod.
// While a sender is held back (banned, or an earlier refusal not yet answered) even the right
// code is refused, so parallel guesses gain nothing. Peers see the same answers as for any
// wrong code, only later. A wrong code presented again is refused but not counted: it tells a
// guesser nothing new, and a client still holding an old code sends it with several requests
// at once. Over all senders together, kWrongCodeBudget wrong codes within kBanPeriod pause new
// logins: every sender not proven (one whose right code has passed since the password was set)
// is held back until kBanPeriod has passed.
class AuthThrottle {
public:
    using Clock = std::function<QDateTime()>;
    // Waits before a refusal is answered; a timer unless tests put their own in.
    using Wait = std::function<QCoro::Task<>(std::chrono::milliseconds)>;

    // Wrong codes answered at once; the next ones wait kFirstDelay, doubling.
    static constexpr int kFreeFailures = 2;
    static constexpr std::chrono::milliseconds kFirstDelay{1000};
    // Different wrong codes within kBanPeriod that ban the sender for kBanPeriod.
    static constexpr int kBanAfter = 5;
    static constexpr std::chrono::hours kBanPeriod{1};
    // How long a refusal waits while its sender is held back, queued behind the sender's
    // earlier refusals, and the longest any refusal waits.
    static constexpr std::chrono::milliseconds kHeldBackDelay{1000};
    static constexpr std::chrono::milliseconds kMaxDelay{10000};
    // Senders remembered at most. When full, the quietest senders that are not banned are
    // forgotten first; a banned sender is kept until its ban ends, and when every place holds
    // a ban (or a sender whose refusal still waits) a new sender is held back untracked: its
    // codes are not compared at all.
    static constexpr int kMaxSenders = 4096;
    // The server-wide budget: wrong codes counted from all senders together within kBanPeriod.
    // Per sender the throttle allows kBanAfter codes an hour, so a guesser's rate grows with the
    // senders it holds (one IPv6 /52 holds 4,096 /64s, a /48 65,536): 4,200 addresses made 811
    // guesses a second, the six-digit space in 20 minutes. The budget caps every guesser at 50
    // compared codes an hour, whatever it holds (10^6 codes: 10,000 hours on average). 50 is
    // ten people each mistyping to their ban within one hour, far beyond what the devices of
    // one household do; passing it costs new logins an hour, while devices already proven and
    // live clients already connected go on.
    static constexpr int kWrongCodeBudget = 50;
    // Senders whose right code has passed, kept (the latest) while the password stays.
    static constexpr int kMaxProvenSenders = 1024;

    struct Verdict {
        bool pass = false;
        // How long to wait before answering a refusal.
        std::chrono::milliseconds delay{0};
    };

    explicit AuthThrottle(Clock clock = {});

    // The one judgement of a code presented by `sender` (a throttleKey) against `expected`.
    // A wrong code is counted here, when it arrives, not when it is answered.
    [[nodiscard]] Verdict judge(const QString &sender, const std::optional<QString> &presented,
                                const QString &expected);
    // judge(), then the wait of a refusal; true when the code passes.
    QCoro::Task<bool> admit(QString sender, std::optional<QString> presented, QString expected);

    // Whether even a right code from `sender` is refused now (for decisions taken when a
    // request's header ends, which cannot wait).
    [[nodiscard]] bool isHeldBack(const QString &sender) const;
    // How long even a right code from `sender` stays refused (its ban, a refusal still waiting,
    // the pause of new logins, or a full table until its first ban ends); zero when it is heard.
    [[nodiscard]] std::chrono::milliseconds heldBackLeft(const QString &sender) const;
    // How long new logins stay paused by the server-wide budget; zero when they are not.
    [[nodiscard]] std::chrono::milliseconds pauseLeft() const;
    [[nodiscard]] bool isProven(const QString &sender) const { return m_proven.contains(sender); }
    // The password changed: no sender has proven the new one yet.
    void forgetProven();

    void setWait(Wait wait) { m_wait = std::move(wait); }
    // Called when the server-wide budget pauses new logins, with the time they resume.
    void setPauseListener(std::function<void(const QDateTime &)> listener) { m_onPause = std::move(listener); }
    // Tests of one sender's arithmetic lift the budget (0: none).
    void setWrongCodeBudget(int budget) { m_budget = budget; }
    [[nodiscard]] int senderCount() const { return int(m_entries.size()); }

private:
    struct Entry {
        int failures = 0;
        // Fingerprints of the wrong codes counted (at most kBanAfter).
        QList<QByteArray> codes;
        QDateTime lastFailure;
        QDateTime bannedUntil;
        QDateTime nextAnswer;
        // Its place in m_ages, or in m_bans once banned.
        std::list<QString>::iterator age;
        bool inBans = false;
    };
    [[nodiscard]] bool heldBack(const Entry &entry, const QDateTime &now) const;
    [[nodiscard]] bool forgotten(const Entry &entry, const QDateTime &now) const;
    [[nodiscard]] bool paused(const QDateTime &now) const;
    // Whether a new sender finds a place: a free one, or one that may be forgotten.
    [[nodiscard]] bool hasRoom(const QDateTime &now) const;
    void forget(QHash<QString, Entry>::iterator it);
    Entry &entryFor(const QString &sender, const QDateTime &now);
    void ban(Entry &entry, const QString &sender, const QDateTime &now);
    void countWrongCode(const QDateTime &now);
    void prove(const QString &sender);
    Verdict refuse(Entry &entry, const QDateTime &now, std::chrono::milliseconds step);
    [[nodiscard]] QByteArray fingerprint(const QString &code) const;

    Clock m_clock;
    Wait m_wait;
    std::function<void(const QDateTime &)> m_onPause;
    QByteArray m_salt;
    QHash<QString, Entry> m_entries;
    // Senders not banned, from the longest quiet (front) to the latest wrong code (back).
    std::list<QString> m_ages;
    // Banned senders, from the earliest ban (front) to the latest.
    std::list<QString> m_bans;
    // When the latest wrong codes of all senders were counted (at most the budget of them).
    std::deque<QDateTime> m_wrongCodes;
    int m_budget = kWrongCodeBudget;
    QDateTime m_pausedUntil;
    // Senders proven, oldest first.
    QHash<QString, std::list<QString>::iterator> m_proven;
    std::list<QString> m_provenOrder;
};

// The one check of the code a request presents, for every place that takes one (downloads,
// the live channel's upgrade, the API and file routes): a request inside a session of the
// secure link passes; a server that allows only the secure link refuses every code, without
// counting it; an open server (empty password) passes everything; otherwise the request's sender is judged by the server's throttle and a
// refusal waits as long as the throttle asks. True when the request may be served.
QCoro::Task<bool> checkRequestCode(ServerContext &server, const HttpRequest &request);

} // namespace plenk
