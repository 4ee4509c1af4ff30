/*
 * Keeps handshakes awaiting confirmation and open sessions in two tables. A handshake is stored
 * under a new id, taken out by that id, and handed back with it to open the session. Expired
 * entries are dropped during these calls, not by a timer, and a full table gives up its oldest
 * entry.
 */
#include "server/link_sessions.h"

#include <algorithm>

namespace plenk {

QString newLinkId() { return QString::fromLatin1(link::toB64(link::randomBytes(16))); }

void LinkSessions::dropExpired() {
    const QDateTime now = m_clock();
    m_handshakes.removeIf([&](const auto &entry) { return entry.value().started.secsTo(now) >= kHandshakeSeconds; });
    m_sessions.removeIf([&](const auto &entry) { return entry.value().lastUse.secsTo(now) >= kIdleSeconds; });
}

QString LinkSessions::addHandshake(Handshake handshake) {
    // Expired entries go first, so a live handshake is evicted only if the table is still full
    // afterwards.
    dropExpired();
    if (m_handshakes.size() >= kMaxHandshakes) {
        const auto oldest = std::min_element(m_handshakes.begin(), m_handshakes.end(),
                                             [](const Handshake &a, const Handshake &b) { return a.started < b.started; });
        m_handshakes.erase(oldest);
    }
    QString id = newLinkId();
    handshake.started = m_clock();
    m_handshakes.insert(id, std::move(handshake));
    return id;
}

std::optional<LinkSessions::Handshake> LinkSessions::takeHandshake(const QString &id) {
    dropExpired();
    auto it = m_handshakes.find(id);
    if (it == m_handshakes.end())
        return std::nullopt;
    Handshake handshake = std::move(*it);
    m_handshakes.erase(it);
    return handshake;
}

void LinkSessions::open(const QString &id, Handshake handshake) {
    dropExpired();
    if (m_sessions.size() >= kMaxSessions) {
        const auto unused = std::min_element(m_sessions.begin(), m_sessions.end(),
                                             [](const Session &a, const Session &b) { return a.lastUse < b.lastUse; });
        m_sessions.erase(unused);
    }
    Session session;
    session.keys = std::move(handshake.keys);
    session.device = std::move(handshake.device);
    session.lastUse = m_clock();
    m_sessions.insert(id, std::move(session));
}

// Stamping the use here keeps a session open. The pointer leads into the hash, so do not hold it
// across calls that insert or remove sessions.
LinkSessions::Session *LinkSessions::find(const QString &id) {
    auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return nullptr;
    const QDateTime now = m_clock();
    if (it->lastUse.secsTo(now) >= kIdleSeconds) {
        m_sessions.erase(it);
        return nullptr;
    }
    it->lastUse = now;
    return &*it;
}

// Leaves lastUse alone, so asking about a session does not prolong it.
bool LinkSessions::contains(const QString &id) const {
    const auto it = m_sessions.constFind(id);
    return it != m_sessions.cend() && it->lastUse.secsTo(m_clock()) < kIdleSeconds;
}

bool LinkSessions::takeCounter(Session &session, quint64 n) {
    // highest starts at 0 with no bit set, so counter 0 would otherwise pass as unseen.
    if (n == 0)
        return false;
    if (n > session.highest) {
        const quint64 shift = n - session.highest;
        // From highest 5, counter 8 shifts by 3: 5 moves to bit 3 and 8 takes bit 0. A late 6 then
        // finds bit 2 free, while a second 5 is refused.
        session.seen = shift > kCounterWindow ? std::bitset<kCounterWindow + 1>() : session.seen << shift;
        session.seen.set(0);
        session.highest = n;
        return true;
    }
    const quint64 below = session.highest - n;
    if (below > kCounterWindow || session.seen.test(below))
        return false;
    session.seen.set(below);
    return true;
}

void LinkSessions::clear() {
    m_handshakes.clear();
    m_sessions.clear();
}

void LinkSessions::endDevice(const QString &device) {
    m_sessions.removeIf([&](const auto &entry) { return entry.value().device == device; });
    // A pending handshake of the device could otherwise still open a session after the removal.
    m_handshakes.removeIf([&](const auto &entry) { return entry.value().device == device; });
}

} // namespace plenk
