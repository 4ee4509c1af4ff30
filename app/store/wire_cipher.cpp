/*
 * Encrypts and decrypts text or UTF-8 bytes with one cipher, whose key text is first brought to a
 * fixed length.
 */
#include "store/wire_cipher.h"

#include "core/app_config.h"

namespace plenk {

namespace {
constexpr qsizetype kKeyTextLength = 32;
}

WireCipher::WireCipher(const QString &keyText, const QString &ivText)
    : m_cipher(deriveKeyText(keyText).toUtf8(), ivText.toUtf8()) {}

WireCipher::WireCipher(const QString &keyText, const AppConfig &config) : WireCipher(keyText, config.cipherIvText()) {}

QString WireCipher::deriveKeyText(const QString &keyText) {
    // The size counts UTF-16 units, not the UTF-8 bytes the key is made of.
    if (keyText.size() >= kKeyTextLength)
        return keyText.left(kKeyTextLength);
    // A 20-character text gets 12 zeros in front; an empty one becomes 32 zeros.
    return QString(kKeyTextLength - keyText.size(), QLatin1Char('0')) + keyText;
}

QString WireCipher::encrypt(const QString &plain) const {
    return QString::fromLatin1(encryptBytes(QByteArrayView(plain.toUtf8())));
}

QString WireCipher::decrypt(const QString &base64) const {
    // fromUtf8() replaces malformed sequences itself, so the lenient decoding of decryptBytes() is
    // not needed here.
    return QString::fromUtf8(m_cipher.decrypt(QByteArrayView(base64.toUtf8())));
}

QByteArray WireCipher::encryptBytes(QByteArrayView plainUtf8) const { return m_cipher.encrypt(plainUtf8); }

QByteArray WireCipher::decryptBytes(QByteArrayView base64) const {
    return decodeUtf8Leniently(m_cipher.decrypt(base64));
}

} // namespace plenk
