/*
 * Turns the bytes of a client into WebSocket events and builds the frames that go back. The caller
 * keeps a buffer, hands it to feed() and drops the consumed bytes; feed() checks a frame's header,
 * unmasks the payload, then joins it to the open message or passes a control frame to
 * finishControl(). What an event carries is read through payload() and closeCode() before the next
 * call, which may overwrite it. The first error is kept and ends the parser's use, so a new
 * connection needs a new parser. The frame builders at the end hold no state.
 */
#include "server/websocket_frame_parser.h"

namespace plenk {

namespace {

// Masks for the two fixed header bytes. For example, 0x81 0x85 is a final text frame (opcode 1)
// that is masked and carries 5 bytes.
constexpr quint8 kFin = 0x80;
constexpr quint8 kRsv = 0x70;
constexpr quint8 kOpcodeBits = 0x0F;
constexpr quint8 kMask = 0x80;
constexpr quint8 kLengthBits = 0x7F;
// [rfc6455] 5.5: control frames carry at most 125 bytes and are never fragmented.
constexpr qsizetype kMaxControlPayload = 125;

// The gaps 0x3 to 0x7 and 0xB to 0xF are reserved, so they are refused before the cast to Opcode.
bool isKnownOpcode(quint8 opcode) {
    return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA);
}

// [rfc6455] 7.4: the codes a peer may send; 1004-1006 and 1015 are reserved, 1016-2999 are
// unassigned, 3000-4999 belong to libraries and applications.
bool isSendableCloseCode(quint16 code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

quint8 byteAt(QByteArrayView bytes, qsizetype at) {
    return quint8(bytes[at]);
}

} // namespace

WebSocketFrameParser::WebSocketFrameParser(qsizetype maxMessageBytes)
    : m_maxMessageBytes(maxMessageBytes) {
}

// Any status other than the two named ones gets 1002, ProtocolError included.
quint16 WebSocketFrameParser::closeCodeFor(FrameStatus error) {
    switch (error) {
    case FrameStatus::TooLarge:
        return kCloseTooLarge;
    case FrameStatus::InvalidText:
        return kCloseInvalidText;
    default:
        return kCloseProtocolError;
    }
}

// Setting m_error is what makes the failure final, since feed() tests it on entry. The half-joined
// message is dropped too, and payload() is empty afterwards.
WebSocketFrameParser::Step WebSocketFrameParser::fail(FrameStatus status, qsizetype consumed) {
    m_error = status;
    m_message.clear();
    m_payload.clear();
    return {status, consumed};
}

WebSocketFrameParser::Step WebSocketFrameParser::feed(QByteArrayView bytes) {
    if (m_error != FrameStatus::Incomplete) return {m_error, 0};
    qsizetype used = 0;
    for (;;) {
        // used grows by whole frames only. A partial frame therefore stays with the caller, and
        // its header is parsed again from the first byte once more has arrived.
        const QByteArrayView frame = bytes.sliced(used);
        if (frame.size() < 2) return {FrameStatus::Incomplete, used};
        const quint8 first = byteAt(frame, 0);
        const quint8 second = byteAt(frame, 1);
        const bool fin = first & kFin;
        const quint8 opcodeBits = first & kOpcodeBits;
        const bool control = opcodeBits & 0x8;
        // What can be judged from the first two bytes is judged at once.
        if (first & kRsv) // no extension was agreed on
            return fail(FrameStatus::ProtocolError, used);
        if (!isKnownOpcode(opcodeBits)) return fail(FrameStatus::ProtocolError, used);
        // [rfc6455] 5.1: a server closes the connection on a frame that is not masked.
        if (!(second & kMask)) return fail(FrameStatus::ProtocolError, used);
        // The length markers 126 and 127 also exceed 125, so a control frame never reaches the
        // extended length below.
        if (control && (!fin || (second & kLengthBits) > kMaxControlPayload))
            return fail(FrameStatus::ProtocolError, used);
        const auto opcode = Opcode(opcodeBits);
        if (opcode == Opcode::Continuation && m_messageOpcode == Opcode::Continuation)
            return fail(FrameStatus::ProtocolError, used);
        if ((opcode == Opcode::Text || opcode == Opcode::Binary) && m_messageOpcode != Opcode::Continuation)
            return fail(FrameStatus::ProtocolError, used);

        // [rfc6455] 5.2: 7-bit length, or 126 + 16 bits, or 127 + 64 bits (top bit clear).
        quint64 length = second & kLengthBits;
        qsizetype header = 2;
        // The extended length is big-endian: a marker of 126 followed by 01 00 gives 256 and moves
        // header to 4, where the mask starts.
        if (length == 126 || length == 127) {
            const qsizetype extra = length == 126 ? 2 : 8;
            if (frame.size() < header + extra) return {FrameStatus::Incomplete, used};
            length = 0;
            for (qsizetype i = 0; i < extra; ++i)
                length = (length << 8) | byteAt(frame, header + i);
            header += extra;
            if (length >> 63) return fail(FrameStatus::ProtocolError, used);
        }
        // Earlier fragments passed this same test, so the difference does not go negative. With a
        // limit of 65536 and 65000 bytes joined, a fragment of 536 passes and one of 537 fails.
        // The test comes before the wait for the payload, so the caller need not buffer a message
        // that will be refused, and it bounds the length before the narrowing cast below.
        if (!control && length > quint64(m_maxMessageBytes - m_message.size()))
            return fail(FrameStatus::TooLarge, used);
        const qsizetype maskAt = header;
        header += 4;
        // Comparing what remains after the header avoids adding header to a length that has not
        // arrived; the first condition keeps the subtraction from going below zero.
        if (frame.size() < header || quint64(frame.size() - header) < length)
            return {FrameStatus::Incomplete, used};

        QByteArray payload(qsizetype(length), Qt::Uninitialized);
        // The four mask bytes repeat over the payload, so byte 5 is combined with mask byte 1.
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = char(byteAt(frame, header + i) ^ byteAt(frame, maskAt + (i & 3)));
        used += header + qsizetype(length);

        // A control frame leaves m_message and m_messageOpcode alone, which lets a ping arrive
        // between two fragments without disturbing the message being joined.
        if (control) {
            const FrameStatus status = finishControl(opcode, std::move(payload));
            if (status == FrameStatus::ProtocolError || status == FrameStatus::InvalidText)
                return fail(status, used);
            return {status, used};
        }
        if (opcode != Opcode::Continuation) m_messageOpcode = opcode;
        m_message += payload;
        // A fragment that does not end the message raises no event; the loop goes on with the next
        // frame in the same input.
        if (!fin) continue;
        const bool text = m_messageOpcode == Opcode::Text;
        m_payload = std::exchange(m_message, {});
        m_messageOpcode = Opcode::Continuation;
        // Text is checked only once joined, because a fragment may end in the middle of a
        // multi-byte character.
        if (text && !isValidUtf8(m_payload)) return fail(FrameStatus::InvalidText, used);
        return {text ? FrameStatus::Text : FrameStatus::Binary, used};
    }
}

FrameStatus WebSocketFrameParser::finishControl(Opcode opcode, QByteArray payload) {
    switch (opcode) {
    case Opcode::Ping:
        m_payload = std::move(payload);
        return FrameStatus::Ping;
    case Opcode::Pong:
        m_payload = std::move(payload);
        return FrameStatus::Pong;
    // Only Close gets here: feed() has already refused unknown opcodes and sends data opcodes
    // elsewhere.
    default:
        break;
    }
    // [rfc6455] 5.5.1: no payload, or a two-byte code and a UTF-8 reason.
    if (payload.isEmpty()) {
        m_closeCode = kCloseNoStatus;
        m_payload.clear();
        return FrameStatus::Close;
    }
    if (payload.size() < 2) return FrameStatus::ProtocolError;
    // The code is big-endian: 03 E8 is 1000. It is stored only after the reason has passed too, so
    // a refused frame leaves closeCode() unchanged.
    const quint16 code = quint16((quint8(payload[0]) << 8) | quint8(payload[1]));
    if (!isSendableCloseCode(code)) return FrameStatus::ProtocolError;
    m_payload = payload.sliced(2);
    if (!isValidUtf8(m_payload)) return FrameStatus::InvalidText;
    m_closeCode = code;
    return FrameStatus::Close;
}

bool isValidUtf8(QByteArrayView bytes) {
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const quint8 lead = quint8(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // [rfc3629] 4: the range of the second byte depends on the lead; the rest are 80..BF.
        qsizetype count;
        quint8 low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            count = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            count = 2;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            else if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            count = 3;
            if (lead == 0xF0)
                low = 0x90; // overlong
            else if (lead == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            // This refuses a stray continuation byte (80..BF), C0 and C1, which could only start
            // overlong forms, and F5 upwards.
            return false;
        }
        // The sequence needs count + 1 bytes. E2 82 at the end of the input leaves 2 with a count
        // of 2, so it is refused as cut short.
        if (size - i <= count) return false;
        const quint8 second = quint8(bytes[i + 1]);
        if (second < low || second > high) return false;
        for (qsizetype k = 2; k <= count; ++k)
            if ((quint8(bytes[i + k]) & 0xC0) != 0x80) return false;
        i += count + 1;
    }
    return true;
}

QByteArray serverFrame(quint8 opcode, QByteArrayView payload) {
    const qsizetype length = payload.size();
    QByteArray frame;
    // Ten bytes is the longest header: two fixed and eight of length.
    frame.reserve(10 + length);
    frame += char(kFin | (opcode & kOpcodeBits));
    // The shortest length form that fits is used: 300 becomes 126, 01, 2C. The mask bit stays
    // clear, as server frames are unmasked.
    if (length <= 125) {
        frame += char(length);
    } else if (length <= 0xFFFF) {
        frame += char(126);
        frame += char(length >> 8);
        frame += char(length & 0xFF);
    } else {
        frame += char(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += char((quint64(length) >> shift) & 0xFF);
    }
    frame += payload;
    return frame;
}

QByteArray closeFrame(quint16 code) {
    if (code == WebSocketFrameParser::kCloseNoStatus) return serverFrame(0x8, {});
    // Code 1000 gives the frame 88 02 03 E8.
    const char payload[2] = {char(code >> 8), char(code & 0xFF)};
    return serverFrame(0x8, QByteArrayView(payload, 2));
}

} // namespace plenk
