/*
 * Removes a spooled body's file when its object is destroyed, and looks up query parameters by
 * splitting the still-encoded query on each call.
 */
#include "server/http/http_request.h"

#include <QFile>

#include <optional>

namespace plenk {

SpooledBody::~SpooledBody() {
    if (!path.isEmpty())
        QFile::remove(path);
}

namespace {

// Finds name=value in "a=1&b=2"; names compare after decoding.
std::optional<QByteArray> findQueryValue(const QByteArray &query, QStringView name) {
    // Splitting comes before decoding, so an encoded "&" or "=" (%26, %3D) stays inside its name
    // or value. For "a&b=2", "a" is present with an empty value.
    for (const QByteArray &pair : query.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        const QByteArray key = equals < 0 ? pair : pair.left(equals);
        if (QString::fromUtf8(QByteArray::fromPercentEncoding(key)) == name)
            return equals < 0 ? QByteArray() : pair.mid(equals + 1);
    }
    return std::nullopt;
}

} // namespace

QString HttpRequest::queryValue(QStringView name) const {
    const auto value = findQueryValue(query, name);
    return value ? QString::fromUtf8(QByteArray::fromPercentEncoding(*value)) : QString();
}

bool HttpRequest::hasQueryValue(QStringView name) const { return findQueryValue(query, name).has_value(); }

} // namespace plenk
