#pragma once

#include <QByteArray>
#include <QLoggingCategory>

namespace plenk {

// How the server names itself: its log category and the X-Powered-By value of every answer,
// the live channel's handshake included. Below everything else of the server, so the
// connections at the bottom can use it.
Q_DECLARE_LOGGING_CATEGORY(lcServer)

[[nodiscard]] QByteArray serverPoweredBy();

} // namespace plenk
