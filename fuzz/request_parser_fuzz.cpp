// The HTTP request parser meets hostile bytes: whole, and cut into pieces the way a socket
// delivers them. Either way it must give the same verdict, never read past its input and
// never take more than it was given.
#include "server/http/request_parser.h"

#include <cstdint>
#include <cstdlib>

using namespace plenk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    // Small limits so the fuzzer reaches them.
    constexpr qsizetype kHeader = 2048;
    constexpr quint64 kBody = 4096;
    const ParseResult whole = parseRequest(input, kHeader, kBody);
    if (whole.consumed < 0 || whole.consumed > input.size())
        std::abort();

    // The first byte picks a piece size; the parser sees what a connection would give it.
    const qsizetype piece = size ? 1 + data[0] % 64 : 1;
    RequestParser parser(kHeader, kBody);
    QByteArray pending;
    ParseStatus last = ParseStatus::Incomplete;
    for (qsizetype at = 0; at < input.size() && last != ParseStatus::Complete; at += piece) {
        pending += input.sliced(at, std::min(piece, input.size() - at)).toByteArray();
        for (;;) {
            const RequestParser::Step step = parser.feed(pending);
            if (step.consumed < 0 || step.consumed > pending.size())
                std::abort();
            pending.remove(0, step.consumed);
            last = step.status;
            if (last != ParseStatus::HeaderReady)
                break;
        }
        if (last != ParseStatus::Incomplete && last != ParseStatus::Complete)
            break;
    }
    // A complete request is complete however it arrived, with the same body.
    if (whole.status == ParseStatus::Complete) {
        if (last != ParseStatus::Complete || parser.takeRequest().body != whole.request.body)
            std::abort();
    }
    return 0;
}
