#pragma once

#include "server/http/http_request.h"
#include "server/http/http_response.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace plenk {

class ServerContext;

// Serves the data files that other devices fetch, as a static file server does (type by
// extension, Last-Modified, 304, byte ranges): the attachments below "uploads" and the database
// with its companions. The app's own files beside them (settings, preferences, keys, anything
// else) are never served.
class DataFileHandler {
public:
    explicit DataFileHandler(ServerContext &server) : m_server(server) {}

    // The file a request names, once its code passed; nothing when there is no such file.
    QCoro::Task<std::optional<HttpResponse>> serve(const HttpRequest &request);

    // Whether a request path names a place this handler serves, by its percent-decoded
    // segments alone: "plenk.db" and its companions, or something below "uploads". The file
    // system is not looked at.
    [[nodiscard]] static bool isServedPath(QByteArrayView path);
    // The file a served request path names: a regular file there, inside the data directory
    // (symbolic links resolved). Nothing otherwise.
    [[nodiscard]] static std::optional<QString> fileFor(const QString &dataDirectory, QByteArrayView path);
    // The place that pieces (joined, empty ones left out) name strictly below the data
    // directory's "uploads" folder, nothing when it would leave that folder. The one check
    // of every path the file routes take from a request.
    [[nodiscard]] static std::optional<QString> uploadsPlace(const QString &dataDirectory, const QStringList &pieces);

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
    ServerContext &m_server;
};

} // namespace plenk
