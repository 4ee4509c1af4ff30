/*
 * Implements the key exchange and the key derivation behind a session. cpaceStart hashes the
 * secret, channel id and sid to a generator and multiplies it by a random scalar; cpaceFinish
 * applies the same scalar to the peer's share and hashes the transcript into the ISK, which
 * SessionKeys::derive expands into one key per purpose. Both ends must supply identical bytes for
 * secret, channel id and sid: a difference raises no error here but leads to different keys, and
 * shows only when the confirmation tags are compared.
 */
#include "protocol/link_crypto.h"

#include <sodium.h>

#include <stdexcept>

namespace plenk::link {
namespace {

constexpr QByteArrayView kDsi = "CPaceRistretto255";
constexpr int kHashBlock = 128; // SHA-512's input block, the draft's s_in_bytes

void ensureSodium()
{
    // The static runs sodium_init once, even with several threads arriving together. It returns 1
    // when the library was already initialised, hence >= 0. A failure is remembered, so later
    // calls throw as well.
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

const unsigned char *bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

unsigned char *bytes(QByteArray &array)
{
    return reinterpret_cast<unsigned char *>(array.data());
}

QByteArray hkdfLabel(QByteArrayView isk, QByteArrayView sid, const char *label, int length)
{
    return hkdf(isk, sid, QByteArrayView(label), length);
}

} // namespace

// Writes the length seven bits at a time, lowest first, with the high bit set while more bytes
// follow. For 300 the low bits are 0x2c and 2 remains, giving 0xac 0x02. The loop body runs at
// least once, so empty data still yields one zero byte.
QByteArray prependLen(QByteArrayView data)
{
    QByteArray out;
    auto length = static_cast<quint64>(data.size());
    do {
        const auto low = static_cast<char>(length & 0x7f);
        length >>= 7;
        out.append(length != 0 ? static_cast<char>(low | 0x80) : low);
    } while (length != 0);
    out.append(data.data(), data.size());
    return out;
}

// The lengths keep the boundaries between pieces visible: "ab", "c" and "a", "bc" join to
// different bytes, which plain concatenation would not achieve.
QByteArray lvCat(std::initializer_list<QByteArrayView> pieces)
{
    QByteArray out;
    for (const auto piece : pieces) {
        out += prependLen(piece);
    }
    return out;
}

QByteArray sha256(QByteArrayView data)
{
    ensureSodium();
    QByteArray out(crypto_hash_sha256_BYTES, Qt::Uninitialized);
    crypto_hash_sha256(bytes(out), bytes(data), static_cast<unsigned long long>(data.size()));
    return out;
}

QByteArray hmacSha512(QByteArrayView key, QByteArrayView message)
{
    ensureSodium();
    crypto_auth_hmacsha512_state state;
    crypto_auth_hmacsha512_init(&state, bytes(key), static_cast<size_t>(key.size()));
    crypto_auth_hmacsha512_update(&state, bytes(message), static_cast<unsigned long long>(message.size()));
    QByteArray out(crypto_auth_hmacsha512_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha512_final(&state, bytes(out));
    // The state is derived from the key, so it is wiped from the stack; sodium_memzero is not
    // optimised away as a plain memset could be.
    sodium_memzero(&state, sizeof state);
    return out;
}

QByteArray hkdf(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info, int length)
{
    constexpr int hashLength = crypto_auth_hmacsha512_BYTES;
    // The round number is a single byte, which allows 255 rounds of 64 bytes, 16320 in total.
    if (length <= 0 || length > 255 * hashLength) {
        throw std::invalid_argument("HKDF length out of range");
    }
    // [rfc5869] 2.2: a missing salt is HashLen zeros, which HMAC pads to the same key as none.
    const QByteArray prk = hmacSha512(salt, ikm);
    QByteArray out;
    QByteArray block;
    // The block is empty in round 1 and holds the previous output afterwards. A length of 32 takes
    // one round, cut from 64 bytes; a length of 100 takes two, cut from 128.
    for (int i = 1; out.size() < length; ++i) {
        // [rfc5869] 2.3: T(i) = HMAC(PRK, T(i-1) | info | i)
        block = hmacSha512(prk, block + info.toByteArray() + static_cast<char>(i));
        out += block;
    }
    out.truncate(length);
    return out;
}

QByteArray randomBytes(int count)
{
    ensureSodium();
    QByteArray out(count, Qt::Uninitialized);
    randombytes_buf(out.data(), static_cast<size_t>(count));
    return out;
}

bool equalInConstantTime(QByteArrayView a, QByteArrayView b)
{
    ensureSodium();
    // sodium_memcmp reads the same count from both sides, so the sizes have to match first. Only a
    // difference in length ends the comparison early.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), static_cast<size_t>(a.size())) == 0;
}

// Fills from the last byte backwards, most significant byte first: 258 becomes six zero bytes,
// then 0x01 0x02.
QByteArray be64(quint64 value)
{
    QByteArray out(8, '\0');
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
    return out;
}

QByteArray cpaceGenerator(QByteArrayView prs, QByteArrayView ci, QByteArrayView sid)
{
    ensureSodium();
    // The draft's generator_string: zero padding fills the first hash block after DSI and PRS.
    const auto used = 1 + prependLen(prs).size() + prependLen(kDsi).size();
    const QByteArray zpad(std::max<qsizetype>(0, kHashBlock - used), '\0');
    const QByteArray text = lvCat({kDsi, prs, zpad, ci, sid});
    unsigned char hash[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(hash, bytes(text), static_cast<unsigned long long>(text.size()));
    QByteArray generator(crypto_core_ristretto255_BYTES, Qt::Uninitialized);
    crypto_core_ristretto255_from_hash(bytes(generator), hash);
    return generator;
}

QByteArray randomScalar()
{
    ensureSodium();
    QByteArray scalar(crypto_core_ristretto255_SCALARBYTES, Qt::Uninitialized);
    crypto_core_ristretto255_scalar_random(bytes(scalar));
    return scalar;
}

QByteArray scalarMult(QByteArrayView scalar, QByteArrayView point)
{
    ensureSodium();
    // libsodium takes bare pointers and reads fixed sizes, so a shorter share from the peer would
    // be read past its end.
    if (scalar.size() != kScalarSize || point.size() != kShareSize) {
        return {};
    }
    QByteArray out(crypto_scalarmult_ristretto255_BYTES, Qt::Uninitialized);
    // Fails for an encoding that is no point and for the identity as the result.
    if (crypto_scalarmult_ristretto255(bytes(out), bytes(scalar), bytes(point)) != 0) {
        return {};
    }
    return out;
}

QByteArray cpaceIsk(QByteArrayView sid, QByteArrayView k, QByteArrayView ya, QByteArrayView ada,
                    QByteArrayView yb, QByteArrayView adb)
{
    ensureSodium();
    // The suffix keeps this hash apart from the generator's, whose input starts with the bare
    // kDsi.
    const QByteArray dsiIsk = kDsi.toByteArray() + "_ISK";
    // The initiator's share always comes first, whichever side computes this; swapping the pairs
    // on one side would give the two ends different keys.
    const QByteArray text = lvCat({dsiIsk, sid, k}) + lvCat({ya, ada}) + lvCat({yb, adb});
    QByteArray out(crypto_hash_sha512_BYTES, Qt::Uninitialized);
    crypto_hash_sha512(bytes(out), bytes(text), static_cast<unsigned long long>(text.size()));
    return out;
}

QByteArray passwordSecret(QByteArrayView code)
{
    // Hex digits in capitals and in small letters must give the same secret, as the bytes go into
    // the generator unchanged from here.
    return code.toByteArray().toLower();
}

QByteArray deviceSecret(QByteArrayView deviceKey)
{
    return sha256(deviceKey);
}

QByteArray channelId(QByteArrayView node, QByteArrayView origin, QByteArrayView device)
{
    // An empty device still adds its zero length byte, so the channel id has four pieces with or
    // without a device.
    return lvCat({"plenk link 1", node, origin, device});
}

std::optional<CpaceShare> cpaceStart(QByteArrayView prs, QByteArrayView ci, QByteArrayView sid)
{
    CpaceShare own;
    own.scalar = randomScalar();
    own.share = scalarMult(own.scalar, cpaceGenerator(prs, ci, sid));
    if (own.share.isEmpty()) {
        return std::nullopt;
    }
    return own;
}

std::optional<QByteArray> cpaceFinish(const CpaceShare &own, bool initiator, QByteArrayView peerShare,
                                      QByteArrayView sid)
{
    const QByteArray k = scalarMult(own.scalar, peerShare);
    if (k.isEmpty()) {
        return std::nullopt;
    }
    // Each side puts its own share where its role belongs: the initiator's is ya, the responder's
    // yb. Both transcripts therefore match.
    return initiator ? cpaceIsk(sid, k, own.share, {}, peerShare, {})
                     : cpaceIsk(sid, k, peerShare, {}, own.share, {});
}

// The labels alone make these outputs differ, since ISK and salt are the same for each. They are
// part of the protocol: both ends must use the same spelling.
SessionKeys SessionKeys::derive(QByteArrayView isk, QByteArrayView sid)
{
    SessionKeys keys;
    keys.confirmClient = hkdfLabel(isk, sid, "plenk link 1 confirm client", kKeySize);
    keys.confirmServer = hkdfLabel(isk, sid, "plenk link 1 confirm server", kKeySize);
    keys.clientToServer = hkdfLabel(isk, sid, "plenk link 1 client to server", kKeySize);
    keys.serverToClient = hkdfLabel(isk, sid, "plenk link 1 server to client", kKeySize);
    keys.live = hkdfLabel(isk, sid, "plenk link 1 live", kKeySize);
    keys.clientPrefix = hkdfLabel(isk, sid, "plenk link 1 nonce client", kNoncePrefixSize);
    keys.serverPrefix = hkdfLabel(isk, sid, "plenk link 1 nonce server", kNoncePrefixSize);
    return keys;
}

// The role name in front, together with a key of its own, keeps one side's tag from serving as the
// other's.
QByteArray SessionKeys::clientTag(QByteArrayView sid) const
{
    return hmacSha512(confirmClient, QByteArray("client") + sid.toByteArray());
}

QByteArray SessionKeys::serverTag(QByteArrayView sid) const
{
    return hmacSha512(confirmServer, QByteArray("server") + sid.toByteArray());
}

QByteArray SessionKeys::liveTag(quint64 n) const
{
    return hmacSha512(live, QByteArray("live") + be64(n));
}

QByteArray toB64(QByteArrayView bytes)
{
    return bytes.toByteArray().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

std::optional<QByteArray> fromB64(QByteArrayView text)
{
    // Qt's decoder accepts trailing padding, so it is refused here; the abort option below refuses
    // foreign characters, which would otherwise be skipped.
    if (text.contains('=')) {
        return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(
        text.toByteArray(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return std::move(*decoded);
}

} // namespace plenk::link
