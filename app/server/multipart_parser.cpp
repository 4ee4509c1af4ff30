/*
 * Splits a multipart body into parts by searching for the boundary named in the content type. One
 * template does the parsing for bodies in memory and in files; the two body classes give it the
 * same reads and searches by absolute offset. Parts in memory get a copy of their content, while
 * parts of a file carry only offset and size. The status becomes Ok only at the closing delimiter,
 * so an earlier return can leave parts in a result that is not Ok.
 */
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
    // The size test comes first because first() must not be asked for more bytes than the view
    // holds.
    return text.size() >= prefix.size() && text.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// Parses "Name: value" lines (separated by CRLF); nothing when a line has no colon or no name.
std::optional<HttpHeaders> parseHeaders(QByteArrayView block) {
    HttpHeaders headers;
    while (!block.isEmpty()) {
        const qsizetype end = block.indexOf("\r\n");
        const QByteArrayView line = end < 0 ? block : block.first(end);
        // The last line has no CRLF of its own, since the caller cuts the block before the empty
        // line; it then takes all that is left.
        block = end < 0 ? QByteArrayView() : block.sliced(end + 2);
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // Only the first colon separates, so a value may contain more of them. A line such as ":
        // x" has an empty name and refuses the whole block.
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
    // Without a semicolon there are no parameters, hence no boundary to find.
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
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        // The value "abc" in quotes gives abc.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.sliced(1, value.size() - 2);
        // The first boundary parameter decides: if it is empty or too long, later ones are not
        // tried.
        if (value.isEmpty() || value.size() > kMaxBoundaryLength)
            return std::nullopt;
        return value.toByteArray();
    }
    return std::nullopt;
}

namespace {

// A body held in memory.
class MemoryBody {
public:
    explicit MemoryBody(QByteArrayView body) : m_body(body) {}
    [[nodiscard]] qint64 size() const { return m_body.size(); }
    [[nodiscard]] QByteArray read(qint64 position, qint64 length) const {
        if (position >= m_body.size())
            return {};
        return m_body.sliced(position, std::min(length, m_body.size() - position)).toByteArray();
    }
    [[nodiscard]] bool startsWith(qint64 position, QByteArrayView text) const {
        return position <= m_body.size() && m_body.sliced(position).startsWith(text);
    }
    [[nodiscard]] qint64 indexOf(QByteArrayView text, qint64 from, qint64 within) const {
        // The view is cut at from + within, so a match must end inside that range, yet the result
        // still counts from the start of the body.
        const qint64 found = m_body.first(std::min(m_body.size(), from + within)).indexOf(text, from);
        return found;
    }

private:
    QByteArrayView m_body;
};

// A body in a file, read a window at a time.
class FileBody {
public:
    explicit FileBody(QIODevice &file) : m_file(file), m_size(file.size()) {}
    [[nodiscard]] qint64 size() const { return m_size; }
    // Seeks before each read, so calls do not depend on where the last one left the device, but
    // they do move its position. Past the end or after a failed seek the result is empty.
    [[nodiscard]] QByteArray read(qint64 position, qint64 length) const {
        if (position >= m_size || !m_file.seek(position))
            return {};
        return m_file.read(std::min(length, m_size - position));
    }
    [[nodiscard]] bool startsWith(qint64 position, QByteArrayView text) const {
        // Near the end the read comes back shorter than the text and so compares unequal.
        return read(position, text.size()) == text;
    }
    // Windows overlap by the text's length, so that no occurrence is split between two.
    [[nodiscard]] qint64 indexOf(QByteArrayView text, qint64 from, qint64 within) const {
        const qint64 end = std::min(m_size, from + within);
        for (qint64 start = from; start < end;) {
            const QByteArray window = read(start, std::min<qint64>(kWindow, end - start));
            // Covers a failed or short read as well as the end. It also ensures that the step
            // below is at least one byte, so the loop cannot stall.
            if (window.size() < text.size())
                return -1;
            const qsizetype found = window.indexOf(text);
            if (found >= 0)
                return start + found;
            if (start + window.size() >= end)
                return -1;
            // The last text.size() - 1 bytes are read again. For a text of 4 bytes, the window
            // after 0 to 262143 starts at 262141, so a match across the edge is found whole.
            start += window.size() - text.size() + 1;
        }
        return -1;
    }

private:
    static constexpr qint64 kWindow = 256 * 1024;
    QIODevice &m_file;
    qint64 m_size;
};

template <typename Body> Result parseBody(QByteArrayView contentType, const Body &body) {
    Result result;
    const std::optional<QByteArray> boundary = boundaryOf(contentType);
    if (!boundary) {
        result.status = Status::NotMultipart;
        return result;
    }
    const QByteArray delimiter = "--" + *boundary;
    // The CRLF before a delimiter belongs to the delimiter, so it is not counted as part content.
    const QByteArray innerDelimiter = "\r\n" + delimiter;
    const qint64 everything = body.size();

    // The first delimiter starts the body or a line after the preamble.
    qint64 position = 0;
    if (!body.startsWith(0, delimiter)) {
        const qint64 first = body.indexOf(innerDelimiter, 0, everything);
        if (first < 0)
            return result;
        // Skips the CRLF of the match, so that both cases stand at the dashes before the
        // delimiter's length is added.
        position = first + 2;
    }
    position += delimiter.size();

    // Each round starts directly behind a delimiter.
    for (;;) {
        // After a delimiter: "--" closes the body; otherwise optional padding and CRLF.
        if (body.startsWith(position, "--")) {
            result.status = Status::Ok;
            return result;
        }
        // At the end of the body read() gives an empty array, which ends this loop too.
        for (QByteArray next = body.read(position, 1); next == " " || next == "\t"; next = body.read(position, 1))
            ++position;
        if (!body.startsWith(position, "\r\n"))
            return result;
        position += 2;
        // Tested after the closing delimiter, so a body with exactly kMaxParts parts is still
        // accepted.
        if (result.parts.size() >= kMaxParts)
            return result;

        // Headers end with an empty line; a part without headers starts with it directly.
        qint64 headerEnd;
        qint64 contentStart;
        // The search below would miss this single CRLF and run on into the content for an empty
        // line.
        if (body.startsWith(position, "\r\n")) {
            headerEnd = position;
            contentStart = position + 2;
        } else {
            // The 4 extra bytes leave room for the terminator behind a header block of exactly the
            // largest size.
            headerEnd = body.indexOf("\r\n\r\n", position, kMaxPartHeaderBytes + 4);
            if (headerEnd < 0 || headerEnd - position > kMaxPartHeaderBytes)
                return result;
            contentStart = headerEnd + 4;
        }
        std::optional<HttpHeaders> headers = parseHeaders(body.read(position, headerEnd - position));
        if (!headers)
            return result;

        // With boundary b, the body "--b", CRLF, "A: 1", two CRLFs, "hi", CRLF, "--b--" has its
        // headers at 5 to 8 and its content at 13. The delimiter is found at 15, giving size 2,
        // and the next round starts at 20, on the closing dashes.
        const qint64 contentEnd = body.indexOf(innerDelimiter, contentStart, everything);
        if (contentEnd < 0)
            return result;
        Part part{std::move(*headers), {}, contentStart, contentEnd - contentStart};
        result.parts.append(std::move(part));
        position = contentEnd + innerDelimiter.size();
    }
}

} // namespace

Result parse(QByteArrayView contentType, QByteArrayView body) {
    Result result = parseBody(contentType, MemoryBody(body));
    // Runs whatever the status, so parts found before a failure have their content too.
    for (Part &part : result.parts)
        part.content = body.sliced(part.contentOffset, part.contentSize).toByteArray();
    return result;
}

// The content of each part stays empty here; a caller reads it from the device by contentOffset
// and contentSize.
Result parseFile(QByteArrayView contentType, QIODevice &body) { return parseBody(contentType, FileBody(body)); }

} // namespace plenk::multipart
