// Decryption of what others hand us: the stored form of a record (StoredValueCipher, a row of
// plenk.db that may come from an imported archive) and the wire form of bodies and live
// messages (WireCipher, keyed by an origin the peer chose).
//
// Input: the first byte picks the cipher (bit 0: wire, else stored) and the interface (bit 1:
// text, else bytes). For the wire cipher the key text runs up to the first "\n"; the rest is
// the cipher text.
//
// A text that does not decrypt fails with a CipherError and nothing else. One that decrypts
// gives valid UTF-8 that encrypts and decrypts back to itself; when the input was the canonical
// Base64 of well-formed UTF-8, encrypting the result gives the input again. The input taken as
// plain text survives encryption and decryption too.
#include "fuzz_support.h"
#include "store/stored_value_cipher.h"
#include "store/wire_cipher.h"

#include <QString>

using namespace plenk;

namespace {

const QString kStoreKeyText = QStringLiteral("7c3e9a15d04b86f2e1a97c5b30d8f46e");
const QString kIvText = QStringLiteral("mkqtdzrwbhxvjnsl");

// The Base64 part of a cipher text is canonical: the one text that decodes to its bytes.
bool isCanonicalBase64(QByteArrayView text) {
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.toBase64() == text;
}

const QByteArray kReplacement = QStringLiteral("\uFFFD").toUtf8();

template <typename Cipher>
void checkOpened(const Cipher &cipher, QByteArrayView input, const QByteArray &plain, QByteArrayView prefix) {
    fuzz::require(QByteArrayView(plain).isValidUtf8(), "a decrypted text is valid UTF-8");
    const QByteArray sealed = cipher.encryptBytes(plain);
    fuzz::require(cipher.decryptBytes(sealed) == plain, "a decrypted text encrypts and decrypts back");
    if (isCanonicalBase64(input.sliced(prefix.size())) && !plain.contains(kReplacement))
        fuzz::require(sealed == input, "a canonical cipher text is what its plain text encrypts to");
}

// The stored cipher under the wire's names, so that one check serves both.
struct StoredCipher {
    StoredValueCipher cipher{kStoreKeyText, kIvText};
    [[nodiscard]] QByteArray encryptBytes(QByteArrayView plain) const { return cipher.encrypt(plain); }
    [[nodiscard]] QByteArray decryptBytes(QByteArrayView stored) const { return cipher.decrypt(stored); }
    [[nodiscard]] QString decrypt(const QString &stored) const { return cipher.decrypt(stored); }
};

template <typename Cipher>
void decryptOne(const Cipher &cipher, QByteArrayView input, bool asText, QByteArrayView prefix) {
    QByteArray plain;
    try {
        plain = asText ? cipher.decrypt(QString::fromUtf8(input)).toUtf8() : cipher.decryptBytes(input);
    } catch (const CipherError &) {
        return;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        fuzz::fail("a text that does not decrypt fails with a CipherError");
    }
    // The text interface saw the input through a UTF-8 decoding of its own.
    if (asText && !input.isValidUtf8()) return;
    checkOpened(cipher, input, plain, prefix);
}

template <typename Cipher> void sealAndOpen(const Cipher &cipher, QByteArrayView plain) {
    const QByteArray expected = QString::fromUtf8(plain).toUtf8();
    fuzz::require(cipher.decryptBytes(cipher.encryptBytes(plain)) ==
                      (plain.isValidUtf8() ? plain.toByteArray() : expected),
                  "a plain text survives encryption and decryption");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const bool wire = data[0] & 1;
    const bool asText = data[0] & 2;
    const QByteArrayView rest = fuzz::bytesOf(data + 1, size - 1);

    if (!wire) {
        const StoredCipher stored;
        if (rest.startsWith(StoredValueCipher::kPrefix))
            decryptOne(stored, rest, asText, StoredValueCipher::kPrefix);
        else
            fuzz::require(stored.decryptBytes(rest) == QString::fromUtf8(rest).toUtf8(),
                          "a value without the prefix is read as it stands, as UTF-8");
        sealAndOpen(stored, rest);
        return 0;
    }

    const qsizetype newline = rest.indexOf('\n');
    const QString keyText = QString::fromUtf8(newline < 0 ? QByteArrayView() : rest.first(newline));
    const QByteArrayView text = newline < 0 ? rest : rest.sliced(newline + 1);
    std::optional<WireCipher> cipher;
    try {
        cipher.emplace(keyText, kIvText);
    } catch (const CipherError &) {
        // Refused only for a key text whose first 32 characters are not all ASCII.
        fuzz::require(WireCipher::deriveKeyText(keyText).toUtf8().size() != 32,
                      "an ASCII key text gives a key");
        return 0;
    }
    decryptOne(*cipher, text, asText, {});
    sealAndOpen(*cipher, text);
    return 0;
}
