#include "server/request_origin.h"

#include <QHostAddress>

namespace plenk {

QString originKey(const HttpRequest &request) {
    QString host;
    QString port;
    const QString header = QString::fromLatin1(request.headers.value("Host")).trimmed();
    if (!header.isEmpty()) {
        if (header.startsWith(QLatin1Char('['))) {
            const qsizetype close = header.indexOf(QLatin1Char(']'));
            host = close < 0 ? header : header.left(close + 1);
            if (close >= 0 && header.mid(close + 1).startsWith(QLatin1Char(':')))
                port = header.mid(close + 2);
        } else {
            const qsizetype colon = header.lastIndexOf(QLatin1Char(':'));
            host = colon < 0 ? header : header.left(colon);
            if (colon >= 0)
                port = header.mid(colon + 1);
        }
    } else {
        bool isIpv4 = false;
        const quint32 ipv4 = request.localAddress.toIPv4Address(&isIpv4);
        host = isIpv4 ? QHostAddress(ipv4).toString() : QLatin1Char('[') + request.localAddress.toString() + QLatin1Char(']');
        port = QString::number(request.localPort);
    }
    // Host names compare without regard to case; the client writes its key in lower case.
    host = host.toLower();
    if (port.isEmpty() || port == QLatin1String("80"))
        return QStringLiteral("http://") + host;
    return QStringLiteral("http://") + host + QLatin1Char(':') + port;
}

} // namespace plenk
