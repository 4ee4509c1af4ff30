#pragma once

#include "protocol/link_crypto.h"
#include "protocol/link_frames.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The client's side of the secure link without any I/O: the bodies of the handshake's two
// requests, the check of the server's tag, and the sealing of calls (docs/protocol.md).
namespace plenk::link {

class ClientHandshake final {
public:
    // `secret`: passwordSecret() of the code, or deviceSecret() of a device key.
    ClientHandshake(QByteArrayView secret, const QString &node, const QString &origin, const QString &device);

    // The body of POST /link/hello.
    [[nodiscard]] QByteArray helloBody() const;
    // Takes the hello answer; the body of POST /link/confirm, or nothing when it is unusable.
    [[nodiscard]] std::optional<QByteArray> confirmBody(QByteArrayView helloAnswer);
    // Takes the confirm answer: true when the server proved it holds the same secret.
    [[nodiscard]] bool verify(QByteArrayView confirmAnswer) const;

    [[nodiscard]] const QString &session() const { return m_session; }
    [[nodiscard]] const SessionKeys &keys() const { return m_keys; }

private:
    QByteArray m_sid;
    QString m_device;
    std::optional<CpaceShare> m_own;
    QString m_session;
    SessionKeys m_keys;
};

// A whole call's body: the session id, be64(n) and the sealed frames of head and body.
[[nodiscard]] QByteArray sealCall(const SessionKeys &keys, const QString &session, quint64 n, const CallHead &head,
                                  QByteArrayView body);

// Reads one sealed answer as its bytes arrive: the head, then the body in pieces.
class AnswerReader final {
public:
    AnswerReader(const SessionKeys &keys, const QString &session, quint64 n);
    // False once the answer is refused (a frame that does not open, a head that is none).
    bool push(QByteArrayView bytes);
    [[nodiscard]] const std::optional<AnswerHead> &head() const { return m_head; }
    // Body bytes opened since the last call.
    [[nodiscard]] QByteArray takeBody() { return std::exchange(m_body, QByteArray()); }
    [[nodiscard]] bool finished() const { return m_opener.finished() && m_head.has_value(); }

private:
    FrameOpener m_opener;
    QByteArray m_pending;
    std::optional<AnswerHead> m_head;
    QByteArray m_body;
};

} // namespace plenk::link
