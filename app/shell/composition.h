#pragma once

#include <QString>

namespace plenk {

class LinkServer;

// The composition of a process on a data directory, shared by the desktop app, plenk-server and
// the tests' fixtures. Registers, in the order they depend on each other: preferences, the
// installation settings, the app's information, the process context (fixed here, with the host's
// start address), the request channel, the store, the record repositories and the code stored by
// an earlier login.
void registerDataServices(const QString &dataDirectory, const QString &startAddress = {});

// The cross-device server on the registered store.
LinkServer &registerLinkServer(const QString &dataDirectory);

} // namespace plenk
