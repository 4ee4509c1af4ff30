/*
 * Performs the client's half of the key exchange, then seals calls and opens answers with the
 * resulting keys. A ClientHandshake is used in the order helloBody, confirmBody, verify:
 * confirmBody stores the session id and keys that verify needs and that sealCall and AnswerReader
 * are given afterwards. A call and its answer share the counter n but use different keys and nonce
 * prefixes, one pair per direction.
 */
#include "protocol/link_client.h"

#include "protocol/json.h"

#include <stdexcept>

namespace plenk::link {

namespace {

// Parsing runs with exceptions off: malformed text becomes a discarded value, which is no object,
// and so ends as nullopt. The text is returned as it stands, still encoded.
std::optional<QByteArray> b64Member(QByteArrayView jsonText, const char *key) {
    const Json json = Json::parse(jsonText.begin(), jsonText.end(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        return std::nullopt;
    return QByteArray::fromStdString(it->get<std::string>());
}

} // namespace

// The sid must be drawn before cpaceStart hashes it. The members' declaration order ensures that,
// so m_sid has to stay declared ahead of m_own.
ClientHandshake::ClientHandshake(QByteArrayView secret, const QString &node, const QString &origin,
                                 const QString &device)
    : m_sid(randomBytes(kSidSize)), m_device(device),
      m_own(cpaceStart(secret, channelId(node.toUtf8(), origin.toUtf8(), device.toUtf8()), m_sid)) {}

// If cpaceStart gave nothing, "ya" is an empty text here and confirmBody later returns nothing.
QByteArray ClientHandshake::helloBody() const {
    Json json = {{"sid", toB64(m_sid).toStdString()}, {"ya", toB64(m_own ? m_own->share : QByteArray()).toStdString()}};
    if (!m_device.isEmpty())
        json["device"] = toStd(m_device);
    return QByteArray::fromStdString(json.dump());
}

std::optional<QByteArray> ClientHandshake::confirmBody(QByteArrayView helloAnswer) {
    const auto session = b64Member(helloAnswer, "session");
    const auto yb = b64Member(helloAnswer, "yb");
    const auto share = yb ? fromB64(*yb) : std::nullopt;
    // Everything is checked before m_session is set, so after a failed first answer it stays empty
    // and verify returns false.
    if (!m_own || !session || session->size() != kSessionIdSize || !share)
        return std::nullopt;
    const auto isk = cpaceFinish(*m_own, true, *share, m_sid);
    if (!isk)
        return std::nullopt;
    m_session = QString::fromLatin1(*session);
    m_keys = SessionKeys::derive(*isk, m_sid);
    const Json json = {{"session", session->toStdString()}, {"ta", toB64(m_keys.clientTag(m_sid)).toStdString()}};
    return QByteArray::fromStdString(json.dump());
}

bool ClientHandshake::verify(QByteArrayView confirmAnswer) const {
    const auto tb = b64Member(confirmAnswer, "tb");
    const auto tag = tb ? fromB64(*tb) : std::nullopt;
    // Until confirmBody has succeeded the keys are empty, and a tag made with them would prove
    // nothing about the secret.
    return tag && !m_session.isEmpty() && equalInConstantTime(*tag, m_keys.serverTag(m_sid));
}

QByteArray sealCall(const SessionKeys &keys, const QString &session, quint64 n, const CallHead &head,
                    QByteArrayView body) {
    const QByteArray id = session.toLatin1();
    FrameSealer sealer(keys.clientToServer, keys.clientPrefix, n, id, Stream::Call);
    const QByteArray plain = writeCallHead(head) + body.toByteArray();
    // These two precede the frames unencrypted, because the nonces and associated data needed to
    // open the frames are built from them.
    QByteArray out = id + be64(n);
    qsizetype at = 0;
    // The last piece carries the final flag: kFramePlaintext + 1 bytes make a full frame and a
    // final one of 1 byte, while exactly kFramePlaintext bytes make a single final frame.
    do {
        const qsizetype size = std::min(kFramePlaintext, plain.size() - at);
        out += sealer.seal(QByteArrayView(plain).sliced(at, size), at + size >= plain.size());
        at += size;
    } while (at < plain.size());
    return out;
}

AnswerReader::AnswerReader(const SessionKeys &keys, const QString &session, quint64 n)
    : m_opener(keys.serverToClient, keys.serverPrefix, n, session.toLatin1(), Stream::Answer) {}

bool AnswerReader::push(QByteArrayView bytes) {
    m_opener.push(bytes);
    for (auto step = m_opener.next(); step.status != FrameOpener::Status::NeedMore; step = m_opener.next()) {
        if (step.status == FrameOpener::Status::Refused)
            return false;
        if (m_head) {
            m_body += step.plaintext;
            continue;
        }
        // The head line may be spread over several frames, so plaintext gathers here until its
        // newline arrives. readAnswerHead cuts the line off, and what remains is the start of the
        // body.
        m_pending += step.plaintext;
        try {
            m_head = readAnswerHead(m_pending);
        } catch (const std::exception &) {
            return false;
        }
        if (m_head)
            m_body += std::exchange(m_pending, QByteArray());
    }
    return true;
}

} // namespace plenk::link
