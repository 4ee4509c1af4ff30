#include "server/access_addresses.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace plenk {

QStringList selectAccessAddresses(const QList<InterfaceAddresses> &interfaces) {
    QStringList result;
    for (const InterfaceAddresses &interface : interfaces) {
        for (const QString &address : interface.ipv4)
            if (address.startsWith(QLatin1String("192.168")))
                result << address;
        if (interface.ipv4.isEmpty())
            continue;
        for (const QString &address : interface.ipv6) {
            const QString text = address.section(QLatin1Char('%'), 0, 0);
            if (text.startsWith(QLatin1String("fd")) || text.endsWith(QLatin1String("::1")))
                continue;
            result << text;
        }
    }
    return result;
}

QList<InterfaceAddresses> listInterfaceAddresses() {
    QList<InterfaceAddresses> result;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        InterfaceAddresses addresses;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.isLoopback() || ip.isLinkLocal())
                continue;
            if (ip.protocol() == QAbstractSocket::IPv4Protocol)
                addresses.ipv4 << ip.toString();
            else if (ip.protocol() == QAbstractSocket::IPv6Protocol)
                addresses.ipv6 << ip.toString();
        }
        if (!addresses.ipv4.isEmpty() || !addresses.ipv6.isEmpty())
            result << addresses;
    }
    return result;
}

QStringList accessUrls(const QStringList &addresses, int port) {
    QStringList urls;
    for (const QString &address : addresses) {
        QHostAddress ip;
        if (!ip.setAddress(address))
            continue;
        const QString host = ip.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + address + QLatin1Char(']')
                                                                             : address;
        urls << QStringLiteral("http://") + host + QLatin1Char(':') + QString::number(port);
    }
    return urls;
}

} // namespace plenk
