#pragma once

#include <QList>
#include <QStringList>

namespace plenk {

// The addresses of one network interface as texts, in the order the system lists them,
// loopback and link-local ones already left out.
struct InterfaceAddresses {
    QStringList ipv4;
    QStringList ipv6;
};

// The addresses a bound domain points at, interface by interface: its 192.168.x.x addresses,
// then its IPv6 addresses (scope suffix dropped) that are neither unique-local ("fd...") nor
// end in "::1", and only when the interface also has an IPv4 address. Duplicates stay.
[[nodiscard]] QStringList selectAccessAddresses(const QList<InterfaceAddresses> &interfaces);

// The addresses shown to the user to open on another device: every private IPv4 address
// (192.168/16, then 10/8, then 172.16/12, each in the interfaces' order), then the IPv6
// addresses offered as above. Public IPv4 addresses are not shown.
[[nodiscard]] QStringList selectShownAddresses(const QList<InterfaceAddresses> &interfaces);

// The machine's interfaces that are up, without loopback and link-local addresses.
[[nodiscard]] QList<InterfaceAddresses> listInterfaceAddresses();

// "http://" + address + ":" + port, with an IPv6 address in brackets; nothing for a text that
// is not an IP address.
[[nodiscard]] QStringList accessUrls(const QStringList &addresses, int port);

// This machine's own address, for a browser on the same machine when no network address is shown.
[[nodiscard]] QString localAccessUrl(int port);

} // namespace plenk
