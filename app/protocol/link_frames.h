#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// The sealed frames of the secure link (docs/protocol.md, "Sealed calls" and "Live channel"):
// a call's or an answer's body as frames `be32(length) || ciphertext`, each sealed with
// XChaCha20-Poly1305 under the direction's key, and the one-message frames of the live channel.
namespace plenk::link {

inline constexpr int kSessionIdSize = 22;
inline constexpr qsizetype kFramePlaintext = 64 * 1024;
inline constexpr qsizetype kFrameOverhead = 16; // the AEAD's tag
inline constexpr qsizetype kMaxFrameCiphertext = kFramePlaintext + kFrameOverhead;
// What precedes a call's frames: the session id and be64(n).
inline constexpr qsizetype kCallPrefixSize = kSessionIdSize + 8;

// Which stream a frame belongs to: its label in the associated data.
enum class Stream { Call, Answer };

// Seals one call's or answer's frames in order; the last one is marked final.
class FrameSealer final {
public:
    FrameSealer(QByteArray key, QByteArray noncePrefix, quint64 counter, QByteArray sessionId, Stream stream);
    [[nodiscard]] QByteArray seal(QByteArrayView plaintext, bool final);
    [[nodiscard]] bool finished() const { return m_finished; }

private:
    QByteArray m_key;
    QByteArray m_noncePrefix;
    quint64 m_counter;
    QByteArray m_sessionId;
    Stream m_stream;
    quint64 m_index = 0;
    bool m_finished = false;
};

// Opens the frames of one stream as their bytes arrive, in any pieces. Sans-I/O: push bytes,
// then take each opened frame's plaintext until none is complete.
class FrameOpener final {
public:
    enum class Status { NeedMore, Opened, Refused };
    struct Step {
        Status status = Status::NeedMore;
        QByteArray plaintext;
        bool final = false;
    };

    FrameOpener(QByteArray key, QByteArray noncePrefix, quint64 counter, QByteArray sessionId, Stream stream);
    void push(QByteArrayView bytes);
    [[nodiscard]] Step next();
    // The final frame has been opened (a stream that ends before it is refused).
    [[nodiscard]] bool finished() const { return m_finished; }
    [[nodiscard]] bool refused() const { return m_refused; }
    // Bytes pushed and not yet taken as frames.
    [[nodiscard]] qsizetype buffered() const { return m_buffer.size() - m_offset; }

private:
    QByteArray m_key;
    QByteArray m_noncePrefix;
    quint64 m_counter;
    QByteArray m_sessionId;
    Stream m_stream;
    quint64 m_index = 0;
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    bool m_finished = false;
    bool m_refused = false;
};

// One live channel's sealing: each side's messages under their own key, numbered from 0.
class LiveSealing final {
public:
    LiveSealing(QByteArrayView liveKey, quint64 counter, bool serverSide);
    [[nodiscard]] QByteArray seal(QByteArrayView plaintext);
    // Empty when the message does not open as the next one expected.
    [[nodiscard]] std::optional<QByteArray> open(QByteArrayView message);

private:
    QByteArray m_sendKey;
    QByteArray m_receiveKey;
    quint64 m_counter;
    quint64 m_sent = 0;
    quint64 m_received = 0;
};

// The head line of a call's plaintext: `{"method","path","type"}` then a new line.
struct CallHead {
    QString method;
    QString path; // with its query, as a request line carries it
    QString type;
};
[[nodiscard]] QByteArray writeCallHead(const CallHead &head);

// The head line of an answer's plaintext: `{"status","type","headers"}` then a new line.
struct AnswerHead {
    int status = 200;
    QString type;
    std::vector<std::pair<QString, QString>> headers; // names in lower case
};
[[nodiscard]] QByteArray writeAnswerHead(const AnswerHead &head);

// Splits a head line off the front of a stream's plaintext. nullopt while no new line has
// arrived within the limit; throws std::invalid_argument for a line that is no valid head.
inline constexpr qsizetype kMaxHeadLine = 16 * 1024;
[[nodiscard]] std::optional<CallHead> readCallHead(QByteArray &plaintext);
[[nodiscard]] std::optional<AnswerHead> readAnswerHead(QByteArray &plaintext);

} // namespace plenk::link
