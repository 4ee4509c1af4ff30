/*
 * Derives the authorisation code from a password, reads the code a request presents and decides
 * whether the request may be served, slowing down senders who guess. checkRequestCode settles the
 * cases that need no comparison and passes the rest to AuthThrottle::admit, which takes a verdict
 * from judge and then waits out the delay of a refusal. Each sender with a counted wrong code has
 * one record in m_entries and one node in either m_ages or m_bans, so the three must change
 * together. Pauses across all senders and the list of proven senders are kept apart from these
 * records.
 */
#include "server/authorisation.h"

#include "server/server_context.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <algorithm>

namespace plenk {

QString authCodeOf(const QString &password) {
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
}

// A code that is present but empty still counts as presented, so judge compares it and may count
// it; only nullopt means that no code was sent. A POST with the code in its query alone therefore
// presents none.
std::optional<QString> presentedCode(const HttpRequest &request) {
    if (request.method == "POST") {
        if (!request.headers.contains("auth_code"))
            return std::nullopt;
        return QString::fromUtf8(request.headers.value("auth_code"));
    }
    if (request.method == "GET") {
        if (!request.hasQueryValue(u"auth_code"))
            return std::nullopt;
        return request.queryValue(u"auth_code");
    }
    return std::nullopt;
}

bool sameCode(const QString &presented, const QString &expected) {
    const QByteArray a = presented.toUtf8();
    const QByteArray b = expected.toUtf8();
    // The length check is needed because the shorter text is padded with zero bytes below: "ab"
    // and "ab" followed by a NUL would otherwise compare equal. The loop has no early exit, so its
    // time does not show where the first difference lies.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const qsizetype length = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < length; ++i) {
        const char x = i < a.size() ? a[i] : 0;
        const char y = i < b.size() ? b[i] : 0;
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

bool isAuthorised(const HttpRequest &request, const QString &password, const QString &authCode) {
    if (password.isEmpty())
        return true;
    const auto code = presentedCode(request);
    return code && sameCode(*code, authCode);
}

QString peerKey(const QHostAddress &address) {
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4).toString() : address.toString();
}

QString throttleKey(const QHostAddress &address) {
    bool isIpv4 = false;
    // The IPv4 test must come before the prefix is cut: mapped addresses share their first 8
    // bytes, so all IPv4 peers would otherwise fall under one key.
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    if (isIpv4)
        return QHostAddress(ipv4).toString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString();
    Q_IPV6ADDR prefix = address.toIPv6Address();
    // Clears the lower 8 of the 16 bytes, so 2001:db8:1:2:aaaa::1 and 2001:db8:1:2:bbbb::1 both
    // count as 2001:db8:1:2::/64.
    std::fill(std::begin(prefix.c) + 8, std::end(prefix.c), quint8(0));
    return QHostAddress(prefix).toString() + QStringLiteral("/64");
}

namespace {

qint64 msecs(std::chrono::milliseconds duration) { return duration.count(); }

// The timer lives in the coroutine's frame, so it lasts until the wait is over, and the event loop
// keeps running meanwhile.
QCoro::Task<> waitOnTimer(std::chrono::milliseconds delay) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
}

} // namespace

AuthThrottle::AuthThrottle(Clock clock) : m_clock(std::move(clock)), m_wait(waitOnTimer) {
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTimeUtc(); };
    m_salt.resize(16);
    // Fills the 16 bytes as four 32-bit words; the salt's size must stay a multiple of 4, or its
    // last bytes would not be filled.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(m_salt.data()), int(m_salt.size() / 4));
}

bool AuthThrottle::heldBack(const Entry &entry, const QDateTime &now) const {
    return (entry.bannedUntil.isValid() && now < entry.bannedUntil) ||
           (entry.nextAnswer.isValid() && now < entry.nextAnswer);
}

bool AuthThrottle::forgotten(const Entry &entry, const QDateTime &now) const {
    // Failures count for a whole ban period, so that a guesser who stays below the ban
    // threshold is no faster than one who is banned.
    return entry.lastFailure.msecsTo(now) >= msecs(kBanPeriod) && !heldBack(entry, now);
}

bool AuthThrottle::paused(const QDateTime &now) const { return m_pausedUntil.isValid() && now < m_pausedUntil; }

bool AuthThrottle::isHeldBack(const QString &sender) const {
    const QDateTime now = m_clock();
    const auto it = m_entries.constFind(sender);
    if (it != m_entries.cend())
        return heldBack(*it, now) || (paused(now) && !isProven(sender));
    // A sender without a record can also be held back by a full table; one with a record already
    // has its place.
    return (paused(now) && !isProven(sender)) || !hasRoom(now);
}

std::chrono::milliseconds AuthThrottle::heldBackLeft(const QString &sender) const {
    const QDateTime now = m_clock();
    QDateTime until;
    // Keeps the latest of the ends still ahead, because the sender is heard only once every hold
    // has run out.
    const auto later = [&](const QDateTime &end) {
        if (end.isValid() && now < end && (!until.isValid() || until < end))
            until = end;
    };
    const auto it = m_entries.constFind(sender);
    if (it != m_entries.cend()) {
        later(it->bannedUntil);
        later(it->nextAnswer);
    } else if (!hasRoom(now) && !m_bans.empty()) {
        // A place frees when the oldest ban ends.
        if (const auto oldest = m_entries.constFind(m_bans.front()); oldest != m_entries.cend())
            later(oldest->bannedUntil);
    }
    if (!isProven(sender))
        later(m_pausedUntil);
    return until.isValid() ? std::chrono::milliseconds(now.msecsTo(until)) : std::chrono::milliseconds(0);
}

std::chrono::milliseconds AuthThrottle::pauseLeft() const {
    const QDateTime now = m_clock();
    return paused(now) ? std::chrono::milliseconds(now.msecsTo(m_pausedUntil)) : std::chrono::milliseconds(0);
}

// The hash holds iterators into the list, so both are cleared together. During a pause, senders
// proven before are then held back like new ones.
void AuthThrottle::forgetProven() {
    m_proven.clear();
    m_provenOrder.clear();
}

void AuthThrottle::prove(const QString &sender) {
    if (const auto it = m_proven.constFind(sender); it != m_proven.cend()) {
        // Moves the node to the back without invalidating the iterator stored in m_proven, so the
        // sender proven longest ago is dropped first.
        m_provenOrder.splice(m_provenOrder.end(), m_provenOrder, *it);
        return;
    }
    while (m_proven.size() >= kMaxProvenSenders && !m_provenOrder.empty()) {
        m_proven.remove(m_provenOrder.front());
        m_provenOrder.pop_front();
    }
    m_provenOrder.push_back(sender);
    m_proven.insert(sender, std::prev(m_provenOrder.end()));
}

QByteArray AuthThrottle::fingerprint(const QString &code) const {
    // Codes are kept only as salted digests: a near miss may be a typo of the password.
    return QCryptographicHash::hash(m_salt + code.toUtf8(), QCryptographicHash::Sha256).left(16);
}

// Only looks and frees nothing; entryFor does the removal, by the same tests.
bool AuthThrottle::hasRoom(const QDateTime &now) const {
    if (m_entries.size() < kMaxSenders)
        return true;
    // A ban that has ended, or a sender not banned whose refusal is not waiting.
    if (!m_bans.empty()) {
        const auto oldest = m_entries.constFind(m_bans.front());
        if (oldest != m_entries.cend() && forgotten(*oldest, now))
            return true;
    }
    for (const QString &sender : m_ages) {
        const auto it = m_entries.constFind(sender);
        if (it != m_entries.cend() && !heldBack(*it, now))
            return true;
    }
    return false;
}

// The list node goes first, since its iterator is stored in the entry that the second step
// destroys.
void AuthThrottle::forget(QHash<QString, Entry>::iterator it) {
    (it->inBans ? m_bans : m_ages).erase(it->age);
    m_entries.erase(it);
}

AuthThrottle::Entry &AuthThrottle::entryFor(const QString &sender, const QDateTime &now) {
    auto it = m_entries.find(sender);
    if (it != m_entries.end()) {
        // A banned sender keeps its place, as m_bans is ordered by the time of the ban.
        if (!it->inBans)
            m_ages.splice(m_ages.end(), m_ages, it->age);
        return *it;
    }
    // Senders whose record has run out go first: ended bans, then the quietest others.
    while (!m_bans.empty()) {
        const auto oldest = m_entries.find(m_bans.front());
        if (oldest == m_entries.end() || !forgotten(*oldest, now))
            break;
        forget(oldest);
    }
    while (!m_ages.empty()) {
        const auto oldest = m_entries.find(m_ages.front());
        if (oldest == m_entries.end() || !forgotten(*oldest, now))
            break;
        forget(oldest);
    }
    // Still full: forget the quietest senders that are neither banned nor waiting for a
    // refusal. Filling the table never lifts a ban (callers check hasRoom() first).
    for (auto age = m_ages.begin(); m_entries.size() >= kMaxSenders && age != m_ages.end();) {
        const auto candidate = m_entries.find(*age);
        // Steps on before forget() erases the node the iterator stood on.
        ++age;
        if (candidate != m_entries.end() && !heldBack(*candidate, now))
            forget(candidate);
    }
    m_ages.push_back(sender);
    Entry entry;
    entry.age = std::prev(m_ages.end());
    return *m_entries.insert(sender, std::move(entry));
}

void AuthThrottle::ban(Entry &entry, const QString &sender, const QDateTime &now) {
    entry.bannedUntil = now.addMSecs(msecs(kBanPeriod));
    if (!entry.inBans) {
        m_ages.erase(entry.age);
        m_bans.push_back(sender);
        entry.age = std::prev(m_bans.end());
        entry.inBans = true;
    }
}

void AuthThrottle::countWrongCode(const QDateTime &now) {
    if (m_budget <= 0)
        return;
    m_wrongCodes.push_back(now);
    // Drops codes an hour old or more, then any beyond the budget. With a budget of 50, the pause
    // starts when the 50th code arrives less than an hour after the first of them.
    while (!m_wrongCodes.empty() &&
           (m_wrongCodes.front().msecsTo(now) >= msecs(kBanPeriod) || int(m_wrongCodes.size()) > m_budget))
        m_wrongCodes.pop_front();
    if (int(m_wrongCodes.size()) < m_budget)
        return;
    const bool wasPaused = paused(now);
    // A wrong code from a proven sender during a pause can extend it; the listener hears only of
    // the start.
    m_pausedUntil = now.addMSecs(msecs(kBanPeriod));
    if (!wasPaused && m_onPause)
        m_onPause(m_pausedUntil);
}

AuthThrottle::Verdict AuthThrottle::refuse(Entry &entry, const QDateTime &now, std::chrono::milliseconds step) {
    // Refusals of one sender are answered one after the other.
    const QDateTime start = entry.nextAnswer.isValid() && entry.nextAnswer > now ? entry.nextAnswer : now;
    // With an earlier refusal due in 3 s and a step of 1 s, this one is due in 4 s; no refusal is
    // set more than 10 s ahead.
    entry.nextAnswer = std::min(start.addMSecs(msecs(step)), now.addMSecs(msecs(kMaxDelay)));
    return Verdict{false, std::chrono::milliseconds(now.msecsTo(entry.nextAnswer))};
}

AuthThrottle::Verdict AuthThrottle::judge(const QString &sender, const std::optional<QString> &presented,
                                          const QString &expected) {
    const QDateTime now = m_clock();
    auto it = m_entries.find(sender);
    if (it != m_entries.end() && forgotten(*it, now)) {
        forget(it);
        // Erasing invalidates the iterator; from here the sender counts as unknown and starts
        // again at zero failures.
        it = m_entries.end();
    }
    const bool known = it != m_entries.end();
    const bool held = known && heldBack(*it, now);
    // Held back without a record of its own: new logins are paused, or the table has no place
    // for it. Its codes are not compared, so neither state tells it anything.
    const bool heldWithoutRecord = (paused(now) && !isProven(sender)) || (!known && !hasRoom(now));
    const auto refuseHeldBack = [&] {
        // An unknown sender gets a flat delay and no record, so its refusals do not queue.
        return known ? refuse(*it, now, kHeldBackDelay) : Verdict{false, kHeldBackDelay};
    };

    // No code at all: refused, not counted.
    if (!presented)
        return held || heldWithoutRecord ? refuseHeldBack() : Verdict{};
    // A banned sender's codes are not even compared, so the ban tells it nothing.
    if (known && it->bannedUntil.isValid() && now < it->bannedUntil)
        return refuse(*it, now, kHeldBackDelay);
    if (heldWithoutRecord)
        return refuseHeldBack();
    // The right code while an earlier refusal still waits: refused, not counted.
    if (sameCode(*presented, expected)) {
        if (held)
            return refuse(*it, now, kHeldBackDelay);
        // Earlier failures stay in the sender's record; a right code does not reset the count.
        prove(sender);
        return Verdict{true, {}};
    }

    const QByteArray print = fingerprint(*presented);
    Entry &entry = entryFor(sender, now);
    // A repeat adds neither to the failures nor to the budget, and waits only if the sender is
    // already held back.
    if (entry.codes.contains(print))
        return held ? refuse(entry, now, kHeldBackDelay) : refuse(entry, now, {});
    entry.codes.append(print);
    entry.lastFailure = now;
    ++entry.failures;
    countWrongCode(now);
    if (entry.failures >= kBanAfter) {
        ban(entry, sender, now);
        return refuse(entry, now, kHeldBackDelay);
    }
    if (entry.failures <= kFreeFailures)
        return refuse(entry, now, {});
    // The third wrong code adds 1 s (1 << 0) and the fourth 2 s (1 << 1); the fifth has already
    // led to the ban above.
    return refuse(entry, now, kFirstDelay * (1 << (entry.failures - kFreeFailures - 1)));
}

QCoro::Task<bool> AuthThrottle::admit(QString sender, std::optional<QString> presented, QString expected) {
    // Judged and counted before the wait, so parallel requests see the new state at once, and
    // nothing that happens during the wait changes this verdict.
    const Verdict verdict = judge(sender, presented, expected);
    if (!verdict.pass && verdict.delay.count() > 0)
        co_await m_wait(verdict.delay);
    co_return verdict.pass;
}

QCoro::Task<bool> checkRequestCode(ServerContext &server, const HttpRequest &request) {
    if (request.sealed)
        co_return true;
    // Refused as a wrong code would be, but not counted: it tests nothing.
    if (server.secureOnly())
        co_return false;
    // Comes after the secure-only test, so a server without a password still refuses requests
    // outside the link when only the link is allowed.
    if (server.password().isEmpty())
        co_return true;
    co_return co_await server.authThrottle().admit(throttleKey(request.peerAddress), presentedCode(request),
                                                   server.authCode());
}

} // namespace plenk
