#include "server/multipart_parser.h"

namespace plenk::multipart {

namespace {

// [rfc2046] 5.1.1: 1 to 70 characters.
constexpr qsizetype kMaxBoundaryLength = 70;

QByteArrayView trimmed(QByteArrayView text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix) {
    return text.size() >= prefix.size() && text.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// Parses "Name: value" lines (separated by CRLF); nothing when a line has no colon or no name.
std::optional<HttpHeaders> parseHeaders(QByteArrayView block) {
    HttpHeaders headers;
    while (!block.isEmpty()) {
        const qsizetype end = block.indexOf("\r\n");
        const QByteArrayView line = end < 0 ? block : block.first(end);
        block = end < 0 ? QByteArrayView() : block.sliced(end + 2);
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        const QByteArrayView name = colon < 0 ? QByteArrayView() : trimmed(line.first(colon));
        if (name.isEmpty())
            return std::nullopt;
        headers.add(name.toByteArray(), trimmed(line.sliced(colon + 1)).toByteArray());
    }
    return headers;
}

} // namespace

std::optional<QByteArray> boundaryOf(QByteArrayView contentType) {
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArrayView type = trimmed(semicolon < 0 ? contentType : contentType.first(semicolon));
    if (!startsWithNoCase(type, "multipart/") || semicolon < 0)
        return std::nullopt;
    QByteArrayView rest = contentType.sliced(semicolon + 1);
    while (!rest.isEmpty()) {
        const qsizetype next = rest.indexOf(';');
        const QByteArrayView parameter = trimmed(next < 0 ? rest : rest.first(next));
        rest = next < 0 ? QByteArrayView() : rest.sliced(next + 1);
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || trimmed(parameter.first(equals)).compare("boundary", Qt::CaseInsensitive) != 0)
            continue;
        QByteArrayView value = trimmed(parameter.sliced(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.sliced(1, value.size() - 2);
        if (value.isEmpty() || value.size() > kMaxBoundaryLength)
            return std::nullopt;
        return value.toByteArray();
    }
    return std::nullopt;
}

Result parse(QByteArrayView contentType, QByteArrayView body) {
    Result result;
    const std::optional<QByteArray> boundary = boundaryOf(contentType);
    if (!boundary) {
        result.status = Status::NotMultipart;
        return result;
    }
    const QByteArray delimiter = "--" + *boundary;
    const QByteArray innerDelimiter = "\r\n" + delimiter;

    // The first delimiter starts the body or a line after the preamble.
    qsizetype position = 0;
    if (!body.startsWith(delimiter)) {
        const qsizetype first = body.indexOf(innerDelimiter);
        if (first < 0)
            return result;
        position = first + 2;
    }
    position += delimiter.size();

    for (;;) {
        // After a delimiter: "--" closes the body; otherwise optional padding and CRLF.
        if (body.sliced(position).startsWith("--")) {
            result.status = Status::Ok;
            return result;
        }
        while (position < body.size() && (body[position] == ' ' || body[position] == '\t'))
            ++position;
        if (!body.sliced(position).startsWith("\r\n"))
            return result;
        position += 2;
        if (result.parts.size() >= kMaxParts)
            return result;

        // Headers end with an empty line; a part without headers starts with it directly.
        qsizetype headerEnd;
        qsizetype contentStart;
        if (body.sliced(position).startsWith("\r\n")) {
            headerEnd = position;
            contentStart = position + 2;
        } else {
            headerEnd = body.indexOf("\r\n\r\n", position);
            if (headerEnd < 0 || headerEnd - position > kMaxPartHeaderBytes)
                return result;
            contentStart = headerEnd + 4;
        }
        std::optional<HttpHeaders> headers = parseHeaders(body.sliced(position, headerEnd - position));
        if (!headers)
            return result;

        const qsizetype contentEnd = body.indexOf(innerDelimiter, contentStart);
        if (contentEnd < 0)
            return result;
        result.parts.append(Part{std::move(*headers), body.sliced(contentStart, contentEnd - contentStart).toByteArray()});
        position = contentEnd + innerDelimiter.size();
    }
}

} // namespace plenk::multipart
