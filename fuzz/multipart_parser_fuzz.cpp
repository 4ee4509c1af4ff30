// The multipart parser of /file/upload meets a hostile Content-Type and body. Input: the
// Content-Type value up to the first "\n", the body after it.
//
// Whatever it accepts it must read the same way again: the parts written out in their plainest
// form (no preamble, no padding, "name:value" fields) parse to the very same parts. A part's
// content never holds the delimiter that should have ended it.
#include "fuzz_support.h"
#include "server/multipart_parser.h"

using namespace plenk;

namespace {

QByteArray plainForm(const QByteArray &boundary, const QList<multipart::Part> &parts) {
    QByteArray body;
    for (const multipart::Part &part : parts) {
        body += "--" + boundary + "\r\n";
        for (const auto &[name, value] : part.headers)
            body += name + ':' + value + "\r\n";
        body += "\r\n" + part.content + "\r\n";
    }
    return body + "--" + boundary + "--";
}

bool sameParts(const QList<multipart::Part> &a, const QList<multipart::Part> &b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].content != b[i].content || a[i].headers.size() != b[i].headers.size()) return false;
        if (!std::equal(a[i].headers.begin(), a[i].headers.end(), b[i].headers.begin())) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArrayView input = fuzz::bytesOf(data, size);
    const qsizetype newline = input.indexOf('\n');
    const QByteArrayView contentType = newline < 0 ? input : input.first(newline);
    const QByteArrayView body = newline < 0 ? QByteArrayView() : input.sliced(newline + 1);

    const std::optional<QByteArray> boundary = multipart::boundaryOf(contentType);
    const multipart::Result result = multipart::parse(contentType, body);
    fuzz::require((result.status == multipart::Status::NotMultipart) == !boundary,
                  "the body is judged multipart exactly when the type has a boundary");
    if (!boundary) return 0;
    // [rfc2046] 5.1.1: 1 to 70 characters.
    fuzz::require(!boundary->isEmpty() && boundary->size() <= 70, "a boundary of 1 to 70 characters");
    if (result.status != multipart::Status::Ok) return 0;

    fuzz::require(result.parts.size() <= multipart::kMaxParts, "no more parts than the cap");
    const QByteArray delimiter = "\r\n--" + *boundary;
    for (const multipart::Part &part : result.parts)
        fuzz::require(!part.content.contains(delimiter), "a part ends at the first delimiter");

    const QByteArray again = plainForm(*boundary, result.parts);
    const multipart::Result reread =
        multipart::parse("multipart/form-data; boundary=\"" + *boundary + '"', again);
    fuzz::require(reread.status == multipart::Status::Ok, "the plain form of accepted parts is accepted");
    fuzz::require(sameParts(reread.parts, result.parts), "the plain form reads as the same parts");
    return 0;
}
