#pragma once

#include "server/http/http_request.h"

#include <QString>

#include <optional>

namespace plenk {

// The origin under which the client addressed the server, from the Host header:
// "http://" + host + ":" + port, an IPv6 host in brackets, ":80" left out. It is the key
// text of the wire cipher for this request. Without a Host header the connection's own
// address stands in. Nothing when the Host header is no host and port ([rfc7230] 5.4: such a
// request is answered 400), for example one with bytes outside ASCII.
[[nodiscard]] std::optional<QString> originKeyOf(const HttpRequest &request);

// originKeyOf() for a request already known to have a valid Host header.
[[nodiscard]] QString originKey(const HttpRequest &request);

} // namespace plenk
