#pragma once

#include "server/http/http_request.h"

#include <QString>

namespace plenk {

// The origin under which the client addressed the server, from the Host header:
// "http://" + host + ":" + port, an IPv6 host in brackets, ":80" left out. It is the key
// text of the wire cipher for this request. Without a Host header the connection's own
// address stands in.
[[nodiscard]] QString originKey(const HttpRequest &request);

} // namespace plenk
