/*
 * Answers requests for the browser client's files out of a resource root or a directory. serve
 * maps the raw path to a key with resourceKey, gets the plain and, if present, the gzip form from
 * fileOf, picks one by the request's accept-encoding and answers 200, 304 or 404. Each form
 * carries its own MD5 tag, which serves both revalidation and the versioned addresses that
 * cachePolicyFor lets browsers keep.
 */
#include "server/web_client_handler.h"

#include "server/browser_safety.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMimeDatabase>

namespace plenk {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// "%41" becomes 4 * 16 + 1 = 65, an "A". An escape that is cut short ("%4") or not hexadecimal
// ("%zz") makes the whole text invalid. "+" stays a plus, as this is the rule for paths and not
// for form data.
std::optional<QByteArray> percentDecode(QByteArrayView text) {
    QByteArray decoded;
    decoded.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        decoded += char(high * 16 + low);
        // Skips the two digits; the loop's own step passes the "%".
        i += 2;
    }
    return decoded;
}

WebClientHandler::WebClientHandler(QString root)
    : m_root(std::move(root)) {
    // The root ends in a slash, so that readBytes can simply append the key.
    if (!m_root.endsWith(QLatin1Char('/'))) m_root += QLatin1Char('/');
}

// Examples: "/" gives "assets/web/index.html", "/docs/" gives "assets/web/docs/index.html" and
// "/app.js" gives "assets/web/app.js". Nothing is returned for a path that must not be looked up,
// which serve answers like a missing file.
std::optional<QString> WebClientHandler::resourceKey(QByteArrayView path) {
    QByteArray p = path.toByteArray();
    if (p.startsWith('/')) p.remove(0, 1);
    if (p.endsWith('/')) p += "index.html";
    if (p.isEmpty()) p = "index.html";
    // "assets/assets/x" is the app's own "assets/x"; everything else is the browser client's.
    const QByteArray key = p.startsWith("assets/assets") ? p.mid(7) : "assets/web/" + p;
    // Decoding comes before the checks below, so they see what the file lookup will see: "%2e%2e"
    // is tested as "..", and an encoded slash separates pieces like a plain one.
    const auto decoded = percentDecode(key);
    if (!decoded) return std::nullopt;
    const QString text = QString::fromUtf8(*decoded);
    // Decoded escapes must not lead out of the resource area.
    if (text.contains(QLatin1Char('\\')) || text.contains(QChar(0))) return std::nullopt;
    // Whole pieces are compared, so a name that merely contains dots, like "a..b", passes.
    for (QStringView piece : QStringView(text).split(QLatin1Char('/')))
        if (piece == u".." || piece == u".") return std::nullopt;
    return text;
}

// Judged by the name's extension alone, without opening the file. An extension the database does
// not know yields its default type, which is replaced by HTML here; text types get the charset
// added, so "x.css" gives "text/css;charset=UTF-8".
QByteArray WebClientHandler::contentTypeFor(const QString &key) {
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(key, QMimeDatabase::MatchExtension);
    QByteArray name = type.isDefault() ? QByteArrayLiteral("text/html") : type.name().toLatin1();
    if (name.startsWith("text")) name += ";charset=UTF-8";
    return name;
}

std::optional<QByteArray> WebClientHandler::readBytes(const QString &key) const {
    QFile file(m_root + key);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    // A read that broke off gives nothing rather than a truncated file, which fileOf would
    // otherwise tag and keep.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

// Resources are compiled in and cannot change while the program runs, so they are read and hashed
// once. With a directory as root each request reads the file again and sees its current content.
std::optional<WebClientHandler::File> WebClientHandler::fileOf(const QString &key) const {
    const bool resources = m_root.startsWith(QLatin1Char(':'));
    if (resources) {
        if (const auto it = m_resources.constFind(key); it != m_resources.constEnd()) return *it;
    }
    std::optional<QByteArray> bytes = readBytes(key);
    if (!bytes) return std::nullopt;
    File read;
    read.plain = {std::move(*bytes), {}};
    read.plain.tag = QCryptographicHash::hash(read.plain.bytes, QCryptographicHash::Md5).toHex();
    // The build compresses the client's files once; the server never compresses per request.
    if (std::optional<QByteArray> compressed = readBytes(key + QStringLiteral(".gz"))) {
        read.gzip = Variant{std::move(*compressed), {}};
        read.gzip->tag = QCryptographicHash::hash(read.gzip->bytes, QCryptographicHash::Md5).toHex();
    }
    // Only files that exist are kept: the names asked for cannot make the table grow.
    if (resources) m_resources.insert(key, read);
    return read;
}

// Examples: "br, GZIP;q=0.5" accepts and "gzip;q=0" refuses. A weight that is no number converts
// to 0 and refuses as well. "*" is not taken as gzip, so such a client gets the plain form.
bool WebClientHandler::acceptsGzip(QByteArrayView acceptEncoding) {
    // [rfc7231] 5.3.4: a coding is acceptable unless its weight is zero.
    for (const QByteArray &item : acceptEncoding.toByteArray().split(',')) {
        const QByteArrayList parts = item.split(';');
        if (parts.first().trimmed().compare("gzip", Qt::CaseInsensitive) != 0) continue;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray parameter = parts[i].trimmed();
            if (parameter.startsWith("q=") && parameter.sliced(2).toDouble() <= 0.0) return false;
        }
        return true;
    }
    return false;
}

// The tag must be the plain form's, whichever form is sent: "v" names the content, not its
// encoding. A missing or outdated "v" falls back to revalidation.
QByteArray WebClientHandler::cachePolicyFor(const QString &key, const HttpRequest &request,
                                            const QByteArray &tag) {
    // The page names its script and styles with their tag ("app.js?v=<tag>"): such an address
    // always means the same bytes, so a browser keeps them; the page itself is revalidated on
    // every load, so a new build is seen at the next reload.
    const bool versioned = key.startsWith(QLatin1String("assets/web/")) &&
                           !key.endsWith(QLatin1String(".html")) && !tag.isEmpty() &&
                           request.queryValue(u"v") == QLatin1String(tag);
    return versioned ? QByteArrayLiteral("public, max-age=31536000, immutable")
                     : QByteArrayLiteral("no-cache");
}

HttpResponse WebClientHandler::serve(const HttpRequest &request, QByteArrayView path) const {
    const auto key = resourceKey(path);
    if (!key) return HttpResponse::text(404, QStringLiteral("not found"));
    const std::optional<File> file = fileOf(*key);
    if (!file) return HttpResponse::text(404, QStringLiteral("not found"));
    const bool compressed = file->gzip && acceptsGzip(request.headers.value("accept-encoding"));
    const Variant &variant = compressed ? *file->gzip : file->plain;

    HttpResponse response;
    response.headers.add(QByteArrayLiteral("cache-control"), cachePolicyFor(*key, request, file->plain.tag));
    response.headers.add(QByteArrayLiteral("content-security-policy"),
                         browser_safety::kPagePolicy.toByteArray());
    // Sent with the plain form too: a cache must know that the answer depends on the header, or it
    // could give one client's form to another.
    if (file->gzip) response.headers.add(QByteArrayLiteral("vary"), QByteArrayLiteral("accept-encoding"));
    // The tag is compared bare: a quoted tag does not match.
    if (request.headers.contains("if-none-match") && request.headers.value("if-none-match") == variant.tag) {
        // The tag compared belongs to the form chosen for this request, so a browser holding the
        // gzip form is not told that the plain one is unchanged. The cache, policy and vary
        // headers set above go out with the 304 as well.
        response.status = 304;
        response.headers.add(QByteArrayLiteral("etag"), variant.tag);
        return response;
    }
    response.status = 200;
    response.body = variant.bytes;
    // The type is that of the file itself, also when gzip bytes are sent; content-encoding tells
    // the browser to unpack them first.
    response.headers.add(QByteArrayLiteral("content-type"), contentTypeFor(*key));
    if (compressed) response.headers.add(QByteArrayLiteral("content-encoding"), QByteArrayLiteral("gzip"));
    response.headers.add(QByteArrayLiteral("etag"), variant.tag);
    return response;
}

} // namespace plenk
