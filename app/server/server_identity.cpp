/*
 * Defines the server's log category and builds its product string, with the Qt version found at
 * run time.
 */
#include "server/server_identity.h"

namespace plenk {

Q_LOGGING_CATEGORY(lcServer, "plenk.server")

QByteArray serverPoweredBy() {
    return QByteArrayLiteral("plenk/1.0 (Qt ") + qVersion() + QByteArrayLiteral("; Boost.Beast)");
}

} // namespace plenk
