// The WebSocket frame parser meets hostile bytes: whole, and cut into pieces the way a socket
// delivers them. Either way it must give the same events, never read past its input and never
// take more than it was given.
#include "server/websocket_frame_parser.h"

#include <QList>
#include <cstdint>
#include <cstdlib>

using namespace plenk;

namespace {

struct Event {
    FrameStatus status;
    QByteArray payload;
    quint16 closeCode;
    bool operator==(const Event &) const = default;
};

bool isError(FrameStatus status) {
    return status == FrameStatus::ProtocolError || status == FrameStatus::TooLarge ||
           status == FrameStatus::InvalidText;
}

QList<Event> events(QByteArrayView input, qsizetype piece) {
    // A small limit so the fuzzer reaches it.
    WebSocketFrameParser parser(4096);
    QList<Event> result;
    QByteArray pending;
    for (qsizetype at = 0; at < input.size(); at += piece) {
        pending += input.sliced(at, std::min(piece, input.size() - at)).toByteArray();
        for (;;) {
            const WebSocketFrameParser::Step step = parser.feed(pending);
            if (step.consumed < 0 || step.consumed > pending.size()) std::abort();
            pending.remove(0, step.consumed);
            if (step.status == FrameStatus::Incomplete) break;
            result.append({step.status, parser.payload(), parser.closeCode()});
            if (isError(step.status)) return result;
            // Text messages are well-formed UTF-8, and so are close reasons.
            if ((step.status == FrameStatus::Text || step.status == FrameStatus::Close) &&
                !isValidUtf8(parser.payload()))
                std::abort();
        }
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<Event> whole = events(input, std::max<qsizetype>(1, input.size()));
    // The first byte picks a piece size.
    const qsizetype piece = size ? 1 + data[0] % 64 : 1;
    if (events(input, piece) != whole) std::abort();
    return 0;
}
