#pragma once

#include "server/http/http_headers.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>
#include <optional>

namespace plenk {

// One response of a handler. The connection adds Date, X-Powered-By, Content-Length or
// chunked framing and Connection; everything else is the handler's.
struct HttpResponse {
    int status = 200;
    HttpHeaders headers;
    QByteArray body;
    // A body read to its end instead of `body`, for content produced or read piecewise. With a
    // known length it is sent with Content-Length, otherwise with chunked transfer encoding.
    std::unique_ptr<QIODevice> stream;
    std::optional<qint64> streamLength;

    // A text body as "text/plain; charset=utf-8".
    [[nodiscard]] static HttpResponse text(int status, const QString &body);
    // Bytes with the given content type, or none when empty.
    [[nodiscard]] static HttpResponse bytes(int status, QByteArray body, QByteArray contentType = {});
    // A body without a known length (chunked on the wire).
    [[nodiscard]] static HttpResponse streamed(int status, std::unique_ptr<QIODevice> stream,
                                               std::optional<qint64> length = std::nullopt);
};

// The reason phrase of a status ("Not Found"), "Unknown" for codes outside the table.
[[nodiscard]] QByteArray reasonPhrase(int status);

// The current time as an HTTP date ([rfc7231] 7.1.1.1): "Sun, 06 Nov 1994 08:49:37 GMT".
[[nodiscard]] QByteArray httpDate();

// Whether a response with this status carries no body at all ([rfc7230] 3.3.3).
[[nodiscard]] inline bool statusHasNoBody(int status) {
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

} // namespace plenk
