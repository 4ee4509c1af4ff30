#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace plenk {

enum class FrameStatus {
    // More bytes are needed for the next event.
    Incomplete,
    // A whole text message (valid UTF-8); payload() holds it.
    Text,
    // A whole binary message; payload() holds it.
    Binary,
    // A ping; payload() is what the pong must carry.
    Ping,
    Pong,
    // The peer's close frame; closeCode() and payload() (the reason) tell why.
    Close,
    // [rfc6455] 7.4.1: 1002. An unmasked frame, RSV bits, an unknown opcode, a fragmented or
    // long control frame, a continuation out of place, a bad close frame.
    ProtocolError,
    // 1009: a message beyond the limit, known from the frame header alone.
    TooLarge,
    // 1007: a text message or close reason that is not UTF-8.
    InvalidText,
};

// The server side of the WebSocket framing ([rfc6455] 5): bytes from a client in, one event
// and the bytes it used out. Sans-I/O like the HTTP request parser, so a connection, a test
// and a fuzzer drive it alike. Fragments are joined into one message; control frames may come
// between them. An error is final: every later call answers it again.
class WebSocketFrameParser {
public:
    static constexpr quint16 kCloseNormal = 1000;
    static constexpr quint16 kCloseGoingAway = 1001;
    static constexpr quint16 kCloseProtocolError = 1002;
    static constexpr quint16 kCloseInvalidText = 1007;
    static constexpr quint16 kClosePolicy = 1008;
    static constexpr quint16 kCloseTooLarge = 1009;
    // [rfc6455] 7.1.5: the code a close frame without a payload stands for; never sent.
    static constexpr quint16 kCloseNoStatus = 1005;

    struct Step {
        FrameStatus status;
        // Bytes of the input used; the rest must be given again with what follows it.
        qsizetype consumed;
    };

    explicit WebSocketFrameParser(qsizetype maxMessageBytes);

    // Takes every whole frame up to the first event (continuation fragments need no event).
    Step feed(QByteArrayView bytes);

    [[nodiscard]] const QByteArray &payload() const { return m_payload; }
    // The code of a Close event (kCloseNoStatus when the frame had none).
    [[nodiscard]] quint16 closeCode() const { return m_closeCode; }
    // The close code that answers an error status.
    [[nodiscard]] static quint16 closeCodeFor(FrameStatus error);

private:
    enum class Opcode : quint8 {
        Continuation = 0x0,
        Text = 0x1,
        Binary = 0x2,
        Close = 0x8,
        Ping = 0x9,
        Pong = 0xA
    };

    Step fail(FrameStatus status, qsizetype consumed);
    FrameStatus finishControl(Opcode opcode, QByteArray payload);

    qsizetype m_maxMessageBytes;
    // The message being joined from fragments; its opcode, or Continuation when none is open.
    QByteArray m_message;
    Opcode m_messageOpcode = Opcode::Continuation;
    QByteArray m_payload;
    quint16 m_closeCode = kCloseNoStatus;
    FrameStatus m_error = FrameStatus::Incomplete;
};

// [rfc3629] 4: well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
[[nodiscard]] bool isValidUtf8(QByteArrayView bytes);

// One unmasked, unfragmented server frame ([rfc6455] 5.2).
[[nodiscard]] QByteArray serverFrame(quint8 opcode, QByteArrayView payload);
[[nodiscard]] inline QByteArray textFrame(QByteArrayView utf8) {
    return serverFrame(0x1, utf8);
}
[[nodiscard]] inline QByteArray binaryFrame(QByteArrayView bytes) {
    return serverFrame(0x2, bytes);
}
// A close frame with `code` ([rfc6455] 5.5.1); kCloseNoStatus gives the empty one.
[[nodiscard]] QByteArray closeFrame(quint16 code);

} // namespace plenk
