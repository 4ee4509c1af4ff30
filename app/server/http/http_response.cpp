/*
 * Builds response values and the standard text that goes with them. text() goes through bytes(),
 * which fills the in-memory body, while streamed() takes over a device instead. Status phrases
 * come from a fixed table, the date from a cache renewed when the second changes.
 */
#include "server/http/http_response.h"

#include <QDateTime>
#include <QLocale>

namespace plenk {

HttpResponse HttpResponse::text(int status, const QString &body) {
    // The charset named here has to match the toUtf8() conversion.
    return bytes(status, body.toUtf8(), QByteArrayLiteral("text/plain; charset=utf-8"));
}

HttpResponse HttpResponse::bytes(int status, QByteArray body, QByteArray contentType) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    if (!contentType.isEmpty())
        response.headers.add(QByteArrayLiteral("Content-Type"), std::move(contentType));
    return response;
}

// Sets no Content-Type, unlike bytes(); the caller adds it to the headers.
HttpResponse HttpResponse::streamed(int status, std::unique_ptr<QIODevice> stream, std::optional<qint64> length) {
    HttpResponse response;
    response.status = status;
    response.stream = std::move(stream);
    response.streamLength = length;
    return response;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100: return QByteArrayLiteral("Continue");
    case 101: return QByteArrayLiteral("Switching Protocols");
    case 200: return QByteArrayLiteral("OK");
    case 204: return QByteArrayLiteral("No Content");
    case 206: return QByteArrayLiteral("Partial Content");
    case 304: return QByteArrayLiteral("Not Modified");
    case 400: return QByteArrayLiteral("Bad Request");
    case 401: return QByteArrayLiteral("Unauthorized");
    case 403: return QByteArrayLiteral("Forbidden");
    case 404: return QByteArrayLiteral("Not Found");
    case 405: return QByteArrayLiteral("Method Not Allowed");
    case 408: return QByteArrayLiteral("Request Timeout");
    case 413: return QByteArrayLiteral("Payload Too Large");
    case 416: return QByteArrayLiteral("Range Not Satisfiable");
    case 417: return QByteArrayLiteral("Expectation Failed");
    case 431: return QByteArrayLiteral("Request Header Fields Too Large");
    case 500: return QByteArrayLiteral("Internal Server Error");
    case 501: return QByteArrayLiteral("Not Implemented");
    case 503: return QByteArrayLiteral("Service Unavailable");
    case 505: return QByteArrayLiteral("HTTP Version Not Supported");
    // A code without a case, such as 302, still gets a phrase, so the result is never empty.
    default: return QByteArrayLiteral("Unknown");
    }
}

QByteArray httpDate() {
    // Formatting is the costly part; a server answering thousands of requests a second reuses
    // the text for the rest of the second.
    static qint64 cachedSecond = -1;
    // Both statics are shared by all callers without a lock, so calls have to stay on one thread.
    static QByteArray cachedText;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 second = now.toSecsSinceEpoch();
    // Tests for inequality, so a clock set back also renews the text; the initial -1 makes the
    // first call format it.
    if (second != cachedSecond) {
        cachedSecond = second;
        // The C locale keeps day and month names in English whatever the system's language, as an
        // HTTP date requires.
        cachedText = QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
    }
    return cachedText;
}

} // namespace plenk
