#pragma once

#include "protocol/link_crypto.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <bitset>
#include <functional>
#include <optional>

namespace plenk {

// The secure link's handshakes waiting for their confirmation and its open sessions
// (docs/protocol.md, "Handshake" and "Sessions"), with each session's window of client
// counters. Pure bookkeeping on the event thread: the clock is injected.
class LinkSessions {
public:
    using Clock = std::function<QDateTime()>;

    static constexpr int kMaxHandshakes = 256;
    static constexpr qint64 kHandshakeSeconds = 60;
    static constexpr int kMaxSessions = 1024;
    static constexpr qint64 kIdleSeconds = 12 * 3600;
    // Counters accepted below the highest seen, each once.
    static constexpr quint64 kCounterWindow = 1024;

    struct Handshake {
        QByteArray sid;
        QString device; // empty: opened with the password
        link::SessionKeys keys;
        QDateTime started;
    };
    struct Session {
        link::SessionKeys keys;
        QString device;
        QDateTime lastUse;
        quint64 highest = 0;
        // Bit i: counter highest - i has been seen.
        std::bitset<kCounterWindow + 1> seen;
    };

    explicit LinkSessions(Clock clock) : m_clock(std::move(clock)) {}

    // Keeps an unconfirmed handshake under a fresh session id, which it returns.
    QString addHandshake(Handshake handshake);
    // Takes the handshake out (one guess per handshake); nothing when unknown or expired.
    std::optional<Handshake> takeHandshake(const QString &id);
    // Opens the session of a confirmed handshake under the same id.
    void open(const QString &id, Handshake handshake);

    // The session, its use stamped; null when unknown or idle too long.
    Session *find(const QString &id);
    [[nodiscard]] bool contains(const QString &id) const;
    // Takes counter n of the session once: false when seen already or below the window.
    static bool takeCounter(Session &session, quint64 n);

    // A password change ends every session and handshake; a removed device its own.
    void clear();
    void endDevice(const QString &device);
    [[nodiscard]] int sessionCount() const { return int(m_sessions.size()); }

private:
    void dropExpired();

    Clock m_clock;
    QHash<QString, Handshake> m_handshakes;
    QHash<QString, Session> m_sessions;
};

// A fresh identifier of 22 characters: 16 random bytes, Base64url.
[[nodiscard]] QString newLinkId();

} // namespace plenk
