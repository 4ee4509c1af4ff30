#pragma once

#include <QString>

namespace plenk {

// The three process-wide values every subsystem reads: who this process is and where its
// data lives. Fixed once during service registration; only a restart with an address moves
// dataAddress.
class ProcessContext {
public:
    [[nodiscard]] static const QString &nodeId();
    [[nodiscard]] static const QString &dataAddress();
    [[nodiscard]] static const QString &localAddress();
    // The local data directory behind localAddress (database, uploads, preferences).
    [[nodiscard]] static const QString &dataDirectory();

    // Makes nodeId and sets both addresses unless already fixed. startAddress is the host's
    // answer to "getUri"; an empty one means local data.
    static void fix(const QString &dataDirectory, const QString &startAddress = {});
    static void setDataAddress(const QString &address);

    // For tests that need a fresh process state.
    static void resetForTesting();
};

// A random integer from 0 up to (not including) 100000000 in base 24, digits 0-9a-n.
[[nodiscard]] QString makeNodeId();

[[nodiscard]] bool isRemoteAddress(const QString &address);
// Whether this process works on another instance's data.
[[nodiscard]] bool isRemote();

// "file:///" + directory, the address form of local data.
[[nodiscard]] QString localAddressFor(const QString &dataDirectory);

} // namespace plenk
