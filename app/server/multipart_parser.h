#pragma once

#include "server/http/http_headers.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QList>

#include <optional>

namespace plenk {

// A pure parser of multipart bodies ([rfc2046] 5.1.1, [rfc7578]): bytes in, parts out, no I/O,
// so that hostile input can be fed to it directly.
namespace multipart {

// Parts beyond this make the body malformed: a body of tiny parts would otherwise cost far more
// memory than its size.
constexpr qsizetype kMaxParts = 1000;
// The header block of one part; larger is malformed.
constexpr qsizetype kMaxPartHeaderBytes = 16 * 1024; // 16 KiB

struct Part {
    HttpHeaders headers;
    // The content (parse()); for parseFile() it stays empty and the range below names it.
    QByteArray content;
    // Where the content lies in the body.
    qint64 contentOffset = 0;
    qint64 contentSize = 0;
};

enum class Status { Ok, NotMultipart, Malformed };

struct Result {
    Status status = Status::Malformed;
    QList<Part> parts;
};

// The boundary of a Content-Type of the "multipart" family ("multipart/form-data;
// boundary=x" or boundary="x"); nothing for another type or a missing or invalid boundary.
[[nodiscard]] std::optional<QByteArray> boundaryOf(QByteArrayView contentType);

// Splits the body into its parts in order. NotMultipart when the content type has no usable
// boundary; Malformed when the body does not hold a well-formed sequence of parts that ends
// with the closing delimiter.
[[nodiscard]] Result parse(QByteArrayView contentType, QByteArrayView body);

// The same for a body in a file (an upload written to disk as it arrived), read in pieces so
// that it is never held whole: the parts' contents are left in the file, named by their range.
[[nodiscard]] Result parseFile(QByteArrayView contentType, QIODevice &body);

} // namespace multipart
} // namespace plenk
