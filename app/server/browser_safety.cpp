#include "server/browser_safety.h"

namespace plenk::browser_safety {

namespace {

// A file shown inline is still a document of its own: no script, no plugin, nothing loaded
// but the file itself, in a unique origin.
constexpr QByteArrayView kInertFilePolicy =
    "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'; sandbox";
// A PDF needs the browser's viewer, which a `default-src 'none'` would block; the sandbox alone
// keeps it out of the server's origin.
constexpr QByteArrayView kPdfPolicy = "sandbox";
// A file that is saved is never rendered; should a browser render it anyway, nothing runs.
constexpr QByteArrayView kSavedFilePolicy = "default-src 'none'; sandbox";

bool startsWithType(QByteArrayView type, QByteArrayView prefix) {
    return type.size() >= prefix.size() &&
           type.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

} // namespace

void addToEveryAnswer(HttpHeaders &headers) {
    headers.setDefault(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff"));
    headers.setDefault(QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer"));
    headers.setDefault(QByteArrayLiteral("X-Frame-Options"), QByteArrayLiteral("DENY"));
}

bool isInertType(QByteArrayView contentType) {
    const QByteArrayView type =
        contentType.first(contentType.indexOf(';') < 0 ? contentType.size() : contentType.indexOf(';'))
            .trimmed();
    static constexpr QByteArrayView kInertImages[] = {"image/png",
                                                      "image/jpeg",
                                                      "image/gif",
                                                      "image/webp",
                                                      "image/bmp",
                                                      "image/avif",
                                                      "image/vnd.microsoft.icon",
                                                      "image/x-icon"};
    for (QByteArrayView inert : kInertImages)
        if (type.compare(inert, Qt::CaseInsensitive) == 0) return true;
    return startsWithType(type, "audio/") || startsWithType(type, "video/") ||
           type.compare("application/pdf", Qt::CaseInsensitive) == 0 ||
           type.compare("text/plain", Qt::CaseInsensitive) == 0;
}

void addFileAnswerHeaders(HttpHeaders &headers, const QString &fileName, QByteArrayView contentType,
                          bool saveRequested) {
    const bool shown = !saveRequested && isInertType(contentType);
    QByteArray type = saveRequested || contentType.isEmpty() ? QByteArrayLiteral("application/octet-stream")
                                                             : contentType.toByteArray();
    headers.set(QByteArrayLiteral("Content-Type"), std::move(type));
    headers.set(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff"));
    if (!shown) {
        headers.set(QByteArrayLiteral("Content-Disposition"), attachmentDisposition(fileName));
        headers.set(QByteArrayLiteral("Content-Security-Policy"), kSavedFilePolicy.toByteArray());
    } else {
        const bool pdf = contentType.compare("application/pdf", Qt::CaseInsensitive) == 0;
        headers.set(QByteArrayLiteral("Content-Security-Policy"),
                    (pdf ? kPdfPolicy : kInertFilePolicy).toByteArray());
    }
}

QByteArray attachmentDisposition(const QString &fileName) {
    // The stand-in keeps printable ASCII apart from the quote and the backslash, which would
    // need escaping that not every browser undoes.
    QByteArray standIn;
    for (const QChar c : fileName)
        standIn +=
            c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'"' && c != u'\\' ? char(c.unicode()) : '_';
    if (standIn.isEmpty()) standIn = "download";
    // [rfc8187] 3.2.1 attr-char: ALPHA / DIGIT / "!" / "#" / "$" / "&" / "+" / "-" / "." / "^" /
    // "_" / "`" / "|" / "~"; everything else is percent-encoded UTF-8.
    const QByteArray encoded = fileName.toUtf8().toPercentEncoding("!#$&+^`|");
    return "attachment; filename=\"" + standIn + "\"; filename*=UTF-8''" + encoded;
}

} // namespace plenk::browser_safety
