#include "store/aes_ctr_cipher.h"

#include <QString>

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace plenk {

namespace {

constexpr qsizetype kKeySize = 32;
constexpr qsizetype kBlockSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

constexpr std::array<qint8, 256> makeBase64Table() {
    std::array<qint8, 256> table{};
    table.fill(-1);
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<qint8>(i);
    return table;
}

constexpr std::array<qint8, 256> kBase64Values = makeBase64Table();

[[noreturn]] void badBase64() { throw CipherError("Invalid cipher text: not standard Base64"); }

} // namespace

AesCtrCipher::AesCtrCipher(QByteArray key, QByteArray iv) : m_key(std::move(key)), m_iv(std::move(iv)) {
    if (m_key.size() != kKeySize)
        throw CipherError("Invalid cipher key: it must be 32 bytes long, not " + std::to_string(m_key.size()));
    if (m_iv.size() != kBlockSize)
        throw CipherError("Invalid initialisation vector: it must be 16 bytes long, not " +
                          std::to_string(m_iv.size()));
}

QByteArray AesCtrCipher::applyKeyStream(QByteArrayView data) const {
    QByteArray out(data.size(), Qt::Uninitialized);
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int written = 0;
    int finalWritten = 0;
    const auto *key = reinterpret_cast<const unsigned char *>(m_key.constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(m_iv.constData());
    // OpenSSL's counter mode increments the whole 128-bit block as one big-endian integer.
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_ctr(), nullptr, key, iv) != 1 ||
        EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char *>(out.data()), &written,
                          reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char *>(out.data()) + written, &finalWritten) != 1)
        throw CipherError("AES counter mode failed");
    return out;
}

QByteArray AesCtrCipher::encrypt(QByteArrayView plain) const {
    // PKCS7: n bytes of value n, 1 <= n <= 16; a whole block when the length already fits.
    const qsizetype padding = kBlockSize - plain.size() % kBlockSize;
    QByteArray padded;
    padded.reserve(plain.size() + padding);
    padded.append(plain);
    padded.append(padding, static_cast<char>(padding));
    return applyKeyStream(padded).toBase64();
}

QByteArray AesCtrCipher::decrypt(QByteArrayView base64) const {
    QByteArray plain = applyKeyStream(decodeBase64Strictly(base64));
    if (plain.isEmpty() || plain.size() % kBlockSize != 0)
        throw CipherError("Invalid cipher text: bad padding");
    const auto padding = static_cast<unsigned char>(plain.back());
    if (padding < 1 || padding > kBlockSize)
        throw CipherError("Invalid cipher text: bad padding");
    for (qsizetype i = plain.size() - padding; i < plain.size(); ++i) {
        if (static_cast<unsigned char>(plain[i]) != padding)
            throw CipherError("Invalid cipher text: bad padding");
    }
    plain.truncate(plain.size() - padding);
    return plain;
}

QByteArray decodeBase64Strictly(QByteArrayView text) {
    if (text.size() % 4 != 0)
        badBase64();
    qsizetype padding = 0;
    if (!text.isEmpty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;

    QByteArray out;
    out.reserve(text.size() / 4 * 3);
    const qsizetype dataLength = text.size() - padding;
    quint32 buffer = 0;
    int bits = 0;
    for (qsizetype i = 0; i < dataLength; ++i) {
        const qint8 value = kBase64Values[static_cast<unsigned char>(text[i])];
        if (value < 0)
            badBase64();
        buffer = (buffer << 6) | static_cast<quint32>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

QByteArray decodeUtf8Leniently(QByteArray bytes) {
    if (QByteArrayView(bytes).isValidUtf8())
        return bytes;
    return QString::fromUtf8(bytes).toUtf8();
}

} // namespace plenk
