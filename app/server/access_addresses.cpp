/*
 * Finds the addresses under which this machine can be reached and turns them into URLs.
 * listInterfaceAddresses reads the network interfaces, the two selections filter and order such a
 * list without touching the system, and accessUrls formats what they return. One selection keeps
 * the order of the interfaces, the other groups IPv4 addresses by private range across them and
 * puts IPv6 last.
 */
#include "server/access_addresses.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace plenk {

namespace {

// The IPv6 addresses of an interface that are offered: only on an interface that also has an
// IPv4 address, without a scope suffix, neither unique-local ("fd...") nor ending in "::1".
QStringList offeredIpv6(const InterfaceAddresses &interface) {
    QStringList result;
    if (interface.ipv4.isEmpty()) return result;
    for (const QString &address : interface.ipv6) {
        // The scope is cut off before the tests: "2001:db8::5%eth0" becomes "2001:db8::5", and an
        // address like "fe80::1%eth0" is still recognised by its "::1" ending.
        const QString text = address.section(QLatin1Char('%'), 0, 0);
        if (text.startsWith(QLatin1String("fd")) || text.endsWith(QLatin1String("::1"))) continue;
        result << text;
    }
    return result;
}

// The private IPv4 ranges of [rfc1918] in the order they are shown: home routers use
// 192.168/16 most, offices 10/8 and 172.16/12.
int privateRangeOf(const QString &address) {
    // The result serves as an index into the three lists of selectShownAddresses, so a new range
    // needs a list there too. -1 leaves the address out, also when the text is not an IPv4
    // address.
    QHostAddress ip;
    if (!ip.setAddress(address) || ip.protocol() != QAbstractSocket::IPv4Protocol) return -1;
    if (ip.isInSubnet(QHostAddress(QStringLiteral("192.168.0.0")), 16)) return 0;
    if (ip.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 8)) return 1;
    if (ip.isInSubnet(QHostAddress(QStringLiteral("172.16.0.0")), 12)) return 2;
    return -1;
}

} // namespace

QStringList selectAccessAddresses(const QList<InterfaceAddresses> &interfaces) {
    QStringList result;
    for (const InterfaceAddresses &interface : interfaces) {
        for (const QString &address : interface.ipv4)
            if (address.startsWith(QLatin1String("192.168"))) result << address;
        result << offeredIpv6(interface);
    }
    return result;
}

QStringList selectShownAddresses(const QList<InterfaceAddresses> &interfaces) {
    // The lists collect across interfaces: a 192.168 address on the second interface comes before
    // a 10.x one on the first.
    QStringList ranges[3];
    QStringList ipv6;
    for (const InterfaceAddresses &interface : interfaces) {
        for (const QString &address : interface.ipv4)
            if (const int range = privateRangeOf(address); range >= 0) ranges[range] << address;
        ipv6 << offeredIpv6(interface);
    }
    return ranges[0] + ranges[1] + ranges[2] + ipv6;
}

QList<InterfaceAddresses> listInterfaceAddresses() {
    QList<InterfaceAddresses> result;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp)) continue;
        InterfaceAddresses addresses;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            // Loopback and link-local addresses are dropped before sorting by protocol, so an
            // interface that has nothing else is not listed.
            if (ip.isLoopback() || ip.isLinkLocal()) continue;
            if (ip.protocol() == QAbstractSocket::IPv4Protocol)
                addresses.ipv4 << ip.toString();
            else if (ip.protocol() == QAbstractSocket::IPv6Protocol)
                addresses.ipv6 << ip.toString();
        }
        if (!addresses.ipv4.isEmpty() || !addresses.ipv6.isEmpty()) result << addresses;
    }
    return result;
}

QStringList accessUrls(const QStringList &addresses, int port) {
    QStringList urls;
    for (const QString &address : addresses) {
        QHostAddress ip;
        // Text that is not an IP address gives no URL, so the result can be shorter than the input
        // and must not be matched to it by index.
        if (!ip.setAddress(address)) continue;
        const QString host = ip.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QLatin1Char('[') + address + QLatin1Char(']')
                                 : address;
        urls << QStringLiteral("http://") + host + QLatin1Char(':') + QString::number(port);
    }
    return urls;
}

QString localAccessUrl(int port) {
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

} // namespace plenk
