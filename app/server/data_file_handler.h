#pragma once

#include "server/http/http_request.h"
#include "server/http/http_response.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace plenk {

class LinkServer;

// First handler of every request (except the live channel): serves any regular file under the
// data directory to an authorised caller, as a static file server does (type by extension,
// Last-Modified, 304, byte ranges). Its 404 answers let the request go on to the ApiPipeline.
class DataFileHandler {
public:
    explicit DataFileHandler(LinkServer &server) : m_server(server) {}

    QCoro::Task<HttpResponse> handle(const HttpRequest &request);

    // The file a request path names: percent-decoded segments under the data directory, a
    // regular file inside it (symbolic links resolved). Nothing otherwise.
    [[nodiscard]] static std::optional<QString> fileFor(const QString &dataDirectory, QByteArrayView path);

    struct ByteRange {
        qint64 first = 0;
        qint64 length = 0;
    };
    // [rfc7233] 2.1: one range of "bytes=a-b", "bytes=a-" or "bytes=-n" within a file of `size`
    // bytes. Nothing for a header to ignore (another unit, several ranges, malformed);
    // a range of length -1 when it cannot be satisfied.
    [[nodiscard]] static std::optional<ByteRange> parseRange(QByteArrayView header, qint64 size);

    // IMF-fixdate ([rfc7231] 7.1.1.1) in both directions.
    [[nodiscard]] static QByteArray httpDateOf(const QDateTime &time);
    [[nodiscard]] static std::optional<QDateTime> parseHttpDate(QByteArrayView text);

private:
    LinkServer &m_server;
};

} // namespace plenk
