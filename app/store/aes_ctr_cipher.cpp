/*
 * Turns plain bytes into padded, AES-256 counter-mode encrypted Base64 text and back, whole or in
 * pieces. Encryption pads, XORs the key stream over the buffer and then writes Base64; decryption
 * runs those steps in reverse, so the padding is checked only after the key stream is removed. The
 * streaming class keeps one OpenSSL context between calls and carries over the cipher bytes that
 * do not fill a Base64 group, so its pieces join into the same text. Pieces must be passed in text
 * order, with finish() called once at the end. Rejected input and OpenSSL failures surface as
 * CipherError.
 */
#include "store/aes_ctr_cipher.h"

#include <QString>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace plenk {

namespace {

constexpr qsizetype kKeySize = 32;
// Serves both as the size of the first counter block and as the PKCS7 padding unit.
constexpr qsizetype kBlockSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Fetched once: OpenSSL 3 would otherwise look the algorithm up again on every message.
const EVP_CIPHER *aes256Ctr() {
    // The initialiser of a static local runs once even if several threads arrive together, and
    // nothing frees the result, so the pointer stays valid until the process ends.
    static const EVP_CIPHER *cipher = [] {
        const EVP_CIPHER *fetched = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
        // EVP_CIPHER_fetch gives null when no loaded provider offers the algorithm; the built-in
        // accessor then takes over.
        return fetched ? fetched : EVP_aes_256_ctr();
    }();
    return cipher;
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard Base64 with "=" padding, written at out (4 * ceil(size / 3) bytes).
void encodeBase64(const unsigned char *in, qsizetype size, char *out) {
    qsizetype i = 0;
    // Three bytes become four characters: 4D 61 6E forms 0x4D616E, whose six-bit values 19, 22, 5
    // and 46 give "TWFu".
    for (; i + 2 < size; i += 3) {
        const quint32 group = (quint32(in[i]) << 16) | (quint32(in[i + 1]) << 8) | in[i + 2];
        *out++ = kBase64Alphabet[(group >> 18) & 63];
        *out++ = kBase64Alphabet[(group >> 12) & 63];
        *out++ = kBase64Alphabet[(group >> 6) & 63];
        *out++ = kBase64Alphabet[group & 63];
    }
    // One or two bytes remain, with the absent ones read as zero. A lone 4D gives the values 19
    // and 16, so "TQ==".
    if (i < size) {
        const bool two = i + 1 < size;
        const quint32 group = (quint32(in[i]) << 16) | (two ? quint32(in[i + 1]) << 8 : 0);
        *out++ = kBase64Alphabet[(group >> 18) & 63];
        *out++ = kBase64Alphabet[(group >> 12) & 63];
        *out++ = two ? kBase64Alphabet[(group >> 6) & 63] : '=';
        *out++ = '=';
    }
}

constexpr std::array<qint8, 256> makeBase64Table() {
    std::array<qint8, 256> table{};
    // Zero cannot mark a missing entry, because it is the value of "A". "=" keeps -1 too, so
    // padding in the middle of a text is refused like a foreign character.
    table.fill(-1);
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<qint8>(i);
    return table;
}

constexpr std::array<qint8, 256> kBase64Values = makeBase64Table();

[[noreturn]] void badBase64() { throw CipherError("Invalid cipher text: not standard Base64"); }

} // namespace

// The sizes are checked here because combine() hands OpenSSL bare pointers, from which it reads 32
// and 16 bytes without knowing the real lengths.
AesCtrCipher::AesCtrCipher(QByteArray key, QByteArray iv) : m_key(std::move(key)), m_iv(std::move(iv)) {
    if (m_key.size() != kKeySize)
        throw CipherError("Invalid cipher key: it must be 32 bytes long, not " + std::to_string(m_key.size()));
    if (m_iv.size() != kBlockSize)
        throw CipherError("Invalid initialisation vector: it must be 16 bytes long, not " +
                          std::to_string(m_iv.size()));
}

// Each call starts a new context at m_iv, which is why decrypt() meets the same key stream as
// encrypt(). No member is changed, so calls on several threads do not disturb each other.
void AesCtrCipher::combine(const char *in, char *out, qsizetype size) const {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int written = 0;
    int finalWritten = 0;
    const auto *key = reinterpret_cast<const unsigned char *>(m_key.constData());
    const auto *iv = reinterpret_cast<const unsigned char *>(m_iv.constData());
    auto *target = reinterpret_cast<unsigned char *>(out);
    // OpenSSL's counter mode increments the whole 128-bit block as one big-endian integer.
    if (!context || EVP_EncryptInit_ex(context.get(), aes256Ctr(), nullptr, key, iv) != 1 ||
        EVP_EncryptUpdate(context.get(), target, &written, reinterpret_cast<const unsigned char *>(in),
                          static_cast<int>(size)) != 1 ||
        EVP_EncryptFinal_ex(context.get(), target + written, &finalWritten) != 1)
        throw CipherError("AES counter mode failed");
}

QByteArray AesCtrCipher::encrypt(QByteArrayView plain, QByteArrayView prefix) const {
    // PKCS7: n bytes of value n, 1 <= n <= 16; a whole block when the length already fits.
    const qsizetype padding = kBlockSize - plain.size() % kBlockSize;
    const qsizetype paddedSize = plain.size() + padding;
    QByteArray buffer(paddedSize, Qt::Uninitialized);
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!plain.isEmpty())
        std::memcpy(buffer.data(), plain.data(), static_cast<size_t>(plain.size()));
    std::memset(buffer.data() + plain.size(), static_cast<int>(padding), static_cast<size_t>(padding));
    // Encrypts in place. The buffer is not shared, so data() does not detach and both calls give
    // the same address.
    combine(buffer.constData(), buffer.data(), paddedSize);

    // Four characters for each started group of three bytes: 20 plain bytes are padded to 32, and
    // 34 / 3 * 4 = 44 characters follow the prefix, which stays in clear.
    QByteArray out(prefix.size() + (paddedSize + 2) / 3 * 4, Qt::Uninitialized);
    if (!prefix.isEmpty())
        std::memcpy(out.data(), prefix.data(), static_cast<size_t>(prefix.size()));
    encodeBase64(reinterpret_cast<const unsigned char *>(buffer.constData()), paddedSize, out.data() + prefix.size());
    return out;
}

QByteArray AesCtrCipher::decrypt(QByteArrayView base64) const {
    QByteArray plain = decodeBase64Strictly(base64);
    combine(plain.constData(), plain.data(), plain.size());
    // Emptiness must be ruled out before back() is read. encrypt() pads even an empty text to 16
    // bytes, so it does not produce an empty cipher text.
    if (plain.isEmpty() || plain.size() % kBlockSize != 0)
        throw CipherError("Invalid cipher text: bad padding");
    const auto padding = static_cast<unsigned char>(plain.back());
    // With at least 16 bytes present, a count of at most 16 also keeps the start index of the loop
    // below from going negative.
    if (padding < 1 || padding > kBlockSize)
        throw CipherError("Invalid cipher text: bad padding");
    for (qsizetype i = plain.size() - padding; i < plain.size(); ++i) {
        if (static_cast<unsigned char>(plain[i]) != padding)
            throw CipherError("Invalid cipher text: bad padding");
    }
    plain.truncate(plain.size() - padding);
    return plain;
}

// Defined here so that the header needs no OpenSSL types.
struct AesCtrStream::Context {
    CipherContext cipher{EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free};
};

AesCtrStream::AesCtrStream(const QByteArray &key, const QByteArray &iv) : m_context(std::make_unique<Context>()) {
    if (key.size() != kKeySize || iv.size() != kBlockSize)
        throw CipherError("Invalid cipher key or initialisation vector");
    if (!m_context->cipher ||
        EVP_EncryptInit_ex(m_context->cipher.get(), aes256Ctr(), nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(iv.constData())) != 1)
        throw CipherError("AES counter mode failed");
}

// Defaulted here and not in the header, because unique_ptr needs the complete Context to delete
// it.
AesCtrStream::~AesCtrStream() = default;
// The source is left without a context, so a moved-from stream must not be updated or finished.
AesCtrStream::AesCtrStream(AesCtrStream &&) noexcept = default;

QByteArray AesCtrStream::update(QByteArrayView plain) {
    // finish() derives the padding from the total length, not from the length of the last piece.
    m_plainBytes += plain.size();
    const qsizetype held = m_pending.size();
    QByteArray cipher(held + plain.size(), Qt::Uninitialized);
    if (held > 0)
        std::memcpy(cipher.data(), m_pending.constData(), size_t(held));
    // Counter mode keeps its place in the key stream across calls, at any byte.
    for (qsizetype done = 0; done < plain.size();) {
        // OpenSSL takes the length as an int, so longer input goes in steps of at most 1 << 30
        // bytes.
        const int piece = int(std::min<qsizetype>(plain.size() - done, 1 << 30));
        int written = 0;
        if (EVP_EncryptUpdate(m_context->cipher.get(), reinterpret_cast<unsigned char *>(cipher.data() + held + done),
                              &written, reinterpret_cast<const unsigned char *>(plain.data() + done), piece) != 1 ||
            written != piece)
            throw CipherError("AES counter mode failed");
        done += piece;
    }
    // Only full groups of three are written, which keeps "=" out of the middle of the joined text.
    // With 2 bytes held and 5 new ones, 6 become 8 characters and 1 waits in m_pending.
    const qsizetype whole = cipher.size() / 3 * 3;
    QByteArray out(whole / 3 * 4, Qt::Uninitialized);
    encodeBase64(reinterpret_cast<const unsigned char *>(cipher.constData()), whole, out.data());
    m_pending = cipher.sliced(whole);
    return out;
}

// The padding goes through update() so that it is encrypted at the current place in the key
// stream. The counter is not rewound afterwards, so the stream cannot begin a second text.
QByteArray AesCtrStream::finish() {
    const qsizetype padding = kBlockSize - qsizetype(m_plainBytes % kBlockSize);
    QByteArray out = update(QByteArray(padding, char(padding)));
    // The one or two bytes left over make the final group, the only one that carries "=".
    if (!m_pending.isEmpty()) {
        QByteArray last(4, Qt::Uninitialized);
        encodeBase64(reinterpret_cast<const unsigned char *>(m_pending.constData()), m_pending.size(), last.data());
        out += last;
        m_pending.clear();
    }
    return out;
}

QByteArray decodeBase64Strictly(QByteArrayView text) {
    if (text.size() % 4 != 0)
        badBase64();
    qsizetype padding = 0;
    // A non-empty text has at least four characters here, so looking at the last but one stays
    // inside it.
    if (!text.isEmpty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;

    const auto *in = reinterpret_cast<const unsigned char *>(text.data());
    const qsizetype dataLength = text.size() - padding;
    // 24 characters ending in "==" have 22 data characters, and 22 * 3 / 4 = 16 bytes.
    QByteArray out(dataLength * 3 / 4, Qt::Uninitialized);
    auto *target = reinterpret_cast<unsigned char *>(out.data());
    qsizetype i = 0;
    for (; i + 4 <= dataLength; i += 4) {
        const qint32 group = (qint32(kBase64Values[in[i]]) << 18) | (qint32(kBase64Values[in[i + 1]]) << 12) |
                             (qint32(kBase64Values[in[i + 2]]) << 6) | qint32(kBase64Values[in[i + 3]]);
        // Any -1 entry (a character outside the alphabet) makes the group negative.
        if ((kBase64Values[in[i]] | kBase64Values[in[i + 1]] | kBase64Values[in[i + 2]] | kBase64Values[in[i + 3]]) < 0)
            badBase64();
        *target++ = static_cast<unsigned char>(group >> 16);
        *target++ = static_cast<unsigned char>(group >> 8);
        *target++ = static_cast<unsigned char>(group);
    }
    if (i < dataLength) {
        // The final group before "=" padding: two or three characters.
        quint32 group = 0;
        const qsizetype rest = dataLength - i;
        for (qsizetype k = 0; k < rest; ++k) {
            const qint8 value = kBase64Values[in[i + k]];
            if (value < 0)
                badBase64();
            group = (group << 6) | static_cast<quint32>(value);
        }
        // Two characters carry 12 bits, one byte and four dropped bits; three carry 18, two bytes
        // and two dropped bits.
        if (rest == 2) {
            *target++ = static_cast<unsigned char>(group >> 4);
        } else if (rest == 3) {
            *target++ = static_cast<unsigned char>(group >> 10);
            *target++ = static_cast<unsigned char>(group >> 2);
        } else {
            badBase64();
        }
    }
    out.truncate(reinterpret_cast<char *>(target) - out.data());
    return out;
}

QByteArray decodeUtf8Leniently(QByteArray bytes) {
    // Valid bytes skip the round trip through UTF-16 below, in which fromUtf8 does the replacing.
    if (QByteArrayView(bytes).isValidUtf8())
        return bytes;
    return QString::fromUtf8(bytes).toUtf8();
}

} // namespace plenk
