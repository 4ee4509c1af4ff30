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

// The addresses other devices are offered, interface by interface: its 192.168.x.x addresses,
// then its IPv6 addresses (scope suffix dropped) that are neither unique-local ("fd...") nor
// end in "::1", and only when the interface also has an IPv4 address. Duplicates stay.
[[nodiscard]] QStringList selectAccessAddresses(const QList<InterfaceAddresses> &interfaces);

// The machine's interfaces that are up, without loopback and link-local addresses.
[[nodiscard]] QList<InterfaceAddresses> listInterfaceAddresses();

// "http://" + address + ":" + port, with an IPv6 address in brackets; nothing for a text that
// is not an IP address.
[[nodiscard]] QStringList accessUrls(const QStringList &addresses, int port);

} // namespace plenk
