/*
 * Encrypts calls, answers and live messages in authenticated pieces and reads the head line that
 * opens a call or an answer. FrameSealer and FrameOpener must be built from the same key, prefix,
 * counter, session id and stream; each then counts frames on its own, so a frame that is lost,
 * repeated or moved no longer opens. LiveSealing works likewise on whole messages, with one count
 * per direction. The head readers take plaintext that has already been opened and leave the bytes
 * after the line in the caller's buffer.
 */
#include "protocol/link_frames.h"

#include "protocol/json.h"
#include "protocol/link_crypto.h"

#include <sodium.h>

#include <QtEndian>

#include <stdexcept>

namespace plenk::link {
namespace {

constexpr int kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
// Both nonce layouts in use add up to 24 bytes: prefix, counter and index of 8 each for frames;
// counter, message number and 8 zeros for live messages. libsodium reads this many bytes without
// checking.
static_assert(kNonceSize == 24);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kFrameOverhead);

const unsigned char *bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

// A nonce must not repeat under one key. The index separates the frames of one stream, and the
// counter separates streams, so a caller must not use a counter twice with the same key and
// prefix.
QByteArray frameNonce(QByteArrayView prefix, quint64 counter, quint64 index)
{
    return prefix.toByteArray() + be64(counter) + be64(index);
}

// This is authenticated but not sent, so both ends have to build it alike. It binds a frame to its
// session and direction, and the last byte marks the end: a stream cut short lacks a frame that
// opens as final.
QByteArray frameData(QByteArrayView sessionId, Stream stream, bool final)
{
    return sessionId.toByteArray() + (stream == Stream::Call ? "call" : "answer") + static_cast<char>(final ? 1 : 0);
}

QByteArray aeadSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView data, QByteArrayView plaintext)
{
    QByteArray out(plaintext.size() + kFrameOverhead, Qt::Uninitialized);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char *>(out.data()), &length,
                                               bytes(plaintext), static_cast<unsigned long long>(plaintext.size()),
                                               bytes(data), static_cast<unsigned long long>(data.size()), nullptr,
                                               bytes(nonce), bytes(key));
    out.truncate(static_cast<qsizetype>(length));
    return out;
}

std::optional<QByteArray> aeadOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView data,
                                   QByteArrayView ciphertext)
{
    // A ciphertext shorter than its tag would make the size below negative.
    if (ciphertext.size() < kFrameOverhead) {
        return std::nullopt;
    }
    QByteArray out(ciphertext.size() - kFrameOverhead, Qt::Uninitialized);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char *>(out.data()), &length, nullptr,
                                                   bytes(ciphertext),
                                                   static_cast<unsigned long long>(ciphertext.size()), bytes(data),
                                                   static_cast<unsigned long long>(data.size()), bytes(nonce),
                                                   bytes(key)) != 0) {
        return std::nullopt;
    }
    out.truncate(static_cast<qsizetype>(length));
    return out;
}

// Cuts the first line, newline included, off the buffer: {"status":200}, a newline and abc leave
// abc. Without a newline the buffer stays untouched, so the caller can append more and try again.
std::optional<Json> takeHeadLine(QByteArray &plaintext)
{
    const auto end = plaintext.indexOf('\n');
    if (end < 0) {
        // Stops a line that never ends from growing the caller's buffer without limit. Exactly
        // kMaxHeadLine bytes are still accepted, as the newline may come next.
        if (plaintext.size() > kMaxHeadLine) {
            throw std::invalid_argument("head line too long");
        }
        return std::nullopt;
    }
    if (end > kMaxHeadLine) {
        throw std::invalid_argument("head line too long");
    }
    Json head = Json::parse(plaintext.constData(), plaintext.constData() + end, nullptr, false);
    if (!head.is_object()) {
        throw std::invalid_argument("head line is not a JSON object");
    }
    plaintext.remove(0, end + 1);
    return head;
}

// A null counts as absent: it throws for a required field and gives an empty text otherwise. A
// value of another type throws in both cases.
QString textField(const Json &head, const char *name, bool required)
{
    const auto it = head.find(name);
    if (it == head.end() || it->is_null()) {
        if (required) {
            throw std::invalid_argument(std::string("head line without ") + name);
        }
        return {};
    }
    if (!it->is_string()) {
        throw std::invalid_argument(std::string("head line field is no text: ") + name);
    }
    return toQString(*it);
}

} // namespace

FrameSealer::FrameSealer(QByteArray key, QByteArray noncePrefix, quint64 counter, QByteArray sessionId,
                         Stream stream)
    : m_key(std::move(key)), m_noncePrefix(std::move(noncePrefix)), m_counter(counter),
      m_sessionId(std::move(sessionId)), m_stream(stream)
{
}

QByteArray FrameSealer::seal(QByteArrayView plaintext, bool final)
{
    // Sealing past the final frame would produce bytes that FrameOpener refuses, so it is treated
    // as a caller's mistake.
    if (m_finished || plaintext.size() > kFramePlaintext) {
        throw std::logic_error("frame after the final one, or larger than a frame");
    }
    const QByteArray ciphertext = aeadSeal(m_key, frameNonce(m_noncePrefix, m_counter, m_index),
                                           frameData(m_sessionId, m_stream, final), plaintext);
    // Has to advance with each sealed frame; otherwise the next one would reuse this nonce.
    ++m_index;
    m_finished = final;
    // The prefix counts the ciphertext with its tag, not itself: 10 bytes of plaintext become 26
    // of ciphertext, a prefix of 00 00 00 1a and a frame of 30 bytes.
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(ciphertext.size()), frame.data());
    return frame + ciphertext;
}

FrameOpener::FrameOpener(QByteArray key, QByteArray noncePrefix, quint64 counter, QByteArray sessionId,
                         Stream stream)
    : m_key(std::move(key)), m_noncePrefix(std::move(noncePrefix)), m_counter(counter),
      m_sessionId(std::move(sessionId)), m_stream(stream)
{
}

void FrameOpener::push(QByteArrayView bytes)
{
    // Opened frames are only skipped by m_offset and dropped here in bulk. Moving the remaining
    // bytes after each small frame would cost far more, so that waits until more than one largest
    // ciphertext has been read.
    if (m_offset > 0 && m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    } else if (m_offset > kMaxFrameCiphertext) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes.data(), bytes.size());
}

// Handles at most one frame per call; callers repeat it until NeedMore or Refused. A refusal is
// permanent, because the frame index can no longer be matched to the stream.
FrameOpener::Step FrameOpener::next()
{
    if (m_refused) {
        return {Status::Refused, {}, false};
    }
    const qsizetype available = m_buffer.size() - m_offset;
    if (m_finished) {
        // Nothing may follow the final frame.
        if (available > 0) {
            m_refused = true;
            return {Status::Refused, {}, false};
        }
        // NeedMore is also the answer after a complete stream, so the status alone does not tell
        // the end from a pause.
        return {Status::NeedMore, {}, false};
    }
    if (available < 4) {
        return {Status::NeedMore, {}, false};
    }
    const auto length = static_cast<qsizetype>(qFromBigEndian<quint32>(m_buffer.constData() + m_offset));
    // Checked before waiting for the frame, so a huge announced length is refused at once instead
    // of being buffered for.
    if (length < kFrameOverhead || length > kMaxFrameCiphertext) {
        m_refused = true;
        return {Status::Refused, {}, false};
    }
    // The offset has not moved, so the next call reads the same length again.
    if (available < 4 + length) {
        return {Status::NeedMore, {}, false};
    }
    const QByteArrayView ciphertext(m_buffer.constData() + m_offset + 4, length);
    const QByteArray nonce = frameNonce(m_noncePrefix, m_counter, m_index);
    // The frame says whether it is the last only through its associated data: try both.
    for (const bool final : {false, true}) {
        // A wrong flag fails authentication just as damaged bytes do. Ordinary frames open at the
        // first attempt, and the final one needs the second. Offset and index advance only on
        // success.
        if (auto plaintext = aeadOpen(m_key, nonce, frameData(m_sessionId, m_stream, final), ciphertext)) {
            m_offset += 4 + length;
            ++m_index;
            m_finished = final;
            return {Status::Opened, std::move(*plaintext), final};
        }
    }
    m_refused = true;
    return {Status::Refused, {}, false};
}

// Both ends derive the same two keys and assign them crosswise, so what one sends with is what the
// other receives with. The counter as salt gives each live channel its own pair.
LiveSealing::LiveSealing(QByteArrayView liveKey, quint64 counter, bool serverSide) : m_counter(counter)
{
    QByteArray serverKey = hkdf(liveKey, be64(counter), "server", kKeySize);
    QByteArray clientKey = hkdf(liveKey, be64(counter), "client", kKeySize);
    m_sendKey = serverSide ? serverKey : clientKey;
    m_receiveKey = serverSide ? clientKey : serverKey;
}

QByteArray LiveSealing::seal(QByteArrayView plaintext)
{
    // The message number is not transmitted; the receiver counts along. Messages must therefore be
    // opened in the order they were sealed, with none left out.
    const QByteArray nonce = be64(m_counter) + be64(m_sent++) + QByteArray(8, '\0');
    return aeadSeal(m_sendKey, nonce, {}, plaintext);
}

std::optional<QByteArray> LiveSealing::open(QByteArrayView message)
{
    const QByteArray nonce = be64(m_counter) + be64(m_received) + QByteArray(8, '\0');
    auto plaintext = aeadOpen(m_receiveKey, nonce, {}, message);
    // A message that does not open leaves the count alone, so the expected number stays the same.
    if (plaintext) {
        ++m_received;
    }
    return plaintext;
}

QByteArray writeCallHead(const CallHead &head)
{
    Json json = {{"method", toStd(head.method)}, {"path", toStd(head.path)}, {"type", toStd(head.type)}};
    // dump() escapes newlines inside texts, so the first raw newline is certain to be the end of
    // the head.
    return QByteArray::fromStdString(json.dump()) + '\n';
}

QByteArray writeAnswerHead(const AnswerHead &head)
{
    Json headers = Json::object();
    for (const auto &[name, value] : head.headers) {
        // Names that differ only in case fall together, and the later value replaces the earlier
        // one.
        headers[toStd(name.toLower())] = toStd(value);
    }
    Json json = {{"status", head.status}, {"type", toStd(head.type)}, {"headers", headers}};
    return QByteArray::fromStdString(json.dump()) + '\n';
}

std::optional<CallHead> readCallHead(QByteArray &plaintext)
{
    auto json = takeHeadLine(plaintext);
    if (!json) {
        return std::nullopt;
    }
    // Only the type may be missing. Method and path must be present, and the check below also
    // rejects an empty method and a path such as "api" without its leading slash.
    CallHead head{textField(*json, "method", true), textField(*json, "path", true), textField(*json, "type", false)};
    if (head.method.isEmpty() || !head.path.startsWith(u'/')) {
        throw std::invalid_argument("call head without a method or a path");
    }
    return head;
}

std::optional<AnswerHead> readAnswerHead(QByteArray &plaintext)
{
    auto json = takeHeadLine(plaintext);
    if (!json) {
        return std::nullopt;
    }
    AnswerHead head;
    const auto status = json->find("status");
    // A status of 200.0 or "200" is refused too, since neither is stored as an integer.
    if (status == json->end() || !status->is_number_integer()) {
        throw std::invalid_argument("answer head without a status");
    }
    head.status = status->get<int>();
    head.type = textField(*json, "type", false);
    // Headers are read leniently, unlike the status: a missing or malformed list gives none, and a
    // value that is no text is skipped.
    if (const auto headers = json->find("headers"); headers != json->end() && headers->is_object()) {
        for (const auto &[name, value] : headers->items()) {
            if (value.is_string()) {
                head.headers.emplace_back(QString::fromStdString(name).toLower(), toQString(value));
            }
        }
    }
    return head;
}

} // namespace plenk::link
