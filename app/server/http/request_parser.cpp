#include "server/http/request_parser.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cctype>
#include <optional>

namespace plenk {

namespace bhttp = boost::beast::http;

struct RequestParser::Impl {
    std::optional<bhttp::request_parser<bhttp::string_body>> parser;
};

namespace {

bool isTokenChar(char c) {
    // [rfc7230] 3.2.6 tchar
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool validTargetBytes(QByteArrayView target) {
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return false;
    return true;
}

// [rfc7230] 3.3.3: a request whose Transfer-Encoding does not end in chunked has a body of
// unknown length; Beast takes it as no body at all, and its bytes would be read as the next
// request (request smuggling behind a proxy that reads it otherwise). Chunked is the one coding
// understood here, and it may come only last and once.
bool acceptableTransferEncoding(const HttpHeaders &headers) {
    QList<QByteArray> codings;
    bool present = false;
    for (const auto &[name, value] : headers) {
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) != 0)
            continue;
        present = true;
        for (const QByteArray &coding : value.split(','))
            if (const QByteArray trimmed = coding.trimmed(); !trimmed.isEmpty())
                codings.append(trimmed);
    }
    if (!present)
        return true;
    return codings.size() == 1 && codings.front().compare("chunked", Qt::CaseInsensitive) == 0;
}

// [rfc7230] 5.4: an HTTP/1.1 request names its host in exactly one Host field.
bool acceptableHost(const HttpRequest &request) {
    int hosts = 0;
    for (const auto &field : request.headers)
        if (field.first.compare("Host", Qt::CaseInsensitive) == 0)
            ++hosts;
    return hosts == 1 || (hosts == 0 && request.version == 10);
}

} // namespace

bool splitTarget(QByteArrayView target, QByteArray &path, QByteArray &query) {
    if (target.isEmpty() || !validTargetBytes(target))
        return false;
    if (target == "*") {
        path = "*";
        query.clear();
        return true;
    }
    QByteArrayView rest = target;
    if (!target.startsWith('/')) {
        // Absolute form: scheme "://" authority path
        const qsizetype schemeEnd = target.indexOf("://");
        if (schemeEnd <= 0)
            return false;
        for (char c : target.first(schemeEnd))
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
                return false;
        const QByteArrayView afterScheme = target.sliced(schemeEnd + 3);
        const qsizetype pathStart = afterScheme.indexOf('/');
        const qsizetype queryStart = afterScheme.indexOf('?');
        if (pathStart < 0 || (queryStart >= 0 && queryStart < pathStart)) {
            path = "/";
            query = queryStart >= 0 ? afterScheme.sliced(queryStart + 1).toByteArray() : QByteArray();
            return true;
        }
        rest = afterScheme.sliced(pathStart);
    }
    const qsizetype queryStart = rest.indexOf('?');
    const QByteArrayView beforeFragment = rest.first(rest.indexOf('#') < 0 ? rest.size() : rest.indexOf('#'));
    if (queryStart < 0 || queryStart > beforeFragment.size()) {
        path = beforeFragment.toByteArray();
        query.clear();
    } else {
        path = beforeFragment.first(queryStart).toByteArray();
        query = beforeFragment.sliced(queryStart + 1).toByteArray();
    }
    return true;
}

RequestParser::RequestParser(qsizetype maxHeaderBytes, quint64 maxBodyBytes)
    : m_impl(std::make_unique<Impl>()), m_maxHeaderBytes(maxHeaderBytes), m_maxBodyBytes(maxBodyBytes) {
    reset();
}

RequestParser::~RequestParser() = default;

void RequestParser::reset() {
    m_impl->parser.emplace();
    m_impl->parser->header_limit(static_cast<std::uint32_t>(m_maxHeaderBytes));
    m_impl->parser->body_limit(m_maxBodyBytes);
    // Stop after the header, so that an upgrade can be taken over before any body byte.
    m_impl->parser->eager(false);
    m_request = HttpRequest();
    m_headerBytes = 0;
    m_headerReported = false;
}

RequestParser::Step RequestParser::feed(QByteArrayView bytes) {
    auto &parser = *m_impl->parser;
    qsizetype consumed = 0;
    for (;;) {
        if (parser.is_done())
            return {ParseStatus::Complete, consumed};
        const bool inHeader = !parser.is_header_done();
        boost::beast::error_code error;
        const std::size_t used =
            parser.put(boost::asio::const_buffer(bytes.data() + consumed, std::size_t(bytes.size() - consumed)), error);
        consumed += qsizetype(used);
        // Beast takes complete header lines as they arrive and applies its limit within one
        // call only; the size of the whole header is counted here, across calls.
        if (inHeader)
            m_headerBytes += qsizetype(used);
        if (error == bhttp::error::need_more) {
            // Report the limit as soon as the header taken and the bytes waiting pass it,
            // rather than waiting for the end of the header.
            if (!parser.is_header_done() && m_headerBytes + (bytes.size() - consumed) > m_maxHeaderBytes)
                return {ParseStatus::HeaderTooLarge, consumed};
            return {ParseStatus::Incomplete, consumed};
        }
        if (error == bhttp::error::header_limit)
            return {ParseStatus::HeaderTooLarge, consumed};
        if (error == bhttp::error::body_limit)
            return {ParseStatus::BodyTooLarge, consumed};
        if (error)
            return {ParseStatus::BadRequest, consumed};
        if (parser.is_header_done() && !m_headerReported) {
            if (m_headerBytes > m_maxHeaderBytes)
                return {ParseStatus::HeaderTooLarge, consumed};
            m_headerReported = true;
            const auto &message = parser.get();
            m_request.method = QByteArray(message.method_string().data(), qsizetype(message.method_string().size()));
            m_request.target = QByteArray(message.target().data(), qsizetype(message.target().size()));
            m_request.version = int(message.version());
            m_request.keepAlive = message.keep_alive();
            for (const auto &field : message)
                m_request.headers.add(QByteArray(field.name_string().data(), qsizetype(field.name_string().size())),
                                      QByteArray(field.value().data(), qsizetype(field.value().size())));
            if (m_request.version != 10 && m_request.version != 11)
                return {ParseStatus::BadRequest, consumed};
            for (char c : m_request.method)
                if (!isTokenChar(c))
                    return {ParseStatus::BadRequest, consumed};
            if (!splitTarget(m_request.target, m_request.path, m_request.query))
                return {ParseStatus::BadRequest, consumed};
            if (!acceptableTransferEncoding(m_request.headers) || !acceptableHost(m_request))
                return {ParseStatus::BadRequest, consumed};
            parser.eager(true);
            return {ParseStatus::HeaderReady, consumed};
        }
        if (used == 0 && !parser.is_done())
            return {ParseStatus::Incomplete, consumed};
    }
}

bool RequestParser::limitBody(quint64 maxBytes) {
    auto &parser = *m_impl->parser;
    // Beast checks a declared length against the limit when the header ends, a chunked body
    // chunk by chunk.
    if (const auto length = parser.content_length(); length && *length > maxBytes)
        return false;
    parser.body_limit(maxBytes);
    return true;
}

std::optional<quint64> RequestParser::remainingBodyBytes() const {
    const auto &parser = *m_impl->parser;
    if (!parser.is_header_done() || parser.chunked())
        return std::nullopt;
    if (const auto remaining = parser.content_length_remaining())
        return quint64(*remaining);
    return std::nullopt;
}

QByteArray RequestParser::takeBodyBytes() {
    std::string &body = m_impl->parser->get().body();
    QByteArray bytes(body.data(), qsizetype(body.size()));
    // The capacity stays: the next bytes are written over the same few pages.
    body.clear();
    return bytes;
}

HttpRequest RequestParser::takeRequest() {
    HttpRequest request = std::move(m_request);
    std::string &body = m_impl->parser->get().body();
    request.body = QByteArray(body.data(), qsizetype(body.size()));
    body.clear();
    m_request = HttpRequest();
    return request;
}

ParseResult parseRequest(QByteArrayView bytes, qsizetype maxHeaderBytes, quint64 maxBodyBytes) {
    RequestParser parser(maxHeaderBytes, maxBodyBytes);
    qsizetype consumed = 0;
    for (;;) {
        const RequestParser::Step step = parser.feed(bytes.sliced(consumed));
        consumed += step.consumed;
        switch (step.status) {
        case ParseStatus::HeaderReady:
            continue;
        case ParseStatus::Complete:
            return {ParseStatus::Complete, parser.takeRequest(), consumed};
        default:
            return {step.status, parser.head(), consumed};
        }
    }
}

} // namespace plenk
