#include "server/authorisation.h"

#include <QCryptographicHash>

#include <algorithm>

namespace plenk {

QString authCodeOf(const QString &password) {
    return QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
}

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

AuthThrottle::AuthThrottle(Clock clock) : m_clock(std::move(clock)) {
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTimeUtc(); };
}

std::chrono::milliseconds AuthThrottle::failure(const QString &peer) {
    const QDateTime now = m_clock();
    if (m_entries.size() >= kMaxAddresses)
        prune(now);
    Entry &entry = m_entries[peer];
    if (entry.lastFailure.isValid() && entry.lastFailure.msecsTo(now) > std::chrono::milliseconds(kForgetAfter).count())
        entry = Entry();
    ++entry.failures;
    entry.lastFailure = now;
    std::chrono::milliseconds step{0};
    if (entry.failures > kFreeFailures) {
        const int doublings = std::min(entry.failures - kFreeFailures - 1, 16);
        step = std::min<std::chrono::milliseconds>(kFirstDelay * (1 << doublings), kMaxDelay);
    }
    const QDateTime start = entry.nextAnswer.isValid() && entry.nextAnswer > now ? entry.nextAnswer : now;
    entry.nextAnswer = start.addMSecs(step.count());
    return std::chrono::milliseconds(now.msecsTo(entry.nextAnswer));
}

void AuthThrottle::success(const QString &peer) { m_entries.remove(peer); }

void AuthThrottle::prune(const QDateTime &now) {
    const qint64 forget = std::chrono::milliseconds(kForgetAfter).count();
    m_entries.removeIf([&](const auto &item) { return item.value().lastFailure.msecsTo(now) > forget; });
    // Still full: everyone starts over rather than the table growing without bound.
    if (m_entries.size() >= kMaxAddresses)
        m_entries.clear();
}

} // namespace plenk
