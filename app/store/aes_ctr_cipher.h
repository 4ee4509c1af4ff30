#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <stdexcept>
#include <string>

namespace plenk {

// A cipher text that does not decode or check, or a key or vector of the wrong size.
class CipherError : public std::runtime_error {
public:
    explicit CipherError(const std::string &text) : std::runtime_error(text) {}
};

// The same cipher text as AesCtrCipher::encrypt, made piece by piece: a large text is never
// held whole, in the clear or encrypted. update() takes the next plain bytes and gives the
// Base64 text of the cipher bytes that are complete so far; finish() adds the padding and
// gives the rest. The concatenation of every piece equals encrypt() of the whole plain text.
class AesCtrStream {
public:
    AesCtrStream(const QByteArray &key, const QByteArray &iv);
    ~AesCtrStream();
    AesCtrStream(const AesCtrStream &) = delete;
    AesCtrStream &operator=(const AesCtrStream &) = delete;
    AesCtrStream(AesCtrStream &&) noexcept;

    [[nodiscard]] QByteArray update(QByteArrayView plain);
    [[nodiscard]] QByteArray finish();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
    // Cipher bytes not yet written as Base64 (fewer than three).
    QByteArray m_pending;
    qint64 m_plainBytes = 0;
};

// AES-256 in counter mode over PKCS7-padded bytes, written as standard Base64. The padding is
// applied although the mode needs none, because every peer that shares these texts pads.
// Both variants (stored values and wire bodies) sit on top of this one.
class AesCtrCipher {
public:
    // key: 32 bytes, iv: 16 bytes (the first counter block); otherwise CipherError.
    AesCtrCipher(QByteArray key, QByteArray iv);

    // UTF-8 bytes -> prefix + Base64 text of the cipher text.
    [[nodiscard]] QByteArray encrypt(QByteArrayView plain, QByteArrayView prefix = {}) const;
    // Base64 text -> plain bytes, padding checked and removed. The bytes are not checked for
    // UTF-8; see decodeUtf8Leniently.
    [[nodiscard]] QByteArray decrypt(QByteArrayView base64) const;
    // encrypt() in pieces.
    [[nodiscard]] AesCtrStream stream() const { return AesCtrStream(m_key, m_iv); }

private:
    // The counter-mode key stream XOR in -> out (they may be the same buffer); encryption and
    // decryption are the same operation.
    void combine(const char *in, char *out, qsizetype size) const;

    QByteArray m_key;
    QByteArray m_iv;
};

// Strict standard Base64: the alphabet A-Z a-z 0-9 + /, a length that is a multiple of four and
// "=" only as the final one or two characters. Throws CipherError otherwise.
[[nodiscard]] QByteArray decodeBase64Strictly(QByteArrayView text);

// Valid UTF-8 unchanged; malformed sequences replaced by U+FFFD instead of failing.
[[nodiscard]] QByteArray decodeUtf8Leniently(QByteArray bytes);

} // namespace plenk
