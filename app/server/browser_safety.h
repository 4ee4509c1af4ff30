#pragma once

#include "server/http/http_headers.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace plenk {

// What keeps a browser safe with what this server sends: nothing a user uploaded runs in the
// server's origin, no answer is sniffed for another type, the browser client's page loads code
// only from the server's own files. One place for every header of this kind.
namespace browser_safety {

// The browser client's page: scripts, styles and connections (HTTP and WebSocket) only from its
// own origin, no inline script, no eval, never framed.
inline constexpr QByteArrayView kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "media-src 'self' blob:; font-src 'self' data:; connect-src 'self'; manifest-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Headers every answer of the server carries (a header the route set itself keeps its value).
void addToEveryAnswer(HttpHeaders &headers);

// Whether a file of this type cannot carry script when a browser shows it: raster images,
// audio, video, PDF and plain text. SVG, HTML, XML, JavaScript and unknown types can.
[[nodiscard]] bool isInertType(QByteArrayView contentType);

// The headers of a data file's answer: its type (`contentType` from the file's extension,
// empty when unknown), saved rather than shown when it could carry script or the caller asked
// to save it, sandboxed and never sniffed in every case.
void addFileAnswerHeaders(HttpHeaders &headers, const QString &fileName, QByteArrayView contentType,
                          bool saveRequested);

// [rfc6266] 4.1 with [rfc8187]: `attachment; filename="<ASCII stand-in>"; filename*=UTF-8''<name>`,
// so a Chinese name survives and an old browser still gets a harmless name.
[[nodiscard]] QByteArray attachmentDisposition(const QString &fileName);

} // namespace browser_safety

} // namespace plenk
