#include "server/request_origin.h"

#include <QHostAddress>

#include <algorithm>

namespace plenk {

namespace {

bool isAsciiAlphanumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// [rfc3986] 3.2.2: reg-name and IPv4address are unreserved, pct-encoded and sub-delims.
bool isRegNameChar(char c) { return isAsciiAlphanumeric(c) || QByteArrayView("-._~%!$&'()*+,;=").contains(c); }

// An IP-literal's inside: IPv6 digits and separators, an IPv4 tail, a zone ("%25eth0").
bool isIpLiteralChar(char c) { return isAsciiAlphanumeric(c) || QByteArrayView(":.%_~-").contains(c); }

// At most five digits, so toInt() cannot overflow before the range check: 65535 passes, 65536 does
// not. An empty port is valid, as in "host:".
bool isPort(QByteArrayView port) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return port.isEmpty() || port.toInt() <= 65535;
}

struct HostAndPort {
    QByteArray host;
    QByteArray port;
};

// The brackets stay part of the returned host: "[::1]:8080" has close = 4 and gives "[::1]" and
// "8080".
std::optional<HostAndPort> splitHost(QByteArrayView header) {
    if (header.startsWith('[')) {
        const qsizetype close = header.indexOf(']');
        // -1 means no closing bracket and 1 means empty brackets; both are refused.
        if (close < 2)
            return std::nullopt;
        const QByteArrayView inside = header.sliced(1, close - 1);
        const QByteArrayView rest = header.sliced(close + 1);
        if (!std::all_of(inside.begin(), inside.end(), isIpLiteralChar) || !inside.contains(':'))
            return std::nullopt;
        if (!rest.isEmpty() && (!rest.startsWith(':') || !isPort(rest.sliced(1))))
            return std::nullopt;
        return HostAndPort{header.first(close + 1).toByteArray(),
                           rest.isEmpty() ? QByteArray() : rest.sliced(1).toByteArray()};
    }
    // An IPv6 address without brackets fails below: "fe80::1" splits at its first colon and leaves
    // ":1", which is no port.
    const qsizetype colon = header.indexOf(':');
    const QByteArrayView host = colon < 0 ? header : header.first(colon);
    const QByteArrayView port = colon < 0 ? QByteArrayView() : header.sliced(colon + 1);
    if (host.isEmpty() || !std::all_of(host.begin(), host.end(), isRegNameChar) || !isPort(port))
        return std::nullopt;
    return HostAndPort{host.toByteArray(), port.toByteArray()};
}

} // namespace

std::optional<QString> originKeyOf(const HttpRequest &request) {
    QString host;
    QString port;
    const QByteArray header = request.headers.value("Host").trimmed();
    if (!header.isEmpty()) {
        const std::optional<HostAndPort> parts = splitHost(header);
        if (!parts)
            return std::nullopt;
        // Host names compare without regard to case; the client writes its key in lower case.
        host = QString::fromLatin1(parts->host).toLower();
        port = QString::fromLatin1(parts->port);
    } else {
        bool isIpv4 = false;
        const quint32 ipv4 = request.localAddress.toIPv4Address(&isIpv4);
        host = isIpv4 ? QHostAddress(ipv4).toString() : QLatin1Char('[') + request.localAddress.toString() + QLatin1Char(']');
        port = QString::number(request.localPort);
    }
    // "host", "host:" and "host:80" thus give the same key.
    if (port.isEmpty() || port == QLatin1String("80"))
        return QStringLiteral("http://") + host;
    return QStringLiteral("http://") + host + QLatin1Char(':') + port;
}

QString originKey(const HttpRequest &request) {
    if (auto key = originKeyOf(request))
        return *std::move(key);
    // Not reached by the routes, which answer 400 first; the bytes as Latin-1 keep it total.
    return QStringLiteral("http://") + QString::fromLatin1(request.headers.value("Host").trimmed()).toLower();
}

} // namespace plenk
