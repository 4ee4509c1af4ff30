#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <initializer_list>
#include <optional>

// The cryptography of the secure link (docs/protocol.md, "The secure link"): CPace over
// ristretto255 with SHA-512, HKDF-SHA-512, the key schedule of a session and its confirmation
// tags. Everything rests on libsodium; nothing here holds state.
namespace plenk::link {

inline constexpr int kShareSize = 32;        // an encoded ristretto255 point
inline constexpr int kScalarSize = 32;
inline constexpr int kSidSize = 16;
inline constexpr int kKeySize = 32;
inline constexpr int kNoncePrefixSize = 8;
inline constexpr int kTagSize = 64;          // HMAC-SHA-512
inline constexpr int kDeviceKeySize = 32;

// The length-value pieces of the CPace draft: each piece preceded by its length as LEB128.
[[nodiscard]] QByteArray prependLen(QByteArrayView data);
[[nodiscard]] QByteArray lvCat(std::initializer_list<QByteArrayView> pieces);

[[nodiscard]] QByteArray sha256(QByteArrayView data);
[[nodiscard]] QByteArray hmacSha512(QByteArrayView key, QByteArrayView message);
// [rfc5869] with SHA-512: extract under the salt, expand with the info to `length` bytes.
[[nodiscard]] QByteArray hkdf(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info, int length);
[[nodiscard]] QByteArray randomBytes(int count);
[[nodiscard]] bool equalInConstantTime(QByteArrayView a, QByteArrayView b);
[[nodiscard]] QByteArray be64(quint64 value);

// CPace, ristretto255 / SHA-512, initiator-responder transcript.
[[nodiscard]] QByteArray cpaceGenerator(QByteArrayView prs, QByteArrayView ci, QByteArrayView sid);
[[nodiscard]] QByteArray randomScalar();
// scalar × point; empty when the point does not decode or the result is the identity.
[[nodiscard]] QByteArray scalarMult(QByteArrayView scalar, QByteArrayView point);
[[nodiscard]] QByteArray cpaceIsk(QByteArrayView sid, QByteArrayView k, QByteArrayView ya,
                                  QByteArrayView ada, QByteArrayView yb, QByteArrayView adb);

// What the two sides hash into the generator.
[[nodiscard]] QByteArray passwordSecret(QByteArrayView code); // the 32 hex digits of the MD5
[[nodiscard]] QByteArray deviceSecret(QByteArrayView deviceKey);
[[nodiscard]] QByteArray channelId(QByteArrayView node, QByteArrayView origin, QByteArrayView device);

// One side's half of a handshake: its secret scalar and the share it sends.
struct CpaceShare {
    QByteArray scalar;
    QByteArray share;
};
[[nodiscard]] std::optional<CpaceShare> cpaceStart(QByteArrayView prs, QByteArrayView ci, QByteArrayView sid);
// The ISK once the peer's share arrived, or nullopt when that share is not acceptable.
[[nodiscard]] std::optional<QByteArray> cpaceFinish(const CpaceShare &own, bool initiator,
                                                    QByteArrayView peerShare, QByteArrayView sid);

// Every key of one session, derived from its ISK and sid.
struct SessionKeys {
    QByteArray confirmClient; // kcA
    QByteArray confirmServer; // kcB
    QByteArray clientToServer; // kC
    QByteArray serverToClient; // kS
    QByteArray live;           // kL
    QByteArray clientPrefix;   // pC
    QByteArray serverPrefix;   // pS

    [[nodiscard]] static SessionKeys derive(QByteArrayView isk, QByteArrayView sid);
    [[nodiscard]] QByteArray clientTag(QByteArrayView sid) const; // Ta
    [[nodiscard]] QByteArray serverTag(QByteArrayView sid) const; // Tb
    // The tag of a live channel's upgrade for the client counter n.
    [[nodiscard]] QByteArray liveTag(quint64 n) const;
};

// Base64url without padding, strict.
[[nodiscard]] QByteArray toB64(QByteArrayView bytes);
[[nodiscard]] std::optional<QByteArray> fromB64(QByteArrayView text);

} // namespace plenk::link
