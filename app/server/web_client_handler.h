#pragma once

#include "server/http/http_request.h"
#include "server/http/http_response.h"

#include <QHash>
#include <QString>
#include <optional>

namespace plenk {

// Serves the browser client's files and the app's shared assets from the resources: "/x"
// is the resource "assets/web/x", "/assets/assets/y" the app's own "assets/y". Every answer
// carries the MD5 of the bytes as a bare entity tag and revalidates to 304, the page's content
// security policy, and the build's gzip copy of the file to a browser that accepts it.
class WebClientHandler {
public:
    // root is a resource prefix (":/") or a directory holding the "assets" tree (tests).
    explicit WebClientHandler(QString root = QStringLiteral(":/"));

    // The answer for the route parameter `path` (the URL path without its leading "/").
    [[nodiscard]] HttpResponse serve(const HttpRequest &request, QByteArrayView path) const;

    // The resource key of a route parameter, percent-decoded ("+" stays "+"); nothing when an
    // escape is malformed or a piece would leave the resource area ("..", "." or "\").
    [[nodiscard]] static std::optional<QString> resourceKey(QByteArrayView path);
    // The content type for a key's extension; text types get ";charset=UTF-8".
    [[nodiscard]] static QByteArray contentTypeFor(const QString &key);

    // Whether an Accept-Encoding value admits gzip.
    [[nodiscard]] static bool acceptsGzip(QByteArrayView acceptEncoding);

private:
    struct Variant {
        QByteArray bytes;
        QByteArray tag;
    };
    struct File {
        Variant plain;
        // The copy the build compressed, when there is one.
        std::optional<Variant> gzip;
    };
    // The file of a key with its tag, read once when the root is the resources (they never
    // change): every answer shares the same bytes, however many clients ask at once.
    [[nodiscard]] std::optional<File> fileOf(const QString &key) const;
    [[nodiscard]] std::optional<QByteArray> readBytes(const QString &key) const;
    // How long a browser may keep an answer: for ever for a tagged address of the client's
    // script or styles, otherwise it revalidates.
    [[nodiscard]] static QByteArray cachePolicyFor(const QString &key, const HttpRequest &request,
                                                   const QByteArray &tag);

    QString m_root;
    mutable QHash<QString, File> m_resources;
};

// Strict percent-decoding: nothing for a "%" not followed by two hexadecimal digits.
[[nodiscard]] std::optional<QByteArray> percentDecode(QByteArrayView text);

} // namespace plenk
