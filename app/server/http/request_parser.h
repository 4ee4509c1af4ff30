#pragma once

#include "server/http/http_limits.h"
#include "server/http/http_request.h"

#include <QByteArrayView>

#include <memory>
#include <optional>

namespace plenk {

enum class ParseStatus {
    // More bytes are needed.
    Incomplete,
    // The request line and header fields are complete; head() holds them. Reported once per
    // request, before any body byte is taken.
    HeaderReady,
    // The whole request is there; takeRequest() yields it.
    Complete,
    // Not HTTP/1.x, a malformed request line, header or body framing, a Transfer-Encoding other
    // than chunked alone, or an HTTP/1.1 request without exactly one Host field: 400.
    BadRequest,
    HeaderTooLarge,
    BodyTooLarge,
};

// A sans-I/O HTTP/1.1 request parser: bytes in, status and bytes used out. It knows nothing of
// sockets, so it runs the same under a connection, a test or a fuzzer. One parser per request;
// reset() makes it ready for the next one.
class RequestParser {
public:
    struct Step {
        ParseStatus status;
        // Bytes of the input that the parser used; the rest belongs to a later call (or to
        // the next request after Complete).
        qsizetype consumed;
    };

    explicit RequestParser(qsizetype maxHeaderBytes = HttpLimits::kMaxHeaderBytes,
                           quint64 maxBodyBytes = HttpLimits::kMaxBodyBytes);
    ~RequestParser();
    RequestParser(const RequestParser &) = delete;
    RequestParser &operator=(const RequestParser &) = delete;

    // Input that is not used must be given again, together with what follows it: the parser
    // needs a header in one piece.
    Step feed(QByteArrayView bytes);
    // The request without its body, valid from HeaderReady on.
    [[nodiscard]] const HttpRequest &head() const { return m_request; }
    [[nodiscard]] HttpRequest &head() { return m_request; }
    // Lowers the body limit of this request, between HeaderReady and the first body byte.
    // False when the declared length is over it already.
    [[nodiscard]] bool limitBody(quint64 maxBytes);
    // The body bytes still to come of a body framed by Content-Length, between HeaderReady and
    // Complete; nothing for a chunked body (its end is known only when it comes).
    [[nodiscard]] std::optional<quint64> remainingBodyBytes() const;
    // The body bytes taken since the last call, dropped from the parser: for a body that is
    // kept elsewhere as it arrives (the request then completes with an empty body).
    [[nodiscard]] QByteArray takeBodyBytes();
    // The complete request, after Complete.
    [[nodiscard]] HttpRequest takeRequest();
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    HttpRequest m_request;
    qsizetype m_maxHeaderBytes;
    quint64 m_maxBodyBytes;
    // Bytes of the request line and header fields taken so far.
    qsizetype m_headerBytes = 0;
    bool m_headerReported = false;
};

struct ParseResult {
    ParseStatus status;
    HttpRequest request;
    qsizetype consumed;
};

// Parses the first request of `bytes` in one go (Incomplete when it is not all there).
[[nodiscard]] ParseResult parseRequest(QByteArrayView bytes, qsizetype maxHeaderBytes = HttpLimits::kMaxHeaderBytes,
                                       quint64 maxBodyBytes = HttpLimits::kMaxBodyBytes);

// Splits a request target into path and query. Only the origin form ("/a?b"), the absolute
// form ("http://host/a?b") and "*" are valid request targets ([rfc7230] 5.3).
[[nodiscard]] bool splitTarget(QByteArrayView target, QByteArray &path, QByteArray &query);

} // namespace plenk
